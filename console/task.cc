// TzTask and ThreadClient: the second thread of tzd and the job it runs.
#include "task.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "options.h"

namespace tzd {

TzTask::~TzTask() {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Cleared first, so a thread still running cannot delete, in its OnEnd, the object that is
    // being destroyed here.
    autoDelete = false;
  }
  if (!WaitEnd(kTaskEndWait)) {
    std::fputs("tzd: the command thread did not end; leaving\n", stderr);
    std::fflush(nullptr);
    // The process ends without unwinding rather than free members a live thread still uses.
    std::_Exit(-1);
  }
}

// Errors are dropped by default; the result then stays 1.
void TzTask::OnError(const std::string&) {}

bool TzTask::OnStart() {
  std::lock_guard<std::mutex> lock(stateMutex);
  threadId = std::this_thread::get_id();
  return true;
}

void TzTask::OnEnd() {
  bool remove;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    threadId = std::thread::id();
    running = false;
    // The flag is read under the lock, but the deletion happens after the lock is released, and no
    // member is touched after it.
    remove = autoDelete;
  }
  if (remove) delete this;
}

bool TzTask::IsRunning() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return running;
}

int TzTask::result() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return resultValue;
}

void TzTask::RunGuarded() {
  // Stays 1 when Run throws, so a failed run always reports 1.
  int value = 1;
  try {
    value = Run();
  } catch (const std::exception& e) {
    OnError(e.what());
  } catch (...) {
    OnError("Unknown");
  }
  std::lock_guard<std::mutex> lock(stateMutex);
  resultValue = value;
}

bool TzTask::Start(bool runSynchronously, bool deleteAtEnd) {
  std::thread finished;  // a thread of an earlier run, collected outside the lock
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    autoDelete = deleteAtEnd;
    // A task already running is not started again: an asynchronous call reports success, a
    // synchronous one failure. autoDelete has already been updated either way.
    if (running) return !runSynchronously;
    synchronous = runSynchronously;
    resultValue = 1;
    // The thread of an earlier run is joined after the lock is released, so the lock is never held
    // while waiting for it.
    finished = std::move(thread);
    running = true;
    if (!runSynchronously) {
      try {
        std::thread started(&TzTask::ThreadProcedure, this);
        // A task that deletes itself must not own the thread it is deleted on.
        if (deleteAtEnd)
          started.detach();
        else
          thread = std::move(started);
      } catch (const std::system_error&) {
        // Creating the thread failed: the task is marked idle again so a later Start can retry.
        running = false;
        return false;
      }
    }
  }
  if (finished.joinable()) finished.join();
  // A synchronous run happens on the caller's thread, with the same OnStart, RunGuarded and OnEnd
  // steps the thread procedure takes.
  if (!runSynchronously) return true;
  if (!OnStart()) {
    OnEnd();
    return false;
  }
  RunGuarded();
  OnEnd();
  return true;
}

void TzTask::ThreadProcedure() {
  if (OnStart()) RunGuarded();
  OnEnd();
}

bool TzTask::WaitEnd(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 10 ms until OnEnd marks the task idle, or the limit passes.
  while (IsRunning()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    // A detached thread is not joinable, so nothing is joined for it; a task waiting on itself
    // also skips the join, which would otherwise throw.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
      finished = std::move(thread);
  }
  if (finished.joinable()) finished.join();
  return true;
}

ThreadClient::~ThreadClient() {
  // Wait here, while OnEnd is still this class's: the thread closes the session in it.
  if (!WaitEnd(kTaskEndWait)) {
    std::fputs("tzd: the command thread did not end; leaving\n", stderr);
    std::fflush(nullptr);
    std::_Exit(-1);
  }
}

void ThreadClient::Set(TzHandle handle, const std::string& text, bool keepOpen) {
  std::lock_guard<std::mutex> lock(stateMutex);
  request = handle;
  command = text;
  noClose = keepOpen;
}

int ThreadClient::Run() {
  std::string text;
  TzHandle handle;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Both are copied under the lock, so Set and OnEnd can change the fields while the command
    // runs.
    text = command;
    handle = request;
  }
  // A new session without a command has nothing to run: it is closed right away.
  if (!text.empty()) (void)TzCommand(handle, text.c_str(), nullptr, 0, nullptr);
  return 0;
}

void ThreadClient::OnEnd() {
  TzHandle handle;
  bool keepOpen;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    handle = request;
    keepOpen = noClose;
    // The handle is zeroed before use, so a second OnEnd (as after a failed start) closes nothing
    // twice.
    request = 0;
  }
  if (handle != 0) {
    if (!keepOpen) (void)TzCommand(handle, kCloseSessionCommand, nullptr, 0, nullptr);
    TzCloseRequest(handle);
  }
  TzTask::OnEnd();
}

ThreadClient& TheThreadClient() {
  // Constructed on first use and destroyed at program exit, where its destructor waits for the
  // thread.
  static ThreadClient client;
  return client;
}

}  // namespace tzd
