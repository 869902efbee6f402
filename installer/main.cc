// tzinstall: installs the application server from the packages shipped next to this program.
// Takes no arguments (besides -h, --help and --version); talks to the user on the console.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/platform.h"
#include "installer/install_program.h"
#include "installer/machine_environment.h"
#include "tzc.h"

namespace {

constexpr const char* kUsage =
    "usage: tzinstall\n"
    "       tzinstall -h | --help | --version\n"
    "  Installs the application server from the package files next to this program: asks\n"
    "  for the destination folder, unpacks the packages into it, writes the server's\n"
    "  variables into the machine environment and starts the server.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    std::fputs(installer::kEnvironmentUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    // The codec and file helpers are the library's own code, built in from the same tree.
    std::printf("tzinstall %s\nlibtzc %s\n", TZC_VERSION, TZC_VERSION);
    return 0;
  }
  installer::PrepareConsole();
  InstallerSettings settings;
  // The program's own path as UTF-8 (on Windows argv holds the system code page).
  const std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  settings.program_path = arguments.empty() ? std::string() : arguments[0];
  settings.environment = installer::MachineEnvironmentLocation();
  settings.tamzo = installer::ProcessVariable("TAMZO");
  return RunInstaller(settings);
}
