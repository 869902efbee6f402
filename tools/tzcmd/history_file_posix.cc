// The history file on a POSIX system: $HOME (or the password database's home), opened with
// O_NOFOLLOW, replaced by a rename.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "history_file.h"

namespace {

// Owns a file descriptor and closes it at scope exit. release hands the descriptor back so the
// caller can close it and check the result.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // Retries a write interrupted by a signal. A write of zero bytes counts as a failure, so the
    // loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string HistoryPath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    // Without HOME, the home directory comes from the password database entry of the effective
    // user.
    const passwd* entry = ::getpwuid(::geteuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || *home == '\0') return std::string();
  std::string path = home;
  // Here home is non-empty, so back() has a character to read.
  if (path.back() != '/') path += '/';
  return path + ".tzcmd_history";
}

bool ReadHistoryTail(const std::string& path, size_t limit, std::string* text, bool* cut) {
  // Non-blocking: a FIFO planted at the path must not hold the prompt.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // O_NOFOLLOW makes open fail on a link, and the S_ISREG check rejects a FIFO, a directory or a
  // device. Each of these counts as no file.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *cut = static_cast<size_t>(st.st_size) > limit;
  // For a 200000-byte file and a 128000-byte limit, reading starts at offset 72000.
  if (*cut && ::lseek(fd.get(), st.st_size - static_cast<off_t>(limit), SEEK_SET) < 0) {
    return false;
  }
  char block[8192];
  while (text->size() < limit) {
    const ssize_t n = ::read(fd.get(), block, std::min(sizeof block, limit - text->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(block, static_cast<size_t>(n));
  }
  return true;
}

bool ReplaceHistoryFile(const std::string& path, const std::string& text, std::string* error) {
  // The pid keeps concurrent tzcmd processes from sharing a temporary name. O_EXCL makes the open
  // fail rather than reuse an existing file or link there.
  const std::string temporary = path + ".new-" + std::to_string(::getpid());
  Descriptor fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    *error = temporary + ": " + std::strerror(errno);
    return false;
  }
  // fchmod sets the mode to exactly 0600, whatever the umask removed at creation.
  const bool written = ::fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), text);
  // errno is saved before close, since close may change it.
  const int saved = errno;
  const bool closed = ::close(fd.release()) == 0;
  // On any failure the temporary file is unlinked, so the old history stays and a later save can
  // create that name again. The errno reported is rename's when writing and closing both
  // succeeded.
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(written && closed ? errno : saved);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}
