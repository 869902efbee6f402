// The PATH rule of the installer, the same on every system.
#include "installer/machine_environment.h"

#include <string_view>

#include "base/text.h"

namespace {

constexpr std::string_view kTamzoMark = "TAMZO";

}  // namespace

std::string UpdatedPath(const std::string& path, const std::string& old_entry,
                        const std::string& new_entry, char separator) {
  std::string upper_path = path;
  ToUpperText(upper_path);
  std::string upper_old = old_entry;
  ToUpperText(upper_old);
  // An empty old entry would match at position 0, so it falls through to the TAMZO search.
  if (!upper_old.empty()) {
    const size_t at = upper_path.find(upper_old);
    if (at != std::string::npos) {
      return path.substr(0, at) + new_entry + path.substr(at + old_entry.size());
    }
  }
  const size_t mark = upper_path.find(kTamzoMark);
  if (mark != std::string::npos) {
    // The element is bounded by the separators around the mark: in "/bin:/opt/Tamzo/Bin" the mark
    // is at 10, begin is 5 and end is the path's end, giving "/bin:" plus the new entry.
    const size_t before = path.rfind(separator, mark);
    const size_t begin = before == std::string::npos ? 0 : before + 1;
    size_t end = path.find(separator, mark);
    if (end == std::string::npos) end = path.size();
    return path.substr(0, begin) + new_entry + path.substr(end);
  }
  // An empty PATH gets no leading separator.
  if (path.empty()) return new_entry;
  return path + separator + new_entry;
}
