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

// The runtime's thread-state changes. This runtime exports them but installs no header for them;
// each takes the address of a local of the caller's frame, which marks the top of the stack the
// collector scans while the thread is outside.
extern "C" {
void* mono_threads_enter_gc_unsafe_region_unbalanced(void** stack_marker);
void mono_threads_exit_gc_unsafe_region_unbalanced(void* cookie, void** stack_marker);
void* mono_threads_enter_gc_safe_region_unbalanced(void** stack_marker);
}

// A function that passes a stack marker to those: the runtime copies the stack from its own
// frame up to the marker, so that stretch must hold no address-sanitizer guard zones (they are
// not memory faults, only the sanitizer's markings), and the function is never inlined into a
// caller that has them.
#define TZ_STACK_MARKER_FRAME __attribute__((noinline, no_sanitize("address")))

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
  MonoMethod* method =
      klass == nullptr ? nullptr : mono_class_get_method_from_name(klass, name, args);
  if (method == nullptr) {
    PrintLine((std::string("Error binding ") + class_name + "." + name).c_str());
  }
  return method;
}

// A native entry to a managed static, compiled for the current domain: far cheaper per call than
// mono_runtime_invoke, which looks the method up and boxes the result every time.
void* Thunk(MonoMethod* method) {
  return method == nullptr ? nullptr : mono_method_get_unmanaged_thunk(method);
}

// Leaves the calling attached thread outside the runtime, whether it was inside (a thread just
// attached, or the one that started the runtime) or outside already.
TZ_STACK_MARKER_FRAME void LeaveRuntimeForGood() {
  void* marker = nullptr;
  void* cookie = mono_threads_enter_gc_unsafe_region_unbalanced(&marker);
  if (cookie != nullptr) {
    // It was outside: the scope's change is undone, and it is outside again.
    mono_threads_exit_gc_unsafe_region_unbalanced(cookie, &marker);
    return;
  }
  // It was inside. (Under preemptive suspension both calls do nothing: every thread counts as
  // outside there.)
  mono_threads_enter_gc_safe_region_unbalanced(&marker);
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
  // The starting thread is attached by the start; it leaves once the entry points are bound.
  struct LeaveAfter {
    ~LeaveAfter() { LeaveRuntimeForGood(); }
  } leave_after;
  RuntimeScope inside;
  RegisterNativeCalls();
  MonoAssembly* bridge = mono_domain_assembly_open(rt->root, rt->bridge_path.c_str());
  if (bridge == nullptr) {
    PrintLine(("Error loading " + rt->bridge_path).c_str());
    return nullptr;
  }
  MonoImage* image = mono_assembly_get_image(bridge);
  rt->acquire_domain = Thunk(Method(image, "TzRootEntry", "AcquireDomain", 2));
  rt->begin_service = Thunk(Method(image, "TzRootEntry", "BeginService", 1));
  rt->end_service = Thunk(Method(image, "TzRootEntry", "EndService", 3));
  rt->unload_domain = Thunk(Method(image, "TzRootEntry", "UnloadDomain", 2));
  rt->clear = Thunk(Method(image, "TzRootEntry", "Clear", 0));
  rt->service_load = Method(image, "TzServiceEntry", "Load", 3);
  rt->service_init = Method(image, "TzServiceEntry", "Init", 1);
  rt->service_command = Method(image, "TzServiceEntry", "Command", 1);
  rt->service_exit = Method(image, "TzServiceEntry", "Exit", 1);
  rt->service_render = Method(image, "TzServiceEntry", "Render", 1);
  rt->procedure_run = Method(image, "TzProcedureEntry", "Run", 3);
  for (const void* p :
       {rt->acquire_domain, rt->begin_service, rt->end_service, rt->unload_domain, rt->clear}) {
    if (p == nullptr) return nullptr;
  }
  for (MonoMethod* m : {rt->service_load, rt->service_init, rt->service_command, rt->service_exit,
                        rt->service_render, rt->procedure_run}) {
    if (m == nullptr) return nullptr;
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
  // Every native thread that calls into the runtime must be known to it, once; it stays
  // attached (detaching and attaching again on every call costs microseconds) but outside.
  thread_local bool attached = false;
  if (!attached) {
    mono_thread_attach(runtime->root);
    LeaveRuntimeForGood();
    attached = true;
  }
  return runtime;
}

TZ_STACK_MARKER_FRAME RuntimeScope::RuntimeScope() {
  void* marker = nullptr;
  cookie_ = mono_threads_enter_gc_unsafe_region_unbalanced(&marker);
}

TZ_STACK_MARKER_FRAME RuntimeScope::~RuntimeScope() {
  void* marker = nullptr;
  mono_threads_exit_gc_unsafe_region_unbalanced(cookie_, &marker);
}

DomainScope::DomainScope(MonoDomain* target) : previous_(mono_domain_get()), entered_(true) {
  if (target != previous_) entered_ = mono_domain_set(target, 0) != 0;
}

DomainScope::~DomainScope() {
  if (mono_domain_get() != previous_) mono_domain_set(previous_, 1);
}

bool CompileEntries(Runtime* rt, MonoDomain* domain, DomainEntries* out) {
  if (mono_domain_assembly_open(domain, rt->bridge_path.c_str()) == nullptr) return false;
  out->service_load = Thunk(rt->service_load);
  out->service_init = Thunk(rt->service_init);
  out->service_command = Thunk(rt->service_command);
  out->service_exit = Thunk(rt->service_exit);
  out->service_render = Thunk(rt->service_render);
  out->procedure_run = Thunk(rt->procedure_run);
  for (const void* p : {out->service_load, out->service_init, out->service_command,
                        out->service_exit, out->service_render, out->procedure_run}) {
    if (p == nullptr) return false;
  }
  return true;
}

}  // namespace tzdotnet
