// tzcmd: runs command strings against one request of the tzc library and prints each result on
// its own line. Commands come from the arguments, from a file (-f) or from standard input; on a
// terminal it prompts with line editing, history and completion of command names.
#include <dlfcn.h>
#include <editline/readline.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "completion.h"
#include "tzc.h"

namespace {

constexpr const char* kUsage =
    "usage: tzcmd [-c CONNECT] [-v] [-f FILE | COMMAND...]\n"
    "       tzcmd -h | --help | --version\n"
    "  Runs each COMMAND (or each line of FILE, or of standard input) against one request\n"
    "  and prints each result on its own line. Blank lines and lines starting with '#' are\n"
    "  skipped. A failed command prints its error (and, when the library knows it, why in\n"
    "  words: detail=\"...\") to standard error; the exit status is 1 when any command failed.\n"
    "  -c CONNECT  connect string of the request (default: empty)\n"
    "  -v          echo each command before its result\n"
    "  -f FILE     read commands from FILE ('-' for standard input)\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the versions of tzcmd and of the library it runs with\n"
    "  At the prompt (a terminal without arguments) blank lines are skipped; end of input\n"
    "  (Ctrl-D) or a line '.quit' ends the session.\n"
    "  example: tzcmd 'TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|' \\\n"
    "                 'TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|'\n";

class Session {
 public:
  explicit Session(TzHandle handle, bool echo) : handle_(handle), echo_(echo), buffer_(65536) {}

  // Runs one command line; false when it failed.
  bool Run(const std::string& line) {
    ++count_;
    if (echo_) std::printf("> %s\n", line.c_str());
    int written = 0;
    const int rc = TzCommand(handle_, line.c_str(), buffer_.data(), static_cast<int>(buffer_.size()),
                             &written);
    if (rc == 1) {
      if (written >= static_cast<int>(buffer_.size())) {
        // Truncated: fetch the whole text again.
        buffer_.resize(static_cast<size_t>(written) + 1);
        TzCommand(handle_, "TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|", buffer_.data(),
                  static_cast<int>(buffer_.size()), nullptr);
      }
      std::printf("%s\n", buffer_.data());
      std::fflush(stdout);
      return true;
    }
    if (rc == 0) {
      std::fflush(stdout);
      // The detail says why in words (a refused connection, a certificate that did not
      // verify); most errors have none.
      const std::string detail = ErrorField("DETAIL");
      std::fprintf(
          stderr,
          "tzcmd: command %d failed: code=%s class=%s info=\"%s\" description=\"%s\"%s%s%s\n",
          count_, ErrorField("CODE").c_str(), ErrorField("CLASS").c_str(),
          ErrorField("INFO").c_str(), ErrorField("DESCRIPTION").c_str(),
          detail.empty() ? "" : " detail=\"", detail.c_str(), detail.empty() ? "" : "\"");
    } else {
      std::fprintf(stderr, "tzcmd: command %d: internal failure of the library\n", count_);
    }
    return false;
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
  std::vector<char> buffer_;
  int count_ = 0;
};

bool IsSkipped(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  return first == std::string::npos || line[first] == '#';
}

int RunStream(Session& session, std::istream& in) {
  bool failed = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsSkipped(line)) continue;
    failed |= !session.Run(line);
  }
  return failed ? 1 : 0;
}

// The matches of the completion under way, handed to the line editor one by one.
std::vector<std::string> g_matches;

char* NextMatch(const char*, int state) {
  static size_t next = 0;
  if (state == 0) next = 0;
  return next < g_matches.size() ? strdup(g_matches[next++].c_str()) : nullptr;
}

char** CompleteCommand(const char* text, int start, int) {
  rl_attempted_completion_over = 1;  // never fall back to file names
  const std::string_view before(rl_line_buffer, static_cast<size_t>(std::max(start, 0)));
  TzCompletion completion = CompleteAt(before, text);
  g_matches = std::move(completion.matches);
  if (g_matches.empty()) return nullptr;
  rl_completion_append_character = completion.append;
  return rl_completion_matches(text, NextMatch);
}

// True for the line that ends an interactive session.
bool IsQuit(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  const size_t last = line.find_last_not_of(" \t\r");
  return first != std::string::npos && line.compare(first, last - first + 1, ".quit") == 0;
}

int RunInteractive(Session& session) {
  rl_basic_word_break_characters = kCompletionWordBreaks;
  rl_attempted_completion_function = CompleteCommand;
  bool failed = false;
  std::printf("tzcmd: one command string per line; Ctrl-D or .quit ends the session.\n");
  while (char* raw = readline("tz> ")) {
    std::string line(raw);
    std::free(raw);
    if (IsSkipped(line)) continue;
    if (IsQuit(line)) break;
    add_history(line.c_str());
    failed |= !session.Run(line);
  }
  return failed ? 1 : 0;
}

// The file name of the tzc library this process runs with (its version is in the name, as in
// libtzc.so.0.1), or "unknown".
std::string LibraryFileName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&TzCommand), &info) == 0 || info.dli_fname == nullptr) {
    return "unknown";
  }
  char resolved[PATH_MAX];
  const char* path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

int main(int argc, char** argv) {
  const char* connect = "";
  const char* file = nullptr;
  bool echo = false;
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  int opt;
  while ((opt = getopt_long(argc, argv, "+c:f:vh", kLongOptions, nullptr)) != -1) {
    switch (opt) {
      case 'c': connect = optarg; break;
      case 'f': file = optarg; break;
      case 'v': echo = true; break;
      case 'h': std::fputs(kUsage, stdout); return 0;
      case 'V':
        std::printf("tzcmd %s\nlibrary %s\n", TZCMD_VERSION, LibraryFileName().c_str());
        return 0;
      default: std::fputs(kUsage, stderr); return 2;
    }
  }
  if (file != nullptr && optind < argc) {
    std::fputs("tzcmd: give commands as arguments or with -f, not both\n", stderr);
    return 2;
  }

  const TzHandle handle = TzOpenRequest(connect);
  if (handle == 0) {
    std::fputs("tzcmd: cannot open a request\n", stderr);
    return 2;
  }
  Session session(handle, echo);
  int status = 0;
  if (optind < argc) {
    for (int i = optind; i < argc; ++i) status |= session.Run(argv[i]) ? 0 : 1;
  } else if (file != nullptr && std::strcmp(file, "-") != 0) {
    std::ifstream in(file);
    if (!in) {
      std::fprintf(stderr, "tzcmd: cannot read %s: %s\n", file, std::strerror(errno));
      status = 2;
    } else {
      status = RunStream(session, in);
    }
  } else if (file == nullptr && isatty(STDIN_FILENO)) {
    status = RunInteractive(session);
  } else {
    status = RunStream(session, std::cin);
  }
  TzCloseRequest(handle);
  TzExitLib();
  return status;
}
