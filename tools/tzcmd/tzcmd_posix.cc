// tzcmd on a POSIX system: Ctrl-C through SIGINT and pipes, the prompt through the line editor
// (libedit) with history and completion, the password through /dev/tty with echo off, and the
// socket log through a FIFO in a private folder.
#include <editline/readline.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "completion.h"
#include "trace_mask.h"
#include "tzcmd_system.h"

namespace {

// The longest password read from the terminal.
constexpr size_t kPasswordLimit = 4096;

// ---- Interrupts -------------------------------------------------------------------------------
// Ctrl-C only writes a byte to a pipe (all a signal handler may safely do); a thread reads it
// and cancels the running command, or hands the interrupt to the prompt (or the password
// question) that waits for it, or else ends tzcmd as Ctrl-C always does.

int interrupt_pipe[2] = {-1, -1};  // written by the handler, read by the interrupt thread
int prompt_pipe[2] = {-1, -1};     // interrupts meant for the prompt
// Whether an interrupt is caught: while a command runs, or a prompt or the password question
// waits. Otherwise the handler ends tzcmd at once, as Ctrl-C ends any program.
std::atomic<int> catching{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
  if (catching.load() == 0) {
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    return;
  }
  const int saved = errno;
  const char byte = 1;
  (void)!::write(interrupt_pipe[1], &byte, 1);
  errno = saved;
}

bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

void Drain(int fd) {
  char block[64];
  while (::read(fd, block, sizeof block) > 0) {
  }
}

// Waits until `fd` is readable or an interrupt comes; false on an interrupt.
bool WaitReadable(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {prompt_pipe[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // let the read report it
    if (fds[1].revents != 0) {
      Drain(prompt_pipe[0]);
      return false;
    }
    return true;
  }
}

class InterruptThread {
 public:
  InterruptThread() = default;
  InterruptThread(const InterruptThread&) = delete;
  InterruptThread& operator=(const InterruptThread&) = delete;
  ~InterruptThread() { Stop(); }

  // Installs the Ctrl-C handler and starts the thread; false when the pipes cannot be made.
  bool Start() {
    if (!MakePipe(interrupt_pipe) || !MakePipe(prompt_pipe) || !MakePipe(stop_pipe_)) return false;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Blocking calls go on after the handler (the C library's reads would take an interrupted
    // read for an error); the waits that must end poll the pipes instead.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    const char byte = 1;
    (void)!::write(stop_pipe_[1], &byte, 1);
    thread_.join();
    signal(SIGINT, SIG_DFL);
  }

  // While a command runs on `request`, an interrupt cancels it.
  void CommandStarts(TzHandle request) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = request;
    ++catching;
  }
  void CommandEnds() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = 0;
    --catching;
  }
  // True once an interrupt came while a command ran (cleared by reading it).
  bool TakeCancelled() { return cancelled_.exchange(false); }
  // While set, interrupts that come between commands go to the prompt.
  void SetPrompting(bool prompting) {
    if (prompting_.exchange(prompting) != prompting) catching += prompting ? 1 : -1;
  }

 private:
  void Run() {
    for (;;) {
      pollfd fds[2] = {{interrupt_pipe[0], POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      Drain(interrupt_pipe[0]);
      std::lock_guard<std::mutex> lock(mutex_);
      if (running_ != 0) {
        cancelled_ = true;
        (void)TzCancel(running_);
      } else if (prompting_) {
        const char byte = 1;
        (void)!::write(prompt_pipe[1], &byte, 1);
      }
    }
  }

  std::thread thread_;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mutex_;
  TzHandle running_ = 0;  // guarded by mutex_
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> prompting_{false};
};

InterruptThread interrupts;

// ---- The prompt ------------------------------------------------------------------------------

// The matches of the completion under way, handed to the line editor one by one.
std::vector<std::string> matches;
// Set when Ctrl-C ended the line being typed: the line is dropped.
bool line_interrupted = false;

char* NextMatch(const char*, int state) {
  static size_t next = 0;
  if (state == 0) next = 0;
  return next < matches.size() ? strdup(matches[next++].c_str()) : nullptr;
}

char** CompleteCommand(const char* text, int start, int) {
  rl_attempted_completion_over = 1;  // never fall back to file names
  const std::string_view before(rl_line_buffer, static_cast<size_t>(std::max(start, 0)));
  TzCompletion completion = CompleteAt(before, text);
  matches = std::move(completion.matches);
  if (matches.empty()) return nullptr;
  rl_completion_append_character = completion.append;
  return rl_completion_matches(text, NextMatch);
}

// Reads the terminal for the line editor; Ctrl-C ends the line at once (it is then dropped).
int ReadKey(FILE* in) {
  const int fd = ::fileno(in);
  for (;;) {
    if (!WaitReadable(fd)) {
      line_interrupted = true;
      return '\n';
    }
    unsigned char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return EOF;
  }
}

// The socket log of the request, read from a FIFO in a private folder and copied to standard
// error with its secrets masked.
class Trace {
 public:
  Trace() = default;
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  ~Trace() { Stop(); }

  // False with the reason in `error` when the FIFO cannot be made.
  bool Start(std::string* error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tzcmd-trace-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
      *error = folder + ": " + std::strerror(errno);
      return false;
    }
    folder_ = folder;
    path_ = folder_ + "/socket.log";
    if (::mkfifo(path_.c_str(), 0600) != 0 || !MakePipe(stop_pipe_)) {
      *error = path_ + ": " + std::strerror(errno);
      return false;
    }
    // Opened for reading and writing, so neither end waits for the other and the copy never
    // sees an end while the library has no log open.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      *error = path_ + ": " + std::strerror(errno);
      return false;
    }
    thread_ = std::thread([this] { Copy(); });
    return true;
  }

  const std::string& path() const { return path_; }

  void Stop() {
    if (thread_.joinable()) {
      const char byte = 1;
      (void)!::write(stop_pipe_[1], &byte, 1);
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
    path_.clear();
    folder_.clear();
  }

 private:
  void Copy() {
    TzTraceFilter filter;
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      // A log that pauses shows the line it has begun, unless that line holds a secret.
      const int n = ::poll(fds, 2, 100);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        Write(filter.Flush(false));
        continue;
      }
      const bool stopping = n < 0 || fds[1].revents != 0;
      char block[16384];
      ssize_t got;
      while ((got = ::read(fd_, block, sizeof block)) > 0) {
        Write(filter.Feed(std::string_view(block, static_cast<size_t>(got))));
      }
      if (stopping) {
        Write(filter.Flush(true));
        Write("\n");
        return;
      }
    }
  }

