// The console dialogue of tzinstall: find the two packages next to the program, ask for the
// destination, unpack both, record the installation in the machine environment and register
// the server. main() only gathers the settings below from the process.
#ifndef TZ_INSTALLER_INSTALL_PROGRAM_H_
#define TZ_INSTALLER_INSTALL_PROGRAM_H_

#include <cstdio>
#include <optional>
#include <string>

struct InstallerSettings {
  std::string program_path;  // as the program was started (argv[0])
  FILE* in = stdin;          // the console
  FILE* out = stdout;
  std::string environment;           // the machine environment (MachineEnvironmentLocation)
  std::optional<std::string> tamzo;  // TAMZO of the running process: the previous place
};

// Runs the whole dialogue. Returns 0 after a successful installation, -1 otherwise.
int RunInstaller(const InstallerSettings& settings);

#endif  // TZ_INSTALLER_INSTALL_PROGRAM_H_
