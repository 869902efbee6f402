// Descriptor-relative walks and exclusive scratch files on a POSIX system (openat, mkdirat and
// O_NOFOLLOW).
#include "installer/dir_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace installer {
namespace {

// Every step opens with O_NOFOLLOW, so a link as the component fails instead of being followed,
// and O_DIRECTORY makes anything but a directory fail.
constexpr int kDirectoryOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kScratchMode = 0600;

// Why opening `name` in `dir` as a directory failed, told apart by a look that follows nothing.
WalkStatus Classify(int dir, const std::string& name, int error) {
  // A missing name needs no second look; only ELOOP or ENOTDIR can come from a link, and the
  // fstatat without following tells a link from a plain file.
  if (error == ENOENT) return WalkStatus::kMissing;
  struct stat st;
  if ((error == ELOOP || error == ENOTDIR) &&
      fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return WalkStatus::kLink;
  }
  // Restored because fstatat may have overwritten errno, and callers read errno after kFailed.
  errno = error;
  return WalkStatus::kFailed;
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

WalkStatus OpenSubdirectory(int dir, const std::string& name, bool create, UniqueFd* out) {
  // Exactly one component: ".", ".." or a slash would let openat move to another level than the
  // one named.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return WalkStatus::kFailed;
  }
  int fd = openat(dir, name.c_str(), kDirectoryOpen);
  if (fd < 0 && errno == ENOENT && create) {
    // Made private first and opened through no link: the mode is then set on what was opened,
    // so the umask never decides it and nobody else sees the folder with another mode.
    const bool made = mkdirat(dir, name.c_str(), 0700) == 0;
    // EEXIST means the folder appeared since the first openat; it is then opened like any existing
    // one, and since `made` is false its mode is left alone.
    if (!made && errno != EEXIST) return WalkStatus::kFailed;
    fd = openat(dir, name.c_str(), kDirectoryOpen);
    if (fd >= 0 && made && fchmod(fd, kDirectoryMode) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return WalkStatus::kFailed;
    }
  }
  // Classified from the errno of the last openat, the second one when a folder was made.
  if (fd < 0) return Classify(dir, name, errno);
  out->Reset(fd);
  return WalkStatus::kOk;
}

WalkStatus OpenRegularFile(int dir, const std::string& name, int flags, mode_t mode,
                           UniqueFd* out) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no peer; it is taken off again below
  // once the file is known to be regular.
  const int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    // Looked at for any error, since the error a link gives under O_NOFOLLOW is not the only one
    // reported.
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return WalkStatus::kLink;
    }
    errno = error;
    return error == ENOENT ? WalkStatus::kMissing : WalkStatus::kFailed;
  }
  // Owned at once so every early return below closes the descriptor.
  UniqueFd file(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return WalkStatus::kFailed;
  // A directory, device or FIFO that opened anyway is refused with EINVAL.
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
  // A fresh open of "." gives a descriptor with its own position, unlike dup, which shares the
  // offset that ListDirectory moves.
  return UniqueFd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd CreateNewFileIn(int dir, const std::string& name, bool anonymous) {
  UniqueFd fd(
      openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kScratchMode));
  // When the unlink fails the descriptor is closed and invalid is returned, and the name stays in
  // the directory.
  if (fd.valid() && anonymous && unlinkat(dir, name.c_str(), 0) != 0) return UniqueFd();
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
  // Names are appended, not replaced: anything already in `names` is sorted in too, also when
  // reading failed part way.
  std::sort(names->begin(), names->end());
  return ok;
}

bool LookAt(int dir, const std::string& name, EntryKind* kind) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  *kind = S_ISLNK(st.st_mode)   ? EntryKind::kLink
          : S_ISDIR(st.st_mode) ? EntryKind::kDirectory
          : S_ISREG(st.st_mode) ? EntryKind::kFile
                                : EntryKind::kOther;
  return true;
}

bool RemoveEntry(int dir, const std::string& name, bool directory) {
  // Without AT_REMOVEDIR the call removes a link itself; with it only an empty directory goes.
  return unlinkat(dir, name.c_str(), directory ? AT_REMOVEDIR : 0) == 0;
}

UniqueFd OpenDestination(const std::string& destination) {
  constexpr int kOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  UniqueFd root(open(destination.c_str(), kOpen));
  // Any failure other than ENOENT is returned as the invalid descriptor with errno set.
  if (root.valid() || errno != ENOENT) return root;
  // Only the last level is made; a missing parent fails with ENOENT.
  const bool made = mkdir(destination.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return root;
  root.Reset(open(destination.c_str(), kOpen));
  // A made folder whose mode cannot be set is not returned.
  if (root.valid() && made && fchmod(root.get(), kDirectoryMode) != 0) root.Reset();
  return root;
}

bool SetFileMode(int fd, mode_t mode) { return fchmod(fd, mode) == 0; }

bool TruncateFile(int fd) { return lseek(fd, 0, SEEK_SET) == 0 && ftruncate(fd, 0) == 0; }

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A short write advances through the data and loops; EINTR is retried.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Released first so the UniqueFd does not close it again; close's result reports write errors it
// only now learns of.
bool CloseFile(UniqueFd& fd) { return ::close(fd.Release()) == 0; }

UniqueFd DuplicateFile(int fd) { return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

FILE* StreamOver(UniqueFd& fd, const char* mode) {
  FILE* stream = fdopen(fd.get(), mode);
  if (stream != nullptr) fd.Release();
  return stream;
}

std::string_view TextLineEnd() { return "\n"; }

}  // namespace installer
