// How the bridge reads the texts that name a service's or a procedure's class: an assembly path
// with an optional ":Class" suffix, and the "TYPE::NAME::path" form of a procedure.
#ifndef TZ_DOTNET_SERVICE_PATH_H_
#define TZ_DOTNET_SERVICE_PATH_H_

#include <string>

namespace tzdotnet {

struct AssemblyClass {
  std::string assembly_path;  // with "/" separators
  std::string class_name;     // defaults to the assembly's file name without extension
};

// "C:\x\svc.dll:My.Class" -> ("C:/x/svc.dll", "My.Class"); "C:\x\svc.dll" -> (.., "svc").
AssemblyClass SplitServicePath(std::string path);

struct ProcedurePath {
  std::string domain_type;
  std::string domain_name;
  AssemblyClass target;
};

// Splits "TYPE::NAME::path"; false when either "::" is missing.
[[nodiscard]] bool SplitProcedurePath(const std::string& text, ProcedurePath* out);

}  // namespace tzdotnet

#endif  // TZ_DOTNET_SERVICE_PATH_H_
