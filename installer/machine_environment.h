// What tzinstall needs of the system it installs on: the machine environment, where TAMZO and
// the server's Bin directory on PATH are recorded, and the names of places. On Linux that is a
// file of NAME=value lines (environment_file.cc); on Windows the registry key of the machine
// environment, followed by the settings broadcast (machine_environment_win.cc).
#ifndef TZ_INSTALLER_MACHINE_ENVIRONMENT_H_
#define TZ_INSTALLER_MACHINE_ENVIRONMENT_H_

#include <optional>
#include <string>

namespace installer {

// Where the server goes when no earlier installation is known.
extern const char* const kDefaultDestination;
// The server program in the installation's Bin directory.
extern const char* const kServerProgramName;
// The line of the usage text that says where the machine environment is.
extern const char* const kEnvironmentUsage;

// The machine environment as messages name it: on Linux the environment file
// (TZINSTALL_ENV_FILE, or /etc/environment), on Windows the registry key.
std::string MachineEnvironmentLocation();

// A variable of this process's environment (UTF-8); nothing when it is not set.
std::optional<std::string> ProcessVariable(const char* name);

// Makes the console read and write UTF-8 where the system has a console code page of its own.
void PrepareConsole();

// Records an installation in the machine environment at `location`: TAMZO becomes `place`, and
// PATH gets `new_bin` by the rule of UpdatedPath (`old_bin` is the Bin directory of the previous
// or default destination). Then running programs are told where the system can. False when the
// environment cannot be read or written; `*failure` then says what failed, and nothing was
// changed that would leave PATH without its earlier elements.
[[nodiscard]] bool RecordInstallation(const std::string& location, const std::string& place,
                                      const std::string& old_bin, const std::string& new_bin,
                                      std::string* failure);

}  // namespace installer

// The PATH after installing into a new place. `old_entry` (the Bin directory of the previous or
// default destination) is replaced where it occurs; otherwise the element that mentions TAMZO;
// otherwise `new_entry` is appended. Occurrences are searched without regard to case; the rest
// of the path keeps its letters. `separator` divides the elements (':' on Linux, ';' on Windows).
std::string UpdatedPath(const std::string& path, const std::string& old_entry,
                        const std::string& new_entry, char separator);

#endif  // TZ_INSTALLER_MACHINE_ENVIRONMENT_H_
