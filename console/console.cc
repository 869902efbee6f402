// tzd's run: the request, the attach command and its error lines, the second thread, and the
// copy of the console stream (a FIFO the server made for this process) to standard output.
#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "task.h"
#include "tzc.h"

namespace tzd {
namespace {

// Set by Ctrl-C (SIGINT) or SIGTERM while the console is copied: the copy stops, and the
// session is closed as at a normal end.
std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) { interrupted.store(true); }

// Interrupts end a blocking read (no SA_RESTART); a second one ends the program at once.
void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// The second thread must not take the interrupts meant for the copy loop.
class InterruptsBlocked {
 public:
  InterruptsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~InterruptsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t saved_;
};

void PrintErrorLines(TzHandle request) {
  std::fputs("Tamzo command error\n", stdout);
  for (const char* field : kErrorFields) {
    char text[256] = "";
    std::string command =
        std::string("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|") + field + "|";
    (void)TzCommand(request, command.c_str(), text, sizeof text, nullptr);
    std::printf("\tError description : %s\n", text);
  }
}

// Waits for the second thread; one that outlives every bound of its exchanges is not freed
// under its feet: the program ends at once.
void WaitForThreadClient() {
  if (!TheThreadClient().WaitEnd(kTaskEndWait)) {
    std::fputs("tzd: the command thread did not end; leaving\n", stderr);
    std::fflush(nullptr);
    std::_Exit(-1);
  }
}

}  // namespace

std::string ConsoleStreamRefusal(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISFIFO(st.st_mode)) return "it is not a FIFO";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  return std::string();
}

int OpenConsoleStream(const std::string& path, std::chrono::milliseconds limit,
                      std::string& error) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Opened without blocking, so a stream nobody writes to cannot hold tzd, and never through a
  // link: the folder of the stream is shared, and what another user planted there under the
  // stream's name must not be shown as the session's output.
  int fd;
  for (;;) {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) break;
    int e = errno;
    if (e == ELOOP) {
      error = "it is a symbolic link, not the server's FIFO";
      return -1;
    }
    if (e != ENOENT && e != EINTR) {
      error = std::strerror(e);
      return -1;
    }
    if (interrupted.load()) {
      error = "interrupted";
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "it does not exist";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Only a FIFO made by the server, which runs as our user (or as root), is the console.
  std::string refusal = ConsoleStreamRefusal(fd);
  if (!refusal.empty()) {
    error = refusal;
    ::close(fd);
    return -1;
  }
  // A FIFO reports neither data nor hang-up to its reader before a writer has opened it.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, 50);
    if (n > 0) break;
    if (n < 0 && errno != EINTR) {
      error = std::strerror(errno);
      ::close(fd);
      return -1;
    }
    if (interrupted.load()) {
      error = "interrupted";
      ::close(fd);
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "nobody writes to it";
      ::close(fd);
      return -1;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool CopyConsole(int fd, std::FILE* out) {
  char block[kConsoleBlock];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR && !interrupted.load()) continue;
      return false;
    }
    if (std::fwrite(block, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n) ||
        std::fflush(out) != 0)
      return false;  // standard output has gone (a closed pipe): stop reading
    if (interrupted.load()) return false;
  }
}

int RunTzd(const Arguments& args) {
  if (WantsHelp(args)) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (WantsVersion(args)) {
    std::printf("tzd %s\nlibtzc %s\n", TZC_VERSION, TzVersion());
    return 0;
  }
  // A reader of our output that goes away must end the copy, not the program: the session
  // still has to be closed.
  std::signal(SIGPIPE, SIG_IGN);

  const Plan plan = MakePlan(ReadSettings(args));
  TzHandle request = TzOpenRequest(plan.connect.c_str());
  if (request == 0) {
    std::fputs("Error opening request\n", stdout);
    return -1;
  }
  const long long pid = static_cast<long long>(::getpid());
  char out[4096] = "";
  int written = 0;
  int status = TzCommand(request, AttachCommand(pid, plan.type, plan.level).c_str(), out,
                         sizeof out, &written);
  if (status == -1) std::fputs("Invalid request\n", stdout);
  if (status == 0) PrintErrorLines(request);
  if (status == 0 || status == -1) {
    if (!plan.no_close) (void)TzCommand(request, kCloseSessionCommand, nullptr, 0, nullptr);
    TzCloseRequest(request);
    std::fflush(stdout);
    return -1;
  }

  std::fputs("Waiting for a session to be attached...\n", stdout);
  std::fflush(stdout);
  CatchInterrupts();
  if (plan.type.empty()) {
    if (plan.new_session || !plan.command.empty()) {
      TheThreadClient().Set(request, plan.command, plan.no_close);
      bool started;
      {
        InterruptsBlocked blocked;
        started = TheThreadClient().Start(false, false);
      }
      if (!started) {
        std::fputs("Cannot start the command thread\n", stdout);
        TheThreadClient().OnEnd();  // closes the session unless told not to, and the request
      }
    } else {
      TzCloseRequest(request);  // the console needs the request no more
    }
    request = 0;
  }

  int exit_code = 0;
  const long long handle = std::strtoll(out, nullptr, 10);
  bool closed_by_server = true;
  if (handle != 0) {
    std::string path = ConsolePath(std::getenv("TMPDIR"), pid, handle);
    std::string error;
    int fd = OpenConsoleStream(path, kConsoleOpenWait, error);
    if (fd < 0) {
      std::printf("Cannot open the console %s: %s\n", path.c_str(), error.c_str());
      exit_code = -1;
    } else {
      closed_by_server = CopyConsole(fd, stdout);
      ::close(fd);
    }
  }
  if (exit_code == 0)
    std::fputs(closed_by_server ? "\n\nConsole has been closed by tamzo\n" : "\n\nConsole closed\n",
               stdout);
  std::fflush(stdout);
  WaitForThreadClient();
  if (request != 0) TzCloseRequest(request);
  return exit_code;
}

}  // namespace tzd
