// tzd's command line: the option reader, the help text, and what the options turn into (the
// connect string of the request, the session type, the attach command and the user's command).
// Input comes from main's argument vector; nothing here touches the network or the library.
#ifndef TZD_OPTIONS_H_
#define TZD_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

namespace tzd {

// Port of the local server's HTTP side when -p is not given.
inline constexpr const char* kDefaultPort = "1081";
// Seconds the library may take to connect to the local server: it is on this machine, so a
// longer wait would only hide that it is not running.
inline constexpr const char* kConnectionTimeOut = "3";

// The arguments after the program name.
using Arguments = std::vector<std::string>;

// Tabs and line feeds become blanks, carriage returns go, runs of blanks collapse to one, and
// leading blanks and one trailing blank are removed.
std::string NormalizeOptionValue(const std::string& value);

// Finds option `letter` the way tzd always has: the first argument that begins with '-', has at
// least two characters and whose second character is the letter is the option ("-sx" counts as
// "-s"); later occurrences are never looked at. For an option with a value, the value is the
// next argument, normalized; the option is absent when it is the last argument or when the next
// argument begins with '-'. Returns nullopt when absent; an option without value that is
// present yields an empty string.
std::optional<std::string> FindOption(const Arguments& args, char letter, bool takes_value);

// True when the help is shown instead of running: no arguments, a single argument beginning
// with "-h", an argument "--help", or a mode (-m) other than CONSOLE.
bool WantsHelp(const Arguments& args);

// True when tzd prints its version and that of the library instead of running: an argument
// "--version" (and no help asked for).
bool WantsVersion(const Arguments& args);

// The help text, byte for byte as tzd prints it.
std::string HelpText();

// The console settings read from the command line.
struct Settings {
  std::string session;          // -s, upper-cased; "NEXT", "NEXT:type" or a session id
  int level = 1;                // -l, at least 1
  std::string port;             // -p, upper-cased; empty: kDefaultPort
  std::string application;      // -a
  std::string user;             // -u
  std::string password;         // -w
  std::string open_procedure;   // -o, before the first '!'
  std::string close_procedure;  // -o, after the first '!'
  std::string procedure;        // -r
  std::string command;          // -z
  bool no_close = false;        // -c
};

Settings ReadSettings(const Arguments& args);

// What tzd does with the settings: the request it opens and how it uses it.
struct Plan {
  std::string connect;  // connect string of the request
  std::string type;     // session type of "next:type", empty when a session is attached or made
  std::string command;  // the command the second thread runs (-z, else TZ_PROC of -r)
  int level = 1;
  bool new_session = false;  // no session id given and no type: the attach creates a session
  bool no_close = false;     // the session is left open at the end
};

Plan MakePlan(const Settings& settings);

// The attach command for this process id, session type and debug level.
std::string AttachCommand(long long pid, const std::string& type, int level);

// "TZ_CMD=|SESSION:CLOSE|": ends the session tzd created.
inline constexpr const char* kCloseSessionCommand = "TZ_CMD=|SESSION:CLOSE|";

// The fields of the request error that tzd prints after a failed attach, in order.
inline constexpr const char* kErrorFields[] = {"SERVICE", "CLASS", "CODE", "INFO", "DESCRIPTION"};

// The path of the console stream the server made for this process and handle:
// <temp dir>/tz-console-<pid>-<handle>, the temp dir being $TMPDIR or /tmp. `tmpdir` is the
// value of TMPDIR (nullptr or empty when unset).
std::string ConsolePath(const char* tmpdir, long long pid, long long handle);

}  // namespace tzd

#endif  // TZD_OPTIONS_H_
