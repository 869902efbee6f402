// tzcmd: runs command strings against one request of the tzc library and prints each result on
// its own line. Commands come from the arguments, from a file (-f) or from standard input; on a
// terminal it prompts with line editing, saved history, completion and help of its own.
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arguments.h"
#include "command_table.h"
#include "command_text.h"
#include "completion.h"
#include "history_file.h"
#include "tzc.h"
#include "tzcmd_system.h"

namespace {

// Exit statuses. When commands fail in different ways, the status is the largest of theirs.
constexpr int kExitOk = 0;
constexpr int kExitLocal = 1;    // a command failed in the library (or was not a command)
constexpr int kExitUsage = 2;    // tzcmd could not run: arguments, files, the terminal
constexpr int kExitServer = 3;   // the server answered that a command failed
constexpr int kExitNetwork = 4;  // the server could not be reached or did not answer

constexpr const char* kUsage =
    "usage: tzcmd [-c CONNECT] [-W] [-v] [--trace] [-f FILE | COMMAND...]\n"
    "       tzcmd -h | --help | --version\n"
    "  Runs each COMMAND (or each line of FILE, or of standard input) against one request\n"
    "  and prints each result on its own line. Blank lines and lines starting with '#' are\n"
    "  skipped. A failed command prints its error (and, when the library knows it, why in\n"
    "  words: detail=\"...\") to standard error, after the file and line it came from.\n"
    "  -c CONNECT  connect string of the request (default: empty)\n"
    "  -W          ask for the password on the terminal, without echo\n"
    "  -v          echo each command before its result\n"
    "  -f FILE     read commands from FILE ('-' for standard input)\n"
    "  --trace     copy what the request sends and receives to standard error, secrets masked\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the versions of tzcmd and of the library it runs with\n"
    "  The password may also come from the environment variable TZ_PASSWORD; a Password in\n"
    "  CONNECT comes before it, -W before both.\n"
    "  At the prompt (a terminal without arguments): .help for help, Tab completes, Ctrl-C\n"
    "  clears the line or cancels the running command, Ctrl-D or .quit ends the session;\n"
    "  the history is kept in ~/.tzcmd_history.\n"
    "  Exit status: 0 all commands succeeded, 1 a command failed in the library, 2 tzcmd\n"
    "  could not run, 3 the server failed a command, 4 the server could not be reached.\n"
    "  example: tzcmd 'TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|' \\\n"
    "                 'TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|'\n";

constexpr const char* kShellHelp =
    "tzcmd's own commands (every other line is a command string for the library):\n"
    "  .help            this text\n"
    "  .help COMMAND    a local command's summary and parameters (LOCAL:CLASS:COMMAND or\n"
    "                   CLASS:COMMAND, e.g. .help VARIABLE:SET)\n"
    "  .help CLASS      the local commands of a class: VARIABLE, REQUEST or OBJECT\n"
    "  .quit            end the session (so does Ctrl-D)\n"
    "A command string is a list of NAME=|value| pairs; TZ_CMD names the command:\n"
    "  TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|\n"
    "Commands of the service LOCAL run in the library; all others go to the server.\n"
    "Tab completes TZ_CMD=|, the local command names and the parameters of the command on\n"
    "the line. Ctrl-C clears the line, or cancels the command that runs. The reference of\n"
    "every local command is doc/commands.md (installed under /usr/share/doc/tzc).\n";

// ---- Progress --------------------------------------------------------------------------------
// A bar on standard error for an exchange that has run for more than a second, when standard
// error is a terminal.

struct ProgressState {
  std::chrono::steady_clock::time_point started;
  bool shown = false;
};

int ShowProgress(void* user, int64_t done, int64_t total) {
  auto* state = static_cast<ProgressState*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (!state->shown && now - state->started < std::chrono::seconds(1)) return 0;
  state->shown = true;
  char line[128];
  if (total > 0) {
    const int64_t clamped = done < 0 ? 0 : done > total ? total : done;
    const int width = 30;
    const int filled = static_cast<int>(clamped * width / total);
    std::snprintf(line, sizeof line, "\r[%-*.*s] %3d%% %lld/%lld bytes ", width, filled,
                  "==============================", static_cast<int>(clamped * 100 / total),
                  static_cast<long long>(clamped), static_cast<long long>(total));
  } else {
    std::snprintf(line, sizeof line, "\r%lld bytes ", static_cast<long long>(done));
  }
  tzcmd::WriteError(line);
  return 0;
}

// Clears a bar that was shown.
void EndProgress(const ProgressState& state) {
  if (!state.shown) return;
  tzcmd::WriteError("\r\033[K");
}

// ---- Running commands ------------------------------------------------------------------------

// Where a failed command failed, from its request error: the library raises its own errors with
// the service LOCAL (those of REQUEST 103, 104, 105, 113 and 114 say that the server could not
// be reached or answered in a way no server does; 101, 106 and 107 report a failure at the
// server; a command cancelled with Ctrl-C, REQUEST 116, counts as failed here); every other
// error is the server's answer.
int Severity(const std::string& service, const std::string& klass, int code) {
  if (service != "LOCAL") return kExitServer;
  if (klass != "REQUEST") return kExitLocal;
  switch (code) {
    case 103:
    case 104:
    case 105:
    case 113:
    case 114:
      return kExitNetwork;
    case 101:
    case 106:
    case 107:
      return kExitServer;
    default:
      return kExitLocal;
  }
}

class Session {
 public:
  Session(TzHandle handle, bool echo, bool progress)
      : handle_(handle), echo_(echo), progress_(progress), buffer_(65536) {}

