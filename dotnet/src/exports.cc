// The exported functions of libtzdotnet.so. Each attaches its thread to the runtime, finds the
// domain of its call (a loaded service's through the call registry; a new service's or a
// procedure's through the bookkeeping in the first domain, which creates it when missing), and
// runs the service's or procedure's code inside that domain, counted as a call there so the
// domain cannot be unloaded under it. Nothing is thrown out of these functions.
#include <memory>
#include <string>
#include <vector>

#include "call_registry.h"
#include "mono_host.h"
#include "service_path.h"
#include "tz_dotnet.h"

namespace tzdotnet {
namespace {

constexpr char kServiceNameParameter[] = "TZ_DOTNET_SERVICE_NAME";
constexpr char kServicePathParameter[] = "TZ_DOTNET_SERVICE_PATH";
constexpr int kPathBufferSize = 1024;
// A longer parameter is taken for a broken server object rather than allocated.
constexpr int kMaxParameterLength = 1 << 30;

// A parameter's value, asked first with a buffer of first_size bytes and again with one of
// needed + extra bytes when that was too small.
std::string ReadParameter(TzServiceCommand* cmd, const char* name, int first_size, int extra) {
  std::vector<char> buffer(first_size > 0 ? first_size : 1, '\0');
  int needed = 0;
  cmd->GetParameter(name, first_size > 0 ? buffer.data() : nullptr, first_size, &needed);
  if (needed >= first_size) {
    if (needed < 0 || needed > kMaxParameterLength) return "";
    buffer.assign(static_cast<size_t>(needed) + extra, '\0');
    needed = 0;
    cmd->GetParameter(name, buffer.data(), static_cast<int>(buffer.size()), &needed);
  }
  buffer.back() = '\0';
  return std::string(buffer.data());
}

// Runs fn(entries) in the domain of record, where the caller has a call counted, and releases
// that call after.
template <typename Fn>
int InDomain(Runtime* rt, const std::shared_ptr<DomainRecord>& record, Fn fn) {
  int result = 0;
  DomainEntries entries;
  if (EntriesOf(rt, record.get(), &entries)) {
    DomainScope scope(record->domain);
    ThreadCallScope in_call(record->id);
    if (scope.entered()) result = fn(entries);
  }
  CallRegistry::Get().Release(record.get());
  return result;
}

int InitService(Runtime* rt, TzServiceCommand* cmd, const std::string& name) {
  std::string path = ReadParameter(cmd, kServicePathParameter, kPathBufferSize, 1);
  if (path.empty()) return 0;
  AssemblyClass target = SplitServicePath(path);
  int id;
  {
    DomainScope root(rt->root);
    id = Call(rt->begin_service, 0, name.c_str());
  }
  if (id < 0) return 1;  // loaded already: Init is not called twice
  if (id == 0) return 0;
  std::shared_ptr<DomainRecord> record = CallRegistry::Get().Counted(id);
  if (!record) return 0;
  int ok = InDomain(rt, record, [&](const DomainEntries& in) {
    if (!Call(in.service_load, 0, name.c_str(), target.assembly_path.c_str(),
              target.class_name.c_str())) {
      return 0;
    }
    return Call(in.service_init, 0, static_cast<void*>(cmd));
  });
  if (!ok) {
    DomainScope root(rt->root);
    Call(rt->end_service, 0, name.c_str(), id, 1);
  }
  return ok;
}

int ExitService(Runtime* rt, TzServiceCommand* cmd, const std::string& name) {
  std::shared_ptr<DomainRecord> record = CallRegistry::Get().AcquireService(name);
  if (!record) return 0;
  int id = record->id;
  int ok = InDomain(rt, record, [&](const DomainEntries& in) {
    return Call(in.service_exit, 0, static_cast<void*>(cmd));
  });
  DomainScope root(rt->root);
  Call(rt->end_service, 0, name.c_str(), id, 0);
  return ok;
}

int ServiceCommand(Runtime* rt, TzServiceCommand* cmd, const std::string& name) {
  std::shared_ptr<DomainRecord> record = CallRegistry::Get().AcquireService(name);
  if (!record) return 0;
  return InDomain(rt, record, [&](const DomainEntries& in) {
    return Call(in.service_command, 0, static_cast<void*>(cmd));
  });
}

// The first domain, current for the scope of a bookkeeping call.
struct RootScope {
  explicit RootScope(Runtime* rt) : scope(rt->root) {}
  DomainScope scope;
};

}  // namespace
}  // namespace tzdotnet

