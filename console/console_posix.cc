// The console stream on a POSIX system: a FIFO the server made for this process, found by its
// name, and the interrupts (SIGINT, SIGTERM) that end its copy.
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

#include "console.h"
#include "task.h"

namespace tzd {
namespace {

// Set by Ctrl-C (SIGINT) or SIGTERM while the console is copied: the copy stops, and the
// session is closed as at a normal end.
std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) { interrupted.store(true); }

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

// Interrupts end a blocking read (no SA_RESTART); a second one ends the program at once.
void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

long long ThisProcessId() { return static_cast<long long>(::getpid()); }

void IgnoreBrokenPipe() {
  // A reader of our output that goes away must end the copy, not the program: the session
  // still has to be closed.
  std::signal(SIGPIPE, SIG_IGN);
}

bool StartThreadClient() {
  InterruptsBlocked blocked;
  return TheThreadClient().Start(false, false);
}

int ShowConsole(long long pid, long long handle, bool* closed_by_server) {
  std::string path = ConsolePath(std::getenv("TMPDIR"), pid, handle);
  std::string error;
  int fd = OpenConsoleStream(path, kConsoleOpenWait, error);
  if (fd < 0) {
    std::printf("Cannot open the console %s: %s\n", path.c_str(), error.c_str());
    return -1;
  }
  *closed_by_server = CopyConsole(fd, stdout);
  ::close(fd);
  return 0;
}

}  // namespace tzd
