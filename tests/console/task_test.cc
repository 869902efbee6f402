// TzTask: synchronous and threaded runs, results, escaped exceptions, refused starts and tasks
// that delete themselves.
#include "task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// Run counts its calls and spins on the gate until it is set. It then throws a std::runtime_error
// for -100 or an int for -200, and otherwise returns the value.
class Job : public tzd::TzTask {
 public:
  explicit Job(int value, std::atomic<bool>* gate = nullptr) : value_(value), gate_(gate) {}
  // The flag lets a test see, from its own thread, that a self-deleting task was destroyed.
  ~Job() override {
    if (deleted_ != nullptr) *deleted_ = true;
  }
  int Run() override {
    ++runs;
    while (gate_ != nullptr && !gate_->load()) std::this_thread::sleep_for(1ms);
    if (value_ == -100) throw std::runtime_error("broken job");
    if (value_ == -200) throw 5;
    return value_;
  }
  void OnError(const std::string& text) override { error = text; }
  bool OnStart() override { return refuse_start ? false : TzTask::OnStart(); }

  // Atomic because Run may update it on the task's thread while the test reads it.
  std::atomic<int> runs{0};
  std::string error;
  bool refuse_start = false;
  std::atomic<bool>* deleted_ = nullptr;

 private:
  int value_;
  std::atomic<bool>* gate_;
};

TEST(TzTask, RunsOnTheCallingThread) {
  Job job(42);
  EXPECT_TRUE(job.Start(true, false));
  EXPECT_EQ(job.result(), 42);
  EXPECT_FALSE(job.IsRunning());
  EXPECT_EQ(job.runs, 1);
}

TEST(TzTask, RunsOnItsOwnThreadAndCanRunAgain) {
  std::atomic<bool> gate{false};
  Job job(7, &gate);
  EXPECT_TRUE(job.Start(false, false));
  EXPECT_TRUE(job.IsRunning());
  // While the threaded run holds, a second threaded Start reports success without another run, and
  // a synchronous one fails; runs stays 1.
  EXPECT_TRUE(job.Start(false, false));  // already running: nothing happens
  EXPECT_FALSE(job.Start(true, false));
  gate = true;
  EXPECT_TRUE(job.WaitEnd(60s));
  EXPECT_EQ(job.result(), 7);
  EXPECT_EQ(job.runs, 1);
  EXPECT_TRUE(job.Start(false, false));
  EXPECT_TRUE(job.WaitEnd(60s));
  EXPECT_EQ(job.runs, 2);
}

TEST(TzTask, PassesEscapedExceptionsToOnError) {
  const struct {
    int value;
    const char* text;
  } cases[] = {{-100, "broken job"}, {-200, "Unknown"}};
  for (const auto& c : cases) {
    for (bool synchronous : {true, false}) {
      Job job(c.value);
      EXPECT_TRUE(job.Start(synchronous, false));
      EXPECT_TRUE(job.WaitEnd(60s));
      // Text from std::exception::what reaches OnError, and other thrown types give "Unknown";
      // Start and WaitEnd still report true.
      EXPECT_EQ(job.error, c.text);
      EXPECT_EQ(job.result(), 1);  // the result stays as it was before the run
    }
  }
}

TEST(TzTask, SkipsTheJobWhenOnStartRefuses) {
  Job job(3);
  job.refuse_start = true;
  EXPECT_FALSE(job.Start(true, false));
  // A refusing OnStart fails a synchronous Start, yet a threaded Start returns true and ends
  // without calling Run.
  EXPECT_TRUE(job.Start(false, false));
  EXPECT_TRUE(job.WaitEnd(60s));
  EXPECT_EQ(job.runs, 0);
  EXPECT_FALSE(job.IsRunning());
}

TEST(TzTask, DeletesItselfWhenAskedTo) {
  std::atomic<bool> deleted{false};
  auto* job = new Job(1);
  job->deleted_ = &deleted;
  EXPECT_TRUE(job->Start(false, true));
  // Polls up to 6000 × 10 ms, that is 60 s, for the destructor flag; the test never deletes the
  // job itself.
  for (int i = 0; i < 6000 && !deleted; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(deleted);
}

}  // namespace
