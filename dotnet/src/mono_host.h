// The embedded Mono runtime: started once per process on first use, with the bridge's managed
// assembly (tzdotnet.dll, next to this library) loaded in the first domain. Calls into managed
// code go through the helpers here, which attach the calling thread and switch domains.
#ifndef TZ_DOTNET_MONO_HOST_H_
#define TZ_DOTNET_MONO_HOST_H_

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>

#include <initializer_list>
#include <string>

namespace tzdotnet {

struct Runtime {
  MonoDomain* root = nullptr;
  MonoAssemblyName* bridge_name = nullptr;
  std::string bridge_path;
  // TzRootEntry (first domain)
  MonoMethod* acquire_service = nullptr;
  MonoMethod* acquire_domain = nullptr;
  MonoMethod* release = nullptr;
  MonoMethod* begin_service = nullptr;
  MonoMethod* end_service = nullptr;
  MonoMethod* unload_domain = nullptr;
  MonoMethod* clear = nullptr;
  // TzServiceEntry and TzProcedureEntry (a service's or procedure's domain)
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

// One argument of a managed call: a native pointer (IntPtr) or an int.
struct Arg {
  Arg(const void* p) : pointer(const_cast<void*>(p)), is_pointer(true) {}  // NOLINT
  Arg(int v) : number(v), is_pointer(false) {}                              // NOLINT
  void* pointer = nullptr;
  int number = 0;
  bool is_pointer;
};

// Calls a static method in the current domain and returns its int result; fallback when it
// raised an exception (the bridge's entries catch their own, so this is a last resort).
int CallInt(MonoMethod* method, std::initializer_list<Arg> args, int fallback);

// Enters the domain with that id, loading the bridge's assembly there on the first visit.
// Returns null when the domain is gone.
MonoDomain* DomainById(Runtime* rt, int id);
bool PrepareDomain(Runtime* rt, MonoDomain* domain);

// One line on standard output.
void PrintLine(const char* text);

}  // namespace tzdotnet

#endif  // TZ_DOTNET_MONO_HOST_H_
