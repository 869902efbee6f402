// POSIX implementation of the platform layer.
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/platform.h"

namespace platform {

bool StartSocketLibrary() { return true; }

int ProcessId() { return static_cast<int>(getpid()); }

void SleepMilliseconds(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string MachineName() {
  char name[1024] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string UserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return {};
  }
  return found->pw_name ? found->pw_name : "";
}

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir && *dir) ? dir : "/tmp";
  AppendPathSeparator(path);
  return path;
}

bool SeekFile(FILE* stream, int64_t offset, int whence) {
  return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

int64_t TellFile(FILE* stream) { return static_cast<int64_t>(ftello(stream)); }

bool IsDirectoryStream(FILE* stream) {
  struct stat info {};
  return fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

FileVersion VersionOfFile(const std::string& path) {
  FileVersion version;
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return version;
  version.exists = true;
  version.device = static_cast<uint64_t>(info.st_dev);
  version.file = static_cast<uint64_t>(info.st_ino);
  version.size = static_cast<uint64_t>(info.st_size);
#if defined(__APPLE__)
  version.writeSeconds = info.st_mtimespec.tv_sec;
  version.writeNanoseconds = info.st_mtimespec.tv_nsec;
  version.changeSeconds = info.st_ctimespec.tv_sec;
  version.changeNanoseconds = info.st_ctimespec.tv_nsec;
#else
  version.writeSeconds = info.st_mtim.tv_sec;
  version.writeNanoseconds = info.st_mtim.tv_nsec;
  version.changeSeconds = info.st_ctim.tv_sec;
  version.changeNanoseconds = info.st_ctim.tv_nsec;
#endif
  return version;
}

namespace {

// The permissions a file created with the usual 0666 gets in this process (the umask taken
// away), read without changing the umask, which other threads may be relying on. -1 when the
// system does not tell.
int CreationPermissions() {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return -1;
  char line[256];
  int mask = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "Umask:", 6) == 0) {
      char* end = nullptr;
      const long value = std::strtol(line + 6, &end, 8);
      if (end != line + 6 && value >= 0 && value <= 0777) mask = static_cast<int>(value);
      break;
    }
  }
  std::fclose(status);
  return mask < 0 ? -1 : (0666 & ~mask);
}

// The folder of `path` as its file is created there ("." without a slash).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The device and the group of a file that this process creates now in `directory`: the
// directory's group where the directory hands it down, else the process's. False when the
// directory cannot be read.
bool NewFileIn(const std::string& directory, dev_t& device, gid_t& group) {
  struct stat folder {};
  if (stat(directory.empty() ? "." : directory.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    return false;
  }
  device = folder.st_dev;
  group = (folder.st_mode & S_ISGID) != 0 ? folder.st_gid : getegid();
  return true;
}

}  // namespace

bool MoveFileOver(const std::string& source, const std::string& destination) {
  struct stat from {};
  if (source.empty() || destination.empty() || lstat(source.c_str(), &from) != 0 ||
      !S_ISREG(from.st_mode)) {
    return false;
  }
  struct stat to {};
  if (lstat(destination.c_str(), &to) == 0) {
    if (!S_ISREG(to.st_mode) || to.st_nlink != 1 || to.st_uid != geteuid() ||
        to.st_dev != from.st_dev || to.st_ino == from.st_ino || to.st_gid != from.st_gid) {
      return false;
    }
    const mode_t permissions = to.st_mode & 07777;
    if ((from.st_mode & 07777) != permissions && chmod(source.c_str(), permissions) != 0) {
      return false;
    }
  } else {
    if (errno != ENOENT) return false;
    // A new file gets its group from the directory when the directory says so, and the
    // permissions a file created there by a copy would have (the source, a private temporary
    // file, has fewer).
    struct stat parent {};
    if (stat(FolderOf(destination).c_str(), &parent) != 0 || parent.st_dev != from.st_dev ||
        ((parent.st_mode & S_ISGID) != 0 && parent.st_gid != from.st_gid)) {
      return false;
    }
    const int creation = CreationPermissions();
    if (creation < 0) return false;
    if ((from.st_mode & 07777) != static_cast<mode_t>(creation) &&
        chmod(source.c_str(), static_cast<mode_t>(creation)) != 0) {
      return false;
    }
  }
  return std::rename(source.c_str(), destination.c_str()) == 0;
}

// The checks of MoveFileOver, on a source that is not made yet.
bool CanMoveOnto(const std::string& directory, const std::string& destination) {
  dev_t device{};
  gid_t group{};
  if (destination.empty() || !NewFileIn(directory, device, group)) return false;
  struct stat to {};
  if (lstat(destination.c_str(), &to) == 0) {
    return S_ISREG(to.st_mode) && to.st_nlink == 1 && to.st_uid == geteuid() &&
           to.st_dev == device && to.st_gid == group;
  }
  if (errno != ENOENT) return false;
  struct stat parent {};
  return stat(FolderOf(destination).c_str(), &parent) == 0 && parent.st_dev == device &&
         ((parent.st_mode & S_ISGID) == 0 || parent.st_gid == group) && CreationPermissions() >= 0;
}

bool CanMoveOntoNewFileIn(const std::string& directory, const std::string& destinationDirectory) {
  dev_t device{}, destination_device{};
  gid_t group{}, destination_group{};
  return NewFileIn(directory, device, group) &&
         NewFileIn(destinationDirectory, destination_device, destination_group) &&
         device == destination_device && group == destination_group;
}

bool IsTransientOpenError(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

FILE* CreateNewFile(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    errno = error;
  }
  return stream;
}

FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool RemoveFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}

bool RandomBytes(void* buffer, size_t size) {
  auto* at = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = getrandom(at, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

void* AllocateLargeBlock(size_t size) {
  void* block = std::malloc(size);
#ifdef MADV_HUGEPAGE
  // Advice only, for the large pages that lie wholly inside the block (a system without large
  // pages ignores it); the block's ends keep small pages, so no memory is added for alignment.
  if (block != nullptr && size >= 2 * kLargePage) {
    const uintptr_t start =
        (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kLargePage - 1);
    if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
#endif
  return block;
}

void FreeLargeBlock(void* block) { std::free(block); }

}  // namespace platform
