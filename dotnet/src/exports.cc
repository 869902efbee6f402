// The exported functions of libtzdotnet.so. Each attaches its thread to the runtime, does its
// bookkeeping in the first domain, and runs the service's or procedure's code inside that one's
// own domain, counted as an active call there so the domain cannot be unloaded under it. Nothing
// is thrown out of these functions.
#include <string>
#include <vector>

#include "mono_host.h"
#include "service_path.h"
#include "tz_dotnet.h"

namespace tzdotnet {
namespace {

constexpr char kServiceNameParameter[] = "TZ_DOTNET_SERVICE_NAME";
constexpr char kServicePathParameter[] = "TZ_DOTNET_SERVICE_PATH";
constexpr int kPathBufferSize = 1024;

// A parameter's value, asked first with a buffer of first_size bytes and again with one of
// needed + extra bytes when that was too small.
std::string ReadParameter(TzServiceCommand* cmd, const char* name, int first_size, int extra) {
  std::vector<char> buffer(first_size > 0 ? first_size : 1, '\0');
  int needed = 0;
  cmd->GetParameter(name, first_size > 0 ? buffer.data() : nullptr, first_size, &needed);
  if (needed >= first_size) {
    if (needed < 0 || needed > (1 << 30)) return "";
    buffer.assign(static_cast<size_t>(needed) + extra, '\0');
    needed = 0;
    cmd->GetParameter(name, buffer.data(), static_cast<int>(buffer.size()), &needed);
  }
  buffer.back() = '\0';
  return std::string(buffer.data());
}

// Runs fn with the domain id current, the call counted in it, and counts it off after.
template <typename Fn>
int InDomain(Runtime* rt, int id, Fn fn) {
  int result = 0;
  if (MonoDomain* domain = DomainById(rt, id)) {
    DomainScope scope(domain);
    if (scope.entered() && PrepareDomain(rt, domain)) result = fn();
  }
  CallInt(rt->release, {id}, 0);
  return result;
}

int InitService(Runtime* rt, TzServiceCommand* cmd, const std::string& name) {
  std::string path = ReadParameter(cmd, kServicePathParameter, kPathBufferSize, 1);
  if (path.empty()) return 0;
  AssemblyClass target = SplitServicePath(path);
  int id = CallInt(rt->begin_service, {name.c_str()}, 0);
  if (id < 0) return 1;  // loaded already: Init is not called twice
  if (id == 0) return 0;
  int ok = InDomain(rt, id, [&] {
    if (!CallInt(rt->service_load, {name.c_str(), target.assembly_path.c_str(),
                                    target.class_name.c_str()}, 0)) {
      return 0;
    }
    return CallInt(rt->service_init, {cmd}, 0);
  });
  if (!ok) CallInt(rt->end_service, {name.c_str(), id, 1}, 0);
  return ok;
}

int ExitService(Runtime* rt, TzServiceCommand* cmd, const std::string& name) {
  int id = CallInt(rt->acquire_service, {name.c_str()}, 0);
  if (id == 0) return 0;
  int ok = InDomain(rt, id, [&] { return CallInt(rt->service_exit, {cmd}, 0); });
  CallInt(rt->end_service, {name.c_str(), id, 0}, 0);
  return ok;
}

int ServiceCommand(Runtime* rt, TzServiceCommand* cmd, const std::string& name) {
  int id = CallInt(rt->acquire_service, {name.c_str()}, 0);
  if (id == 0) return 0;
  return InDomain(rt, id, [&] { return CallInt(rt->service_command, {cmd}, 0); });
}

// The first domain, current for the scope of an exported call.
struct RootScope {
  explicit RootScope(Runtime* rt) : scope(rt->root) {}
  DomainScope scope;
};

}  // namespace
}  // namespace tzdotnet

using tzdotnet::CallInt;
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
    CallInt(rt->clear, {}, 0);
  } catch (...) {
  }
}

void TzDotnetUnloadDomain(const char* domain_type, const char* domain_name) {
  if (domain_type == nullptr || domain_name == nullptr) return;
  try {
    Runtime* rt = GetRuntime();
    if (rt == nullptr) return;
    RootScope root(rt);
    CallInt(rt->unload_domain, {domain_type, domain_name}, 0);
  } catch (...) {
  }
}

int TzRunDotnetClass(const char* procedure, TzDotnetCommand* command) {
  if (procedure == nullptr || command == nullptr) return 0;
  try {
    tzdotnet::ProcedureSpec target;
    if (!tzdotnet::SplitProcedureSpec(procedure, &target)) return 0;
    Runtime* rt = GetRuntime();
    if (rt == nullptr) return 0;
    RootScope root(rt);
    int id = CallInt(rt->acquire_domain,
                     {target.domain_type.c_str(), target.domain_name.c_str()}, 0);
    if (id == 0) return 0;
    return tzdotnet::InDomain(rt, id, [&] {
      return CallInt(rt->procedure_run, {target.target.assembly_path.c_str(),
                                         target.target.class_name.c_str(), command}, 0);
    });
  } catch (...) {
    return 0;
  }
}

int TzsCommand(TzServiceCommand* command) {
  if (command == nullptr) return 0;
  try {
    std::string name =
        tzdotnet::ReadParameter(command, tzdotnet::kServiceNameParameter, 0, 10);
    Runtime* rt = GetRuntime();
    if (rt == nullptr) return 0;
    RootScope root(rt);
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
    Runtime* rt = GetRuntime();
    if (rt == nullptr) return 0;
    RootScope root(rt);
    int id = CallInt(rt->acquire_service, {service_name == nullptr ? "" : service_name}, 0);
    if (id == 0) {
      renderer->SetError("Dotnet service not initialized");
      return 0;
    }
    return tzdotnet::InDomain(rt, id,
                              [&] { return CallInt(rt->service_render, {renderer}, 0); });
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
