#include "history_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

bool Kept(const std::string& line) {
  return !line.empty() && line.size() <= kHistoryLineLimit &&
         line.find_first_of("\r\n") == std::string::npos;
}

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
    const passwd* entry = ::getpwuid(::geteuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || *home == '\0') return std::string();
  std::string path = home;
  if (path.back() != '/') path += '/';
  return path + ".tzcmd_history";
}

std::vector<std::string> LoadHistory(const std::string& path) {
  if (path.empty()) return {};
  // Non-blocking: a FIFO planted at the path must not hold the prompt.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const bool cut = static_cast<size_t>(st.st_size) > kHistoryFileLimit;
  if (cut && ::lseek(fd.get(), st.st_size - static_cast<off_t>(kHistoryFileLimit), SEEK_SET) < 0) {
    return {};
  }
  std::string text;
  char block[8192];
  while (text.size() < kHistoryFileLimit) {
    const ssize_t n =
        ::read(fd.get(), block, std::min(sizeof block, kHistoryFileLimit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  std::deque<std::string> lines;
  size_t from = 0;
  if (cut) {  // the first line read is most likely the end of a longer one
    const size_t newline = text.find('\n');
    from = newline == std::string::npos ? text.size() : newline + 1;
  }
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Kept(line)) {
      lines.push_back(std::move(line));
      if (lines.size() > kHistoryEntries) lines.pop_front();
    }
    from = end + 1;
  }
  return {lines.begin(), lines.end()};
}

bool SaveHistory(const std::string& path, const std::vector<std::string>& lines,
                 std::string* error) {
  std::vector<const std::string*> kept;
  for (const std::string& line : lines)
    if (Kept(line)) kept.push_back(&line);
  const size_t first = kept.size() > kHistoryEntries ? kept.size() - kHistoryEntries : 0;
  std::string text;
  for (size_t i = first; i < kept.size(); ++i) text += *kept[i] + "\n";

  const std::string temporary = path + ".new-" + std::to_string(::getpid());
  Descriptor fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    *error = temporary + ": " + std::strerror(errno);
    return false;
  }
  const bool written = ::fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), text);
  const int saved = errno;
  const bool closed = ::close(fd.release()) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(written && closed ? errno : saved);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}
