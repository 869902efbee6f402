// tzd: shows the debug output of a server session. Usage: tzd [options]; tzd -h for the options.
#include "arguments.h"
#include "console.h"

int main(int argc, char** argv) {
  // The arguments as UTF-8 (on Windows argv holds them in the system code page).
  const std::vector<std::string> arguments = tztool::Utf8Arguments(argc, argv);
  tzd::Arguments args(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  return tzd::RunTzd(args);
}
