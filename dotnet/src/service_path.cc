// Splitting of service paths and procedure paths (see service_path.h).
#include "service_path.h"

#include <algorithm>

namespace tzdotnet {

AssemblyClass SplitServicePath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t slash = path.rfind('/');
  size_t file_start = slash == std::string::npos ? 0 : slash + 1;
  std::string file = path.substr(file_start);
  std::string class_name;
  // Only a colon inside the file name starts a class name: "C:/x/a.dll" has none.
  size_t colon = file.rfind(':');
  if (colon != std::string::npos) {
    class_name = file.substr(colon + 1);
    file.resize(colon);
    path.resize(file_start + colon);
  }
  size_t dot = file.rfind('.');
  if (dot != std::string::npos) file.resize(dot);
  if (class_name.empty()) class_name = file;
  return {path, class_name};
}

bool SplitProcedurePath(const std::string& text, ProcedurePath* out) {
  size_t first = text.find("::");
  if (first == std::string::npos) return false;
  size_t second = text.find("::", first + 2);
  if (second == std::string::npos) return false;
  out->domain_type = text.substr(0, first);
  out->domain_name = text.substr(first + 2, second - first - 2);
  out->target = SplitServicePath(text.substr(second + 2));
  return true;
}

}  // namespace tzdotnet