  // Runs one command line; returns kExitOk or the failure's exit status. `where` names the
  // line in messages ("session.tz:2").
  int Run(const std::string& line, const std::string& where) {
    if (echo_) std::printf("> %s\n", line.c_str());
    ProgressState state{std::chrono::steady_clock::now(), false};
    if (progress_) (void)TzSetProgress(handle_, ShowProgress, &state);
    int written = 0;
    tzcmd::CommandStarts(handle_);
    const int rc = TzCommand(handle_, line.c_str(), buffer_.data(),
                             static_cast<int>(buffer_.size()), &written);
    tzcmd::CommandEnds();
    if (progress_) {
      (void)TzSetProgress(handle_, nullptr, nullptr);
      EndProgress(state);
    }
    if (rc == 1) {
      if (written >= static_cast<int>(buffer_.size())) {
        // Truncated: fetch the whole text again.
        buffer_.resize(static_cast<size_t>(written) + 1);
        TzCommand(handle_, "TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|", buffer_.data(),
                  static_cast<int>(buffer_.size()), nullptr);
      }
      std::printf("%s\n", buffer_.data());
      std::fflush(stdout);
      return kExitOk;
    }
    std::fflush(stdout);
    if (rc != 0) {
      std::fprintf(stderr, "%s: internal failure of the library\n", where.c_str());
      return kExitLocal;
    }
    // The detail says why in words (a refused connection, a certificate that did not verify);
    // most errors have none.
    const std::string service = ErrorField("SERVICE");
    const std::string klass = ErrorField("CLASS");
    const std::string code = ErrorField("CODE");
    const std::string detail = ErrorField("DETAIL");
    std::fprintf(stderr,
                 "%s: command failed: code=%s class=%s info=\"%s\" description=\"%s\"%s%s%s\n",
                 where.c_str(), code.c_str(), klass.c_str(), ErrorField("INFO").c_str(),
                 ErrorField("DESCRIPTION").c_str(), detail.empty() ? "" : " detail=\"",
                 detail.c_str(), detail.empty() ? "" : "\"");
    return Severity(service, klass, std::atoi(code.c_str()));
  }

 private:
  // Reads one field of the request error. The text goes to the variable TZCMD_ERROR rather
  // than TZ_RESULT, so the session's result variable keeps the last real result.
  std::string ErrorField(const char* which) {
    const std::string command =
        std::string("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| TZ_VAR=|TZCMD_ERROR| ERROR_STRING=|") +
        which + "|";
    std::vector<char> out(4096);
    TzCommand(handle_, command.c_str(), out.data(), static_cast<int>(out.size()), nullptr);
    return out.data();
  }

