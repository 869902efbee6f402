// tzinstall: installs the application server from the packages shipped next to this program.
// Takes no arguments (besides -h, --help and --version); talks to the user on the console.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/install_program.h"
#include "tzc.h"

namespace {

constexpr const char* kUsage =
    "usage: tzinstall\n"
    "       tzinstall -h | --help | --version\n"
    "  Installs the application server from the package files next to this program: asks\n"
    "  for the destination folder, unpacks the packages into it, writes the server's\n"
    "  variables into the machine environment and starts the server.\n"
    "  TZINSTALL_ENV_FILE names the environment file to write (default /etc/environment).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    // The codec and file helpers are the library's own code, built in from the same tree.
    std::printf("tzinstall %s\nlibtzc %s\n", TZC_VERSION, TZC_VERSION);
    return 0;
  }
  InstallerSettings settings;
  settings.program_path = argv[0] != nullptr ? argv[0] : "";
  const char* file = std::getenv(kEnvironmentFileVariable);
  settings.environment_file = file != nullptr && *file != '\0' ? file : kDefaultEnvironmentFile;
  if (const char* tamzo = std::getenv("TAMZO")) settings.tamzo = tamzo;
  return RunInstaller(settings);
}
