// The stand-in server as a child process; its log lives in the scratch folder of the process.
#include "standin_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "scratch_dir.h"
#include "test_files.h"

namespace tztest {

const std::string kStandInProgram = std::string(TZ_BINARY_DIR) + "/tools/standin/tzstandin";

StandInProcess::StandInProcess(const std::vector<std::string>& options) {
  static std::atomic<int> instances{0};
  log_ = Scratch("standin-" + std::to_string(++instances)) + "/standin.log";
  // Kept-alive connections of the pool end soon after their last use, so that a stop does not
  // wait for them.
  std::vector<std::string> args = {"--port", "0", "--idle", "1"};
  args.insert(args.end(), options.begin(), options.end());
  child_ = std::make_unique<ChildProcess>(kStandInProgram, args,
                                          ChildProcess::Options{.stderr_path = log_});
  EXPECT_TRUE(child_->started()) << "cannot start " << kStandInProgram << " (built with the tests)";
  if (!child_->started()) return;
  port_ = std::atoi(child_->ReadLine().c_str());
  EXPECT_GT(port_, 0) << "the stand-in printed no port; its log:\n" << log();
}

StandInProcess::~StandInProcess() {
  if (!child_->started()) return;
  child_->Signal(SIGTERM);
  child_->Wait(std::chrono::seconds(60));
  EXPECT_TRUE(child_->ExitedCleanly()) << "log:\n" << log();
}

std::string StandInProcess::log() const { return ReadFile(log_); }

}  // namespace tztest