  TzHandle handle_;
  bool echo_;
  bool progress_;
  std::vector<char> buffer_;
};

// ---- tzcmd's own commands --------------------------------------------------------------------

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool IsSkipped(std::string_view line) {
  line = Trim(line);
  return line.empty() || line.front() == '#';
}

// Prints `text` wrapped at 78 columns, every line indented by `indent` and the lines after the
// first by `more` as well.
void PrintWrapped(std::string_view text, size_t indent, size_t more) {
  constexpr size_t kWidth = 78;
  std::string line(indent, ' ');
  size_t start = indent;
  while (!text.empty()) {
    const size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    if (line.size() > start && line.size() + 1 + word.size() > kWidth) {
      std::printf("%s\n", line.c_str());
      line.assign(indent + more, ' ');
      start = line.size();
    }
    if (line.size() > start) line += ' ';
    line += word;
  }
  if (line.size() > start) std::printf("%s\n", line.c_str());
}

// ".help [NAME]": false when NAME is neither a local command nor a class of them.
bool PrintHelp(std::string_view name, const std::string& where) {
  name = Trim(name);
  if (name.empty()) {
    std::fputs(kShellHelp, stdout);
    return true;
  }
  if (const TzCommandHelp* help = FindCommandHelp(name)) {
    std::printf("%s\n", help->name);
    PrintWrapped(help->summary, 2, 0);
    const std::vector<const TzParameterHelp*> parameters = CommandParameters(*help);
    if (parameters.empty()) {
      std::printf("Parameters: none.\n");
    } else {
      std::printf("Parameters:\n");
      std::string_view last;
      for (const TzParameterHelp* parameter : parameters) {
        if (parameter->text == last) continue;  // one line may describe two parameters
        last = parameter->text;
        PrintWrapped(parameter->text, 2, 4);
      }
    }
    std::fflush(stdout);
    return true;
  }
  // A class: every command of it.
  std::string prefix;
  for (char c : name) {
    if (c != ' ' && c != '\t')
      prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (!prefix.starts_with("LOCAL:")) prefix = "LOCAL:" + prefix;
  prefix += ':';
  bool any = false;
  for (const char* command : LocalCommandNames()) {
    if (!std::string_view(command).starts_with(prefix)) continue;
    if (!any)
      std::printf("The commands of %.*s (.help NAME for one):\n",
                  static_cast<int>(prefix.size() - 1), prefix.c_str());
    any = true;
    std::printf("  %s\n", command);
  }
  if (!any) {
    std::fprintf(stderr, "%s: no local command or class \"%.*s\"; .help lists what there is\n",
                 where.c_str(), static_cast<int>(name.size()), name.data());
  }
  std::fflush(stdout);
  return any;
}

enum class Handled { kNo, kDone, kFailed, kQuit };

// tzcmd's own commands: ".help", ".quit", and a line without '=' (which cannot be a command
// string: the library would send it to the server as a command with no name). "help" is
// ".help".
Handled RunOwnCommand(std::string_view line, const std::string& where, bool prompt) {
  line = Trim(line);
  std::string_view word = line.substr(0, line.find_first_of(" \t"));
  const std::string_view rest =
      word.size() < line.size() ? line.substr(word.size()) : std::string_view();
  if (word == ".help" || word == "help") {
    return PrintHelp(rest, where) ? Handled::kDone : Handled::kFailed;
  }
  if (word == ".quit" && Trim(rest).empty()) return prompt ? Handled::kQuit : Handled::kDone;
  if (!word.empty() && word.front() == '.') {
    std::fprintf(stderr, "%s: unknown command %.*s; .help lists tzcmd's commands\n", where.c_str(),
                 static_cast<int>(word.size()), word.data());
    return Handled::kFailed;
  }
  if (line.find('=') == std::string_view::npos) {
    std::fprintf(stderr,
                 "%s: not a command string (NAME=|value| ...), nothing sent; .help for help\n",
                 where.c_str());
    return Handled::kFailed;
  }
  return Handled::kNo;
}

int RunLine(Session& session, const std::string& line, const std::string& where, bool* quit,
            bool prompt) {
  switch (RunOwnCommand(line, where, prompt)) {
    case Handled::kDone:
      return kExitOk;
    case Handled::kFailed:
      return kExitLocal;
    case Handled::kQuit:
      *quit = true;
      return kExitOk;
    case Handled::kNo:
      break;
  }
  return session.Run(line, where);
}

int RunStream(Session& session, std::istream& in, const std::string& name) {
  int status = kExitOk;
  std::string line;
  bool quit = false;
  for (int number = 1; !quit && std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsSkipped(line)) continue;
    status =
        std::max(status, RunLine(session, line, name + ":" + std::to_string(number), &quit, false));
    // Ctrl-C during a script cancels the command that runs and ends the script.
    if (tzcmd::TakeCancelled()) break;
  }
  return status;
}

// ---- The prompt ------------------------------------------------------------------------------

int RunInteractive(Session& session) {
  const std::string history_path = HistoryPath();
  std::vector<std::string> history = LoadHistory(history_path);
  tzcmd::BeginPrompt(history);

  int status = kExitOk;
  std::printf("tzcmd: one command string per line; .help for help, Ctrl-D or .quit to end.\n");
  std::fflush(stdout);
  bool quit = false;
  while (!quit) {
    std::string line;
    bool interrupted = false;
    if (!tzcmd::ReadPromptLine(&line, &interrupted)) break;
    if (interrupted || IsSkipped(line)) continue;
    tzcmd::AddToPromptHistory(line);
    history.push_back(line);
    status = std::max(status, RunLine(session, line, "tzcmd", &quit, true));
    (void)tzcmd::TakeCancelled();
  }
  tzcmd::EndPrompt();
  std::string error;
  if (!history_path.empty() && !SaveHistory(history_path, history, &error)) {
    std::fprintf(stderr, "tzcmd: the history was not saved: %s\n", error.c_str());
  }
  return status;
}

// ---- Start-up --------------------------------------------------------------------------------

// Warns about connect-string keys the library does not read (it ignores them) and about a value
// left open, which the library drops.
void WarnAboutConnectString(std::string_view connect) {
  const TzTextScan scan = ScanCommandText(connect);
  for (const TzTextParameter& parameter : scan.parameters) {
    if (IsKnownConnectKey(parameter.name)) continue;
    const std::string closest = ClosestConnectKey(parameter.name);
    std::fprintf(stderr,
                 "tzcmd: warning: the connect string key \"%s\" is unknown and ignored%s%s%s\n",
                 parameter.given.c_str(), closest.empty() ? "" : " (did you mean \"",
                 closest.c_str(), closest.empty() ? "" : "\"?)");
  }
  if (scan.end != TzTextScan::End::kName) {
    std::fputs(
        "tzcmd: warning: the last value of the connect string is not closed and is "
        "ignored\n",
        stderr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments as UTF-8 (on Windows argv holds them in the system code page).
  tztool::Utf8Argv utf8(argc, argv);
  argc = utf8.argc();
  argv = utf8.argv();
  std::string connect;
  const char* file = nullptr;
  bool echo = false;
  bool ask_password = false;
  bool trace = false;
  enum { kVersion = 256, kTrace };
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {"trace", no_argument, nullptr, kTrace},
      {nullptr, 0, nullptr, 0},
  };
  int opt;
  while ((opt = getopt_long(argc, argv, "+c:f:vWh", kLongOptions, nullptr)) != -1) {
    switch (opt) {
      case 'c':
        connect = optarg;
        break;
      case 'f':
        file = optarg;
        break;
      case 'v':
        echo = true;
        break;
      case 'W':
        ask_password = true;
        break;
      case kTrace:
        trace = true;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return kExitOk;
      case kVersion:
        std::printf("tzcmd %s\nlibtzc %s\n", TZC_VERSION, TzVersion());
        return kExitOk;
      default:
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
  }
  if (file != nullptr && optind < argc) {
    std::fputs("tzcmd: give commands as arguments or with -f, not both\n", stderr);
    return kExitUsage;
  }
  tzcmd::PrepareConsole();
  WarnAboutConnectString(connect);
  if (!tzcmd::StartInterrupts()) {
    std::fprintf(stderr, "tzcmd: cannot set up Ctrl-C: %s\n", std::strerror(errno));
    return kExitUsage;
  }

  // The password never comes from the command line, where every user could read it.
  bool has_password = false;
  for (const TzTextParameter& parameter : ScanCommandText(connect).parameters) {
    has_password |= parameter.name == "PASSWORD";
  }
  std::string password;
  if (ask_password) {
    std::string error;
    if (!tzcmd::AskPassword(&password, &error)) {
      std::fprintf(stderr, "tzcmd: -W: %s\n", error.c_str());
      return kExitUsage;
    }
    connect += " Password=" + QuoteValue(password);
  } else if (const char* from_environment = std::getenv("TZ_PASSWORD");
             from_environment != nullptr && !has_password) {
    connect += " Password=" + QuoteValue(from_environment);
  }

  if (trace) {
    std::string error;
    std::string path;
    if (!tzcmd::StartTrace(&path, &error)) {
      std::fprintf(stderr, "tzcmd: --trace: %s\n", error.c_str());
      return kExitUsage;
    }
    connect += " SocketLog=" + QuoteValue(path);
  }

  const TzHandle handle = TzOpenRequest(connect.c_str());
  std::fill(connect.begin(), connect.end(), '\0');
  std::fill(password.begin(), password.end(), '\0');
  if (handle == 0) {
    std::fputs("tzcmd: cannot open a request\n", stderr);
    return kExitUsage;
  }
  Session session(handle, echo, tzcmd::ErrorIsTerminal());
  int status = kExitOk;
  if (optind < argc) {
    for (int i = optind; i < argc; ++i) {
      bool quit = false;
      status = std::max(
          status, RunLine(session, argv[i], "tzcmd: argument " + std::to_string(i - optind + 1),
                          &quit, false));
      if (tzcmd::TakeCancelled()) break;
    }
  } else if (file != nullptr && std::strcmp(file, "-") != 0) {
    // The name is UTF-8; a path carries it to the system in its own form.
    const std::string name(file);
    std::ifstream in(std::filesystem::path(std::u8string(name.begin(), name.end())));
    if (!in) {
      std::fprintf(stderr, "tzcmd: cannot read %s: %s\n", file, std::strerror(errno));
      status = kExitUsage;
    } else {
      status = RunStream(session, in, file);
    }
  } else if (file == nullptr && tzcmd::InputIsTerminal()) {
    status = RunInteractive(session);
  } else {
    status = RunStream(session, std::cin, "<stdin>");
  }
  TzCloseRequest(handle);
  TzExitLib();
  tzcmd::StopInterrupts();
  tzcmd::StopTrace();
  return status;
}
