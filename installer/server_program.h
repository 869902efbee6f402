// Starts the server program with one command-line switch and waits for it to end, the way the
// installer registers the server (-z: forget an earlier registration, -i: register).
#ifndef TZ_INSTALLER_SERVER_PROGRAM_H_
#define TZ_INSTALLER_SERVER_PROGRAM_H_

#include <string>

// Runs `program` with the single argument `argument`, directly (no shell, so blanks or quotes
// in the path do nothing special), in the program's own directory, with standard input and
// output on /dev/null (the program runs unseen and cannot eat the installer's console input).
// Waits without a time limit, polling with a growing delay. True when the program was started;
// its exit status is not examined.
[[nodiscard]] bool RunServerProgram(const std::string& program, const std::string& argument);

// The working directory of the process, without a trailing separator; empty when unreadable.
std::string CurrentDirectory();

#endif  // TZ_INSTALLER_SERVER_PROGRAM_H_
