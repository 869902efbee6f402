// Descriptor-relative walks and exclusive scratch files on a POSIX system (openat, mkdirat and
// O_NOFOLLOW; names from getrandom).
#include "installer/dir_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace installer {
namespace {

constexpr int kDirectoryOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Clashes with existing names are astronomically rare; a directory that refuses every new name
// fails the creation after this many draws instead of looping.
constexpr int kNameAttempts = 100;
constexpr mode_t kScratchMode = 0600;

// 16 hexadecimal digits from the system's random source; empty when it cannot be read.
std::string RandomHex() {
  uint64_t value = 0;
  size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  while (got < sizeof value) {
    const ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string();
    }
    got += static_cast<size_t>(n);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i) {
    hex[static_cast<size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return hex;
}

// Why opening `name` in `dir` as a directory failed, told apart by a look that follows nothing.
WalkStatus Classify(int dir, const std::string& name, int error) {
  if (error == ENOENT) return WalkStatus::kMissing;
  struct stat st;
  if ((error == ELOOP || error == ENOTDIR) &&
      fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return WalkStatus::kLink;
  }
  errno = error;
  return WalkStatus::kFailed;
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::vector<std::string> PathComponents(std::string_view relative) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= relative.size()) {
    size_t end = relative.find('/', begin);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(begin, end - begin);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    begin = end + 1;
  }
  return parts;
}

WalkStatus OpenSubdirectory(int dir, const std::string& name, bool create, UniqueFd* out) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return WalkStatus::kFailed;
  }
  int fd = openat(dir, name.c_str(), kDirectoryOpen);
  if (fd < 0 && errno == ENOENT && create) {
    // Made private first and opened through no link: the mode is then set on what was opened,
    // so the umask never decides it and nobody else sees the folder with another mode.
    const bool made = mkdirat(dir, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return WalkStatus::kFailed;
    fd = openat(dir, name.c_str(), kDirectoryOpen);
    if (fd >= 0 && made && fchmod(fd, kDirectoryMode) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return WalkStatus::kFailed;
    }
  }
  if (fd < 0) return Classify(dir, name, errno);
  out->Reset(fd);
  return WalkStatus::kOk;
}

WalkStatus OpenDirectoryBelow(int dir, const std::vector<std::string>& components, bool create,
                              UniqueFd* out, size_t* failed_at) {
  UniqueFd current = DuplicateDirectory(dir);
  if (!current.valid()) {
    if (failed_at != nullptr) *failed_at = 0;
    return WalkStatus::kFailed;
  }
  for (size_t i = 0; i < components.size(); ++i) {
    UniqueFd next;
    const WalkStatus status = OpenSubdirectory(current.get(), components[i], create, &next);
    if (status != WalkStatus::kOk) {
      if (failed_at != nullptr) *failed_at = i;
      return status;
    }
    current = std::move(next);
  }
  *out = std::move(current);
  return WalkStatus::kOk;
}

WalkStatus OpenRegularFile(int dir, const std::string& name, int flags, mode_t mode,
                           UniqueFd* out) {
  const int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return WalkStatus::kLink;
    }
    errno = error;
    return error == ENOENT ? WalkStatus::kMissing : WalkStatus::kFailed;
  }
  UniqueFd file(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return WalkStatus::kFailed;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return WalkStatus::kFailed;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return WalkStatus::kFailed;
  *out = std::move(file);
  return WalkStatus::kOk;
}

UniqueFd DuplicateDirectory(int dir) {
  return UniqueFd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd CreateExclusiveFile(int dir, std::string_view prefix, std::string_view suffix,
                             std::string* name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string hex = RandomHex();
    if (hex.empty()) return UniqueFd();
    std::string candidate = std::string(prefix) + hex + std::string(suffix);
    const int fd = openat(dir, candidate.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kScratchMode);
    if (fd >= 0) {
      *name = std::move(candidate);
      return UniqueFd(fd);
    }
    if (errno != EEXIST) return UniqueFd();
  }
  errno = EEXIST;
  return UniqueFd();
}

UniqueFd CreateAnonymousFile(int dir, std::string_view prefix, std::string_view suffix) {
  std::string name;
  UniqueFd fd = CreateExclusiveFile(dir, prefix, suffix, &name);
  if (fd.valid() && unlinkat(dir, name.c_str(), 0) != 0) return UniqueFd();
  return fd;
}

bool ListDirectory(int dir, std::vector<std::string>* names) {
  // A descriptor of its own: the listing moves its position, and closedir closes it.
  UniqueFd own = DuplicateDirectory(dir);
  if (!own.valid()) return false;
  DIR* stream = fdopendir(own.get());
  if (stream == nullptr) return false;
  own.Release();
  bool ok = true;
  for (;;) {
    errno = 0;  // the end and a failure both return null; only a failure sets errno
    const dirent* entry = readdir(stream);
    if (entry == nullptr) {
      ok = errno == 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  closedir(stream);
  std::sort(names->begin(), names->end());
  return ok;
}

}  // namespace installer
