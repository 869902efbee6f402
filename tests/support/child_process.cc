// Child processes through posix_spawn: the descriptors they get are set up in the file actions,
// so nothing of the test's own (sockets, other pipes) leaks into them past exec.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace tztest {

namespace {

// Builds the null-terminated char* array that posix_spawn takes. The pointers point into `texts`,
// so `texts` must stay alive and must not be resized until the spawn call returns.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env) {
  std::vector<std::string> arg_text = {program};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(arg_text);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env = Pointers(env_text);

  ProcessResult result;
  int fds[2];
  // Both pipe ends carry O_CLOEXEC, so the child keeps neither of them past exec. Only the dup2
  // copy on descriptor 1 survives, because dup2 leaves that flag off.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH when `program` has no slash. A name in extra_env that is already in
  // environ appears twice in the array.
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The write end must be closed here before reading, or read would never return 0 while this
  // process still holds it open.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  char buffer[65536];
  // The pipe is drained to its end before waitpid. A child that writes more than the pipe holds is
  // then never left blocked while the parent waits on it.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const Options& options) {
  std::vector<std::string> arg_text = {program};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(arg_text);
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.stdout_path.empty()) {
    // An empty stdout_path gives a pipe whose read end becomes out_fd_. With a file path, fds
    // stays {-1, -1}, so ReadLine returns empty.
    if (pipe2(fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (!options.stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  // posix_spawn, unlike posix_spawnp in RunProgram, does not search PATH, so `program` must be a
  // path.
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (fds[1] >= 0) close(fds[1]);
  out_fd_ = fds[0];
  started_ = rc == 0;
  if (!started_) pid_ = 0;
}

ChildProcess::~ChildProcess() {
  if (out_fd_ >= 0) close(out_fd_);
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string ChildProcess::ReadLine() {
  std::string line;
  if (out_fd_ < 0) return line;
  // Reads one byte at a time so nothing past the newline is taken from the pipe. End of output or
  // a read error also ends the line.
  for (char c; read(out_fd_, &c, 1) == 1 && c != '\n';) line += c;
  return line;
}

void ChildProcess::Signal(int number) {
  // Once the child is reaped its pid may belong to another process, so ended_ stops any further
  // signal.
  if (pid_ > 0 && !ended_) kill(pid_, number);
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || ended_) return false;
  int status = 0;
  // wait4 with WNOHANG returns 0 while the child runs. Otherwise the child has been reaped and
  // usage_ holds its resource use.
  if (wait4(pid_, &status, WNOHANG, &usage_) == 0) return true;
  ended_ = true;
  exited_ = WIFEXITED(status);
  code_ = exited_ ? WEXITSTATUS(status) : -1;
  return false;
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  // Polls Running every 10 ms. Past the deadline the child is killed and reaped with a blocking
  // wait4, which fills usage_.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      int status = 0;
      wait4(pid_, &status, 0, &usage_);
      ended_ = true;
      exited_ = false;
      code_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exited_ ? code_ : -1;
}

}  // namespace tztest