using tzdotnet::Call;
using tzdotnet::DomainEntries;
using tzdotnet::GetRuntime;
using tzdotnet::RootScope;
using tzdotnet::Runtime;

extern "C" {

int TzInitDotnet(const char* tamzo_dir) {
  try {
    tzdotnet::SetTamzoDir(tamzo_dir);
    GetRuntime();
  } catch (...) {
  }
  return 1;
}

void TzFreeDotnet(void) {
  try {
    Runtime* rt = GetRuntime();
    if (rt == nullptr) return;
    RootScope root(rt);
    Call(rt->clear, 0);
  } catch (...) {
  }
}

void TzDotnetUnloadDomain(const char* domain_type, const char* domain_name) {
  if (domain_type == nullptr || domain_name == nullptr) return;
  try {
    Runtime* rt = GetRuntime();
    if (rt == nullptr) return;
    RootScope root(rt);
    Call(rt->unload_domain, 0, domain_type, domain_name);
  } catch (...) {
  }
}

int TzRunDotnetClass(const char* procedure, TzDotnetCommand* command) {
  if (procedure == nullptr || command == nullptr) return 0;
  try {
    tzdotnet::ProcedurePath target;
    if (!tzdotnet::SplitProcedurePath(procedure, &target)) return 0;
    Runtime* rt = GetRuntime();
    if (rt == nullptr) return 0;
    int id;
    {
      RootScope root(rt);
      id = Call(rt->acquire_domain, 0, target.domain_type.c_str(), target.domain_name.c_str());
    }
    if (id == 0) return 0;
    std::shared_ptr<tzdotnet::DomainRecord> record = tzdotnet::CallRegistry::Get().Counted(id);
    if (!record) return 0;
    return tzdotnet::InDomain(rt, record, [&](const DomainEntries& in) {
      return Call(in.procedure_run, 0, target.target.assembly_path.c_str(),
                  target.target.class_name.c_str(), static_cast<void*>(command));
    });
  } catch (...) {
    return 0;
  }
}

int TzsCommand(TzServiceCommand* command) {
  if (command == nullptr) return 0;
  try {
    std::string name = tzdotnet::ReadParameter(command, tzdotnet::kServiceNameParameter, 0, 10);
    Runtime* rt = GetRuntime();
    if (rt == nullptr) return 0;
    if (command->IsCommand("SYSTEM", "TZ_INIT_SERVICE", kTzSourceServer)) {
      return tzdotnet::InitService(rt, command, name);
    }
    if (command->IsCommand("SYSTEM", "TZ_EXIT_SERVICE", kTzSourceServer)) {
      return tzdotnet::ExitService(rt, command, name);
    }
    return tzdotnet::ServiceCommand(rt, command, name);
  } catch (...) {
    return 0;
  }
}

int TzsRender(TzRendererInt* renderer, const char* service_name) {
  if (renderer == nullptr) return 0;
  try {
    // Without the runtime no service can have been loaded.
    Runtime* rt = GetRuntime();
    std::shared_ptr<tzdotnet::DomainRecord> record =
        rt == nullptr ? nullptr
                      : tzdotnet::CallRegistry::Get().AcquireService(
                            service_name == nullptr ? "" : service_name);
    if (!record) {
      renderer->SetError("Dotnet service not initialized");
      return 0;
    }
    return tzdotnet::InDomain(rt, record, [&](const DomainEntries& in) {
      return Call(in.service_render, 0, static_cast<void*>(renderer));
    });
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
