// tzinstall: installs the application server from the packages shipped next to this program.
// Takes no arguments; talks to the user on the console.
#include <cstdlib>

#include "installer/install_program.h"

int main(int /*argc*/, char** argv) {
  InstallerSettings settings;
  settings.program_path = argv[0] != nullptr ? argv[0] : "";
  const char* file = std::getenv(kEnvironmentFileVariable);
  settings.environment_file = file != nullptr && *file != '\0' ? file : kDefaultEnvironmentFile;
  if (const char* tamzo = std::getenv("TAMZO")) settings.tamzo = tamzo;
  return RunInstaller(settings);
}
