// Jobs that run on the calling thread or on a thread of their own (TzTask), and the job that
// runs the user's command in the session and then closes it (ThreadClient). tzd's main thread
// copies the console while the ThreadClient's thread talks to the server.
#ifndef TZD_TASK_H_
#define TZD_TASK_H_

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "tzc.h"

namespace tzd {

// How long a task's owner waits for its thread to end before giving up on it. A ThreadClient's
// thread makes two exchanges (the command, then the session close); the library bounds each
// reply wait (ReplyTimeOut, 300 seconds unless the connect string says otherwise) and the
// connect (ConnectionTimeOut, 3 seconds), so the thread ends well within this.
inline constexpr std::chrono::seconds kTaskEndWait{2 * (300 + 3) + 10};

// A job run either synchronously or on a thread of its own. The task state (running,
// autoDelete, the thread, synchronous) is guarded by stateMutex.
class TzTask {
 public:
  TzTask() = default;
  // Waits (up to kTaskEndWait) for a thread that still runs. A thread cannot be stopped safely
  // from outside (it may hold the library's locks or be half-way through an exchange), so when
  // one outlives the wait the process ends at once (std::_Exit(-1)) rather than free the task
  // under it.
  virtual ~TzTask();
  TzTask(const TzTask&) = delete;
  TzTask& operator=(const TzTask&) = delete;

  // The job; its value becomes the task's result.
  virtual int Run() = 0;
  // Receives the text of an exception that escaped Run ("Unknown" when it had none).
  virtual void OnError(const std::string& text);
  // Called on the running thread before Run; Run is skipped when it returns false.
  virtual bool OnStart();
  // Called on the running thread after Run: marks the task as not running, and deletes it when
  // it was started with autoDelete (the task must then have been made with new).
  virtual void OnEnd();
  // Runs the job: on the calling thread when synchronous (true once it ran, false when OnStart
  // refused), else on a new thread (true when it started). While the task runs, another Start
  // does nothing and returns !synchronous.
  virtual bool Start(bool synchronous, bool autoDelete);

  bool IsRunning();
  int result();
  // Polls every 10 ms until the task no longer runs, at most `limit`; then collects the thread.
  // Returns false when it still runs.
  bool WaitEnd(std::chrono::milliseconds limit);

 protected:
  std::mutex stateMutex;

 private:
  void ThreadProcedure();
  void RunGuarded();

  bool autoDelete = false;
  bool running = false;
  std::thread thread;        // a thread started without autoDelete, until collected
  std::thread::id threadId;  // the thread that runs the job
  int resultValue = 0;
  bool synchronous = false;
};

// Runs one command on a request, then closes the session (unless noClose) and the request. The
// request belongs to the ThreadClient from Set on: the caller no longer uses it.
class ThreadClient : public TzTask {
 public:
  ThreadClient() = default;
  ~ThreadClient() override;

  void Set(TzHandle request, const std::string& command, bool noClose);

  // Sends the command without an output buffer; its outcome is not looked at. Returns 0.
  int Run() override;
  // Closes the session (unless noClose) and the request, then ends the task.
  void OnEnd() override;

 private:
  TzHandle request = 0;
  std::string command;
  bool noClose = false;
};

// The one ThreadClient of tzd.
ThreadClient& TheThreadClient();

}  // namespace tzd

#endif  // TZD_TASK_H_
