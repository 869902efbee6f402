// Stands in for the server program in the installer's test under Wine: appends its arguments
// and its working directory, one line per start, to tzs.log in that working directory, so the
// test sees how it was started (quoted path, switch, folder).
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  wchar_t cwd[MAX_PATH];
  if (GetCurrentDirectoryW(MAX_PATH, cwd) == 0) return 2;
  FILE* log = _wfopen(L"tzs.log", L"ab");
  if (log == nullptr) return 3;
  char line[4 * MAX_PATH];
  char directory[4 * MAX_PATH];
  WideCharToMultiByte(CP_UTF8, 0, argc > 1 ? argv[1] : L"", -1, line, sizeof line, nullptr,
                      nullptr);
  WideCharToMultiByte(CP_UTF8, 0, cwd, -1, directory, sizeof directory, nullptr, nullptr);
  std::fprintf(log, "%d %s %s\n", argc, line, directory);
  return std::fclose(log) == 0 ? 0 : 4;
}
