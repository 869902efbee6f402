/*
 * Rereads the arguments from the UTF-16 command line and converts each to UTF-8, falling back to
 * copying argv when the line cannot be split or its count differs from argc.
 */
#include "arguments.h"
#include "utf8_win.h"
// After windows.h, which utf8_win.h includes.
#include <shellapi.h>

namespace tztool {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return arguments;
}

}  // namespace tztool
