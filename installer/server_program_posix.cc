// posix_spawn of the server program and the polling wait for its end.
#include "installer/server_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/platform.h"

extern char** environ;

namespace {

// The wait polls: a short sleep, a look at the child, then a delay that starts at 1 ms and
// grows by a tenth plus 1 ms each round up to 10 s, so a quick program is seen at once and a
// slow one costs few wake-ups.
constexpr int kPollSleepMs = 10;
constexpr int kFirstDelayMs = 1;
constexpr int kLongestDelayMs = 10000;

}  // namespace

std::string CurrentDirectory() {
  std::vector<char> cwd(4096);
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    cwd.resize(cwd.size() * 2);
  }
  return cwd.data();
}

bool RunServerProgram(const std::string& program, const std::string& argument) {
  // The child changes into the program's directory before it starts, so the program must be
  // named by an absolute path.
  const std::string path =
      !program.empty() && program[0] == '/' ? program : CurrentDirectory() + "/" + program;
  const std::string directory = path.substr(0, path.rfind('/') + 1);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0 &&
               posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) == 0;
  pid_t pid = -1;
  if (ready) {
    std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>(argument.c_str()),
                               nullptr};
    ready = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (!ready) return false;

  int delay = kFirstDelayMs;
  for (;;) {
    platform::SleepMilliseconds(kPollSleepMs);
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    platform::SleepMilliseconds(delay);
    delay = std::min(delay + delay / 10 + 1, kLongestDelayMs);
  }
}
