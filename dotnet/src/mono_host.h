// The embedded Mono runtime: started once per process on first use, with the bridge's managed
// assembly (tzdotnet.dll, next to this library) loaded in the first domain. Calls into managed
// code go through the helpers here, which attach the calling thread, enter the runtime for the
// span of the call and switch domains.
//
// Threads and collections. The runtime stops threads for a collection cooperatively while they
// are "in" it (GC-unsafe: running managed code or the runtime's own), and only signals those that
// are "outside" (GC-safe), which cannot touch managed objects. A server thread that called the
// bridge once and is now waiting in the server's code must therefore be outside, or every
// collection waits for it. So a thread attached here is left outside at once, and is in the
// runtime only inside a DomainScope, around the calls that need it; the bridge's internal calls
// (TzNative) are registered with mono_add_internal_call, which runs them outside too. The
// bridge's own mutexes are taken only outside the runtime: a thread waiting for one while
// inside would stop a collection, and the holder may be stopped by that collection.
//
// Why these state changes rather than the alternatives (measured with bench/dotnet: TzsCommand of
// a trivial service, ns per call, three runs each on a loaded two-core machine):
// - entering and leaving the runtime around the calls (this code): 1750, 1887, 2130, against
//   1758, 2123, 2527 for a bridge that never left it: the cost is lost in the noise;
// - attaching the thread on entry and detaching it on return: about 460,000 (a new managed
//   thread object every call);
// - preemptive suspension (MONO_THREADS_SUSPEND=preemptive): 1195 to 1852, some 20% less,
//   since managed code then has no safepoint polls and internal calls no state changes. But it
//   can only be chosen through the process environment before the runtime starts, and a library
//   loaded into a running, threaded server cannot set that safely (setenv races getenv in the
//   server's other threads, and the setting leaks into every program the server starts). The
//   code here is correct under either mode (the state changes do nothing under preemptive
//   suspension), so a server that wants it sets the variable at its own start.
#ifndef TZ_DOTNET_MONO_HOST_H_
#define TZ_DOTNET_MONO_HOST_H_

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>

#include <cstdint>
#include <string>

namespace tzdotnet {

// Entry points compiled for one domain: native functions (unmanaged thunks) that call the
// managed method in the domain they were compiled in, taking a last MonoException** argument.
struct DomainEntries {
  void* service_load = nullptr;     // TzServiceEntry.Load(name, assembly, class)
  void* service_init = nullptr;     // TzServiceEntry.Init(cmd)
  void* service_command = nullptr;  // TzServiceEntry.Command(cmd)
  void* service_exit = nullptr;     // TzServiceEntry.Exit(cmd)
  void* service_render = nullptr;   // TzServiceEntry.Render(renderer)
  void* procedure_run = nullptr;    // TzProcedureEntry.Run(assembly, class, cmd)
};

struct Runtime {
  MonoDomain* root = nullptr;
  std::string bridge_path;
  // TzRootEntry, compiled for the first domain.
  // Those that hand out a domain id count a call in it (CallRegistry), which the caller releases.
  void* acquire_domain = nullptr;  // (type, name) -> domain id or 0
  void* begin_service = nullptr;   // (name) -> -1 loaded, 0 failure, domain id
  void* end_service = nullptr;     // (name, id, remove domain)
  void* unload_domain = nullptr;   // (type, name)
  void* clear = nullptr;           // ()
  // The methods behind DomainEntries, compiled per domain on its first call.
  MonoMethod* service_load = nullptr;
  MonoMethod* service_init = nullptr;
  MonoMethod* service_command = nullptr;
  MonoMethod* service_exit = nullptr;
  MonoMethod* service_render = nullptr;
  MonoMethod* procedure_run = nullptr;
};

// The runtime, started on the first call; null when it could not start (the reason is printed
// once). Attaches the calling thread on its first call and leaves it outside the runtime.
Runtime* GetRuntime();

// Sets and reads the installation directory given to TzInitDotnet.
void SetTamzoDir(const char* dir_with_separator);
const char* TamzoDirForManaged();

// Puts the calling (attached) thread inside the runtime for the scope's lifetime, and back where
// it was after: outside when it came from the server, still inside when the bridge was called
// from within a call of the runtime's. No bridge mutex may be taken within the scope.
class RuntimeScope {
 public:
  RuntimeScope();
  ~RuntimeScope();
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;

 private:
  void* cookie_;  // the runtime's record of the change, null when the thread was inside already
};

// Enters the runtime and makes a domain current for the lifetime of the scope; restores the
// previous domain and leaves the runtime after.
class DomainScope {
 public:
  explicit DomainScope(MonoDomain* target);
  ~DomainScope();
  DomainScope(const DomainScope&) = delete;
  DomainScope& operator=(const DomainScope&) = delete;
  // False when the domain could not be entered (it is being unloaded).
  bool entered() const { return entered_; }

 private:
  RuntimeScope inside_;
  MonoDomain* previous_;
  bool entered_;
};

// Loads the bridge's assembly in domain (which must be current, inside a DomainScope) and
// compiles its entry points there. False when that fails.
bool CompileEntries(Runtime* rt, MonoDomain* domain, DomainEntries* out);

void PrintLine(const char* text);

// Calls an entry point; fallback when a managed exception escaped it (the bridge's entries catch
// their own, so this is a last resort).
template <typename... A>
int Call(void* thunk, int fallback, A... args) {
  MonoObject* exception = nullptr;
  auto* fn = reinterpret_cast<int32_t (*)(A..., MonoObject**)>(thunk);
  int32_t result = fn(args..., &exception);
  if (exception != nullptr) {
    // Formatting the exception object here could raise again; its message stays managed.
    PrintLine("*** Exception occured in dotnet bridge ***");
    return fallback;
  }
  return result;
}

}  // namespace tzdotnet

#endif  // TZ_DOTNET_MONO_HOST_H_
