// The stand-in server of this build tree as a child process of a test or a benchmark: started on
// 127.0.0.1 with --port 0, its port read from its first line of output, its standard error kept
// in a log file, stopped with SIGTERM (which must end it cleanly).
#ifndef TZC_TESTS_SUPPORT_STANDIN_PROCESS_H_
#define TZC_TESTS_SUPPORT_STANDIN_PROCESS_H_

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace tztest {

// tzstandin of the build tree the tests were built in.
extern const std::string kStandInProgram;

class StandInProcess {
 public:
  // Extra options go after the fixed ones (e.g. {"--temp-dir", dir}). A failed start is a test
  // failure naming the program; running() is then false.
  explicit StandInProcess(const std::vector<std::string>& options);
  // Stops it with SIGTERM; a stop that is not a clean exit is a test failure showing the log.
  ~StandInProcess();
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& target) const { return "http://" + hostPort() + target; }
  // What it wrote on standard error so far.
  std::string log() const;

 private:
  std::string log_;
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

}  // namespace tztest

#endif  // TZC_TESTS_SUPPORT_STANDIN_PROCESS_H_
