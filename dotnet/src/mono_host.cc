// Starting the embedded runtime, attaching threads and calling managed entry points.
#include "mono_host.h"

#include <dlfcn.h>
#include <mono/metadata/class.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/object.h>
#include <mono/metadata/threads.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "native_calls.h"

namespace tzdotnet {
namespace {

constexpr char kBridgeAssembly[] = "tzdotnet.dll";
constexpr char kBridgeNamespace[] = "TzDotnet";
constexpr char kRuntimeVersion[] = "v4.0.30319";

std::mutex g_dir_mutex;
std::string sTamzoDir;  // the server installation directory, without its trailing separator

// The folder this library was loaded from, where its managed assembly lies beside it.
std::string LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr) {
    return ".";
  }
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A host that loads this library with RTLD_LOCAL also hides the runtime's symbols, and parts of
// the class library then fail to bind to the runtime; promote the runtime library to global.
void MakeRuntimeSymbolsGlobal() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&mono_jit_init_version), &info) != 0 &&
      info.dli_fname != nullptr) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
  }
}

MonoMethod* Method(MonoImage* image, const char* class_name, const char* name, int args) {
  MonoClass* klass = mono_class_from_name(image, kBridgeNamespace, class_name);
  return klass == nullptr ? nullptr : mono_class_get_method_from_name(klass, name, args);
}

Runtime* Start() {
  MakeRuntimeSymbolsGlobal();
  auto* rt = new Runtime();
  rt->bridge_path = LibraryFolder() + "/" + kBridgeAssembly;
  mono_set_signal_chaining(1);
  mono_config_parse(nullptr);
  rt->root = mono_jit_init_version("tzdotnet", kRuntimeVersion);
  if (rt->root == nullptr) {
    PrintLine("Error starting the .NET runtime");
    return nullptr;
  }
  RegisterNativeCalls();
  MonoAssembly* bridge = mono_domain_assembly_open(rt->root, rt->bridge_path.c_str());
  if (bridge == nullptr) {
    PrintLine(("Error loading " + rt->bridge_path).c_str());
    return nullptr;
  }
  rt->bridge_name = mono_assembly_get_name(bridge);
  MonoImage* image = mono_assembly_get_image(bridge);
  rt->acquire_service = Method(image, "TzRootEntry", "AcquireService", 1);
  rt->acquire_domain = Method(image, "TzRootEntry", "AcquireDomain", 2);
  rt->release = Method(image, "TzRootEntry", "Release", 1);
  rt->begin_service = Method(image, "TzRootEntry", "BeginService", 1);
  rt->end_service = Method(image, "TzRootEntry", "EndService", 3);
  rt->unload_domain = Method(image, "TzRootEntry", "UnloadDomain", 2);
  rt->clear = Method(image, "TzRootEntry", "Clear", 0);
  rt->service_load = Method(image, "TzServiceEntry", "Load", 3);
  rt->service_init = Method(image, "TzServiceEntry", "Init", 1);
  rt->service_command = Method(image, "TzServiceEntry", "Command", 1);
  rt->service_exit = Method(image, "TzServiceEntry", "Exit", 1);
  rt->service_render = Method(image, "TzServiceEntry", "Render", 1);
  rt->procedure_run = Method(image, "TzProcedureEntry", "Run", 3);
  for (MonoMethod* m : {rt->acquire_service, rt->acquire_domain, rt->release, rt->begin_service,
                        rt->end_service, rt->unload_domain, rt->clear, rt->service_load,
                        rt->service_init, rt->service_command, rt->service_exit,
                        rt->service_render, rt->procedure_run}) {
    if (m == nullptr) {
      PrintLine(("Error binding the entry points of " + rt->bridge_path).c_str());
      return nullptr;
    }
  }
  return rt;
}

}  // namespace

void PrintLine(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void SetTamzoDir(const char* dir_with_separator) {
  std::string dir = dir_with_separator == nullptr ? "" : dir_with_separator;
  if (!dir.empty()) dir.pop_back();
  std::lock_guard<std::mutex> lock(g_dir_mutex);
  sTamzoDir = dir;
}

const char* TamzoDirForManaged() {
  // A copy per thread: the managed side reads it at once, and TzInitDotnet may run meanwhile.
  thread_local std::string copy;
  std::lock_guard<std::mutex> lock(g_dir_mutex);
  copy = sTamzoDir;
  return copy.c_str();
}

Runtime* GetRuntime() {
  // The runtime can start only once per process; a failed start is not retried.
  static Runtime* runtime = Start();
  if (runtime == nullptr) return nullptr;
  // Every native thread that calls into the runtime must be known to it, once.
  thread_local bool attached = false;
  if (!attached) {
    mono_thread_attach(runtime->root);
    attached = true;
  }
  return runtime;
}

DomainScope::DomainScope(MonoDomain* target) : previous_(mono_domain_get()), entered_(true) {
  if (target != previous_) entered_ = mono_domain_set(target, 0) != 0;
}

DomainScope::~DomainScope() {
  if (mono_domain_get() != previous_) mono_domain_set(previous_, 1);
}

int CallInt(MonoMethod* method, std::initializer_list<Arg> args, int fallback) {
  Arg storage[4] = {Arg(0), Arg(0), Arg(0), Arg(0)};
  void* params[4] = {};
  size_t n = 0;
  for (const Arg& a : args) {
    if (n == 4) return fallback;
    storage[n] = a;
    params[n] = storage[n].is_pointer ? static_cast<void*>(&storage[n].pointer)
                                      : static_cast<void*>(&storage[n].number);
    ++n;
  }
  MonoObject* exception = nullptr;
  MonoObject* result = mono_runtime_invoke(method, nullptr, params, &exception);
  if (exception != nullptr) {
    // Formatting the exception object here could raise again; its message stays managed.
    PrintLine("*** Exception occured in dotnet bridge ***");
    return fallback;
  }
  return result == nullptr ? 0 : *static_cast<int*>(mono_object_unbox(result));
}

MonoDomain* DomainById(Runtime* rt, int id) {
  (void)rt;
  return id <= 0 ? nullptr : mono_domain_get_by_id(id);
}

bool PrepareDomain(Runtime* rt, MonoDomain* domain) {
  // Must run with domain current: the bridge's assembly is loaded once per domain.
  if (mono_assembly_loaded(rt->bridge_name) != nullptr) return true;
  return mono_domain_assembly_open(domain, rt->bridge_path.c_str()) != nullptr;
}

}  // namespace tzdotnet
