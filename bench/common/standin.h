// The stand-in server of the same build tree as a child process of a benchmark: started on
// 127.0.0.1 with --port 0 (its port read from its first line of output), logging nowhere, and
// stopped with SIGTERM when the object goes.
#ifndef TZC_BENCH_COMMON_STANDIN_H_
#define TZC_BENCH_COMMON_STANDIN_H_

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

class StandIn {
 public:
  // Extra options go after the fixed ones (e.g. {"--temp-dir", "/dev/shm"}).
  explicit StandIn(const std::vector<std::string>& options = {}) {
    // The program is build/<preset>/bench/<name>/<name>_bench; the server build/<preset>/tools.
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::string program =
        (self.parent_path().parent_path().parent_path() / "tools" / "standin" / "tzstandin")
            .string();
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {program, "--port", "0", "--log", "/dev/null", "--idle", "1"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      std::fprintf(stderr, "cannot start %s (build the target tzstandin)\n", program.c_str());
      pid_ = 0;
      close(fds[0]);
      return;
    }
    std::string line;
    for (char c; read(fds[0], &c, 1) == 1 && c != '\n';) line += c;
    close(fds[0]);
    port_ = std::atoi(line.c_str());
  }
  ~StandIn() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool running() const { return pid_ > 0 && port_ > 0; }
  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& target) const { return "http://" + hostPort() + target; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace bench

#endif  // TZC_BENCH_COMMON_STANDIN_H_