  static void Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  std::string folder_;
  std::string path_;
  int fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

Trace socket_trace;

}  // namespace

namespace tzcmd {

bool StartInterrupts() { return interrupts.Start(); }
void StopInterrupts() { interrupts.Stop(); }
void CommandStarts(TzHandle request) { interrupts.CommandStarts(request); }
void CommandEnds() { interrupts.CommandEnds(); }
bool TakeCancelled() { return interrupts.TakeCancelled(); }

void PrepareConsole() {}

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }
bool ErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

void WriteError(std::string_view text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

void BeginPrompt(const std::vector<std::string>& history) {
  interrupts.SetPrompting(true);
  rl_catch_signals = 0;  // Ctrl-C is ours
  rl_getc_function = ReadKey;
  rl_basic_word_break_characters = kCompletionWordBreaks;
  rl_attempted_completion_function = CompleteCommand;
  for (const std::string& line : history) add_history(line.c_str());
}

bool ReadPromptLine(std::string* line, bool* interrupted) {
  Drain(prompt_pipe[0]);
  line_interrupted = false;
  char* raw = readline("tz> ");
  if (raw == nullptr) return false;
  line->assign(raw);
  std::free(raw);
  *interrupted = line_interrupted;
  return true;
}

void AddToPromptHistory(const std::string& line) { add_history(line.c_str()); }

void EndPrompt() {}

bool AskPassword(std::string* password, std::string* error) {
  interrupts.SetPrompting(true);
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = "no terminal to ask for the password on";
    return false;
  }
  termios saved{};
  const bool is_terminal = ::tcgetattr(fd, &saved) == 0;
  if (is_terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  static const char kPrompt[] = "Password: ";
  (void)!::write(fd, kPrompt, sizeof kPrompt - 1);
  bool ended = false;
  bool interrupted = false;
  password->clear();
  while (!ended) {
    if (!WaitReadable(fd)) {
      interrupted = true;
      break;
    }
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0 || c == '\n' || c == '\r') {
      ended = n == 1;
      break;
    }
    if (password->size() < kPasswordLimit) *password += c;
  }
  if (is_terminal) ::tcsetattr(fd, TCSAFLUSH, &saved);
  if (interrupted) (void)!::write(fd, "\n", 1);
  ::close(fd);
  interrupts.SetPrompting(false);
  if (interrupted) {
    *error = "interrupted";
    return false;
  }
  if (!ended) {
    *error = "no password read";
    return false;
  }
  return true;
}

bool StartTrace(std::string* path, std::string* error) {
  if (!socket_trace.Start(error)) return false;
  *path = socket_trace.path();
  return true;
}

void StopTrace() { socket_trace.Stop(); }

}  // namespace tzcmd
