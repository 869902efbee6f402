// The embedded Mono runtime: started once per process on first use, with the bridge's managed
// assembly (tzdotnet.dll, next to this library) loaded in the first domain. Calls into managed
// code go through the helpers here, which attach the calling thread and switch domains.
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
  void* acquire_domain = nullptr;   // (type, name) -> domain id or 0
  void* begin_service = nullptr;    // (name) -> -1 loaded, 0 failure, domain id
  void* end_service = nullptr;      // (name, id, remove domain)
  void* unload_domain = nullptr;    // (type, name)
  void* clear = nullptr;            // ()
  // The methods behind DomainEntries, compiled per domain on its first call.
  MonoMethod* service_load = nullptr;
  MonoMethod* service_init = nullptr;
  MonoMethod* service_command = nullptr;
  MonoMethod* service_exit = nullptr;
  MonoMethod* service_render = nullptr;
  MonoMethod* procedure_run = nullptr;
};

// The runtime, started on the first call; null when it could not start (the reason is printed
// once). Attaches the calling thread.
Runtime* GetRuntime();

// Sets and reads the installation directory given to TzInitDotnet.
void SetTamzoDir(const char* dir_with_separator);
const char* TamzoDirForManaged();

// Makes a domain current for the lifetime of the scope and restores the previous one after.
class DomainScope {
 public:
  explicit DomainScope(MonoDomain* target);
  ~DomainScope();
  DomainScope(const DomainScope&) = delete;
  DomainScope& operator=(const DomainScope&) = delete;
  // False when the domain could not be entered (it is being unloaded).
  bool entered() const { return entered_; }

 private:
  MonoDomain* previous_;
  bool entered_;
};

// Loads the bridge's assembly in domain (which must be current) and compiles its entry points
// there. False when that fails.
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
