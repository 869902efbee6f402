// Programs run by tests and benchmarks as processes of their own: one call that runs a program
// to its end and collects its standard output and exit code, and a child process that lives
// beside the test (a server, a daemon) until it is waited for or killed.
#ifndef TZC_TESTS_SUPPORT_CHILD_PROCESS_H_
#define TZC_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tztest {

struct ProcessResult {
  std::string out;     // standard output
  int exit_code = -1;  // exit status; -1 when the program did not start or did not exit normally
};

// Runs `program` (looked up in PATH when it names no folder) with `args`, standard input from
// /dev/null and standard error left as it is; `extra_env` entries ("NAME=value") are added to
// this process's environment.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env = {});

class ChildProcess {
 public:
  struct Options {
    std::string stdout_path;  // standard output into this file; empty: a pipe for ReadLine
    std::string stderr_path;  // standard error appended to this file; empty: left as it is
  };

  // Starts `program` with `args`, standard input from /dev/null. started() says whether it runs.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const Options& options);
  // A child still running is killed (SIGKILL) and waited for.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  // One line of its standard output without the line end (when it goes into a pipe); what came
  // before the end of output when no line end follows.
  std::string ReadLine();
  void Signal(int number);
  // False once the child has ended (it is then reaped): never blocks.
  bool Running();
  // Waits up to `limit` for the end; the exit code, or -1 when it did not exit normally or did
  // not end in time (it is then killed).
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // True when it ended by exiting with code 0.
  bool ExitedCleanly() const { return ended_ && exited_ && code_ == 0; }
  // Resource use of the ended child (peak memory in ru_maxrss, KiB).
  const rusage& usage() const { return usage_; }

 private:
  pid_t pid_ = 0;
  int out_fd_ = -1;
  bool started_ = false;
  bool ended_ = false;
  bool exited_ = false;
  int code_ = -1;
  rusage usage_{};
};

}  // namespace tztest

#endif  // TZC_TESTS_SUPPORT_CHILD_PROCESS_H_
