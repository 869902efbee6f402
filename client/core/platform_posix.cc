// POSIX implementation of the platform layer.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/platform.h"

namespace platform {

int ProcessId() { return static_cast<int>(getpid()); }

void SleepMilliseconds(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string MachineName() {
  char name[1024] = {};
  // One byte less than the buffer is passed and the buffer starts zeroed, so the last byte stays a
  // terminator even when the name is truncated.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string UserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the limit is indeterminate; a 16384-byte buffer is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 with a null result when no entry exists; both that case and a failure
  // give an empty name.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return {};
  }
  return found->pw_name ? found->pw_name : "";
}

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The path is never empty here, so the back() on the next line
  // is valid.
  std::string path = (dir && *dir) ? dir : "/tmp";
  if (!IsPathSeparator(path.back())) path += kPathSeparator;
  return path;
}

}  // namespace platform
