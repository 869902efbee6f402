// How a caller watches and stops a request's exchanges with the server: a cancel that any
// thread may raise for the command running now, and a progress function that the thread of
// the command calls with the bytes moved so far. The request owns one; the transport reaches it
// through its socket for the time of one exchange and asks it at every wait and every piece of
// bytes whether to go on.
#ifndef TZC_BASE_TRANSFER_CONTROL_H_
#define TZC_BASE_TRANSFER_CONTROL_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

// The caller's progress function (TzProgressFn of the public header): bytes moved so far, the
// total when known (-1 otherwise); a non-zero return stops the exchange.
using TzProgressFunction = int (*)(void* user, int64_t done, int64_t total);

// No wait of an exchange lasts longer than this without asking the control whether to go on,
// and the progress function is called at most this often (besides the last call).
inline constexpr int kControlSliceMilliseconds = 100;

// Why an exchange was stopped.
enum class TzStopReason : uint8_t {
  kNone,
  kCancelled,  // TzCancel
  kAborted,    // the progress function returned non-zero
};

// The words the request error's detail carries for a stop reason ("cancelled", "aborted by the
// caller"); empty for kNone.
std::string_view StopReasonText(TzStopReason reason);

class TzTransferControl {
 public:
  TzTransferControl() = default;
  TzTransferControl(const TzTransferControl&) = delete;
  TzTransferControl& operator=(const TzTransferControl&) = delete;

  // --- Any thread. ---

  // Stops the command running now at its next wait or piece of bytes; nothing when no command
  // runs (a cancel is never kept for a later command).
  void Cancel();
  // Installs the progress function (null removes it). Once this returns, a call of the previous
  // function that was running has returned and no other will start.
  void SetProgress(TzProgressFunction function, void* user);

  // --- The thread running the command, under the request's lock. ---

  // Marks a command as running, so that a cancel reaches it; false (and nothing marked) when
  // one already runs on this request (a command run from inside another).
  bool BeginCommand();
  void EndCommand();
  // True while the progress function runs (on the command's thread).
  bool inCallback() const { return in_callback_.load(std::memory_order_acquire); }

  // An exchange starts: nothing moved yet, total unknown.
  void BeginExchange();
  // The total of the exchange becomes what has moved so far plus `more` bytes (more < 0:
  // unknown until said again).
  void ExpectMore(int64_t more);
  // `bytes` more have moved; the progress function is called when it is due. False when the
  // exchange must stop (a cancel, or the function said so).
  [[nodiscard]] bool Moved(int64_t bytes);
  // The same during a wait in which nothing moved.
  [[nodiscard]] bool KeepWaiting();
  // Sleeps about `milliseconds` in slices; false as soon as the exchange must stop.
  [[nodiscard]] bool Sleep(int milliseconds);
  // The exchange has ended: the last call of the progress function (its result is not read:
  // nothing is left to stop), with the total made equal to what moved when `complete`. No call
  // when the function itself stopped the exchange.
  void FinishExchange(bool complete);

  // Why the running command was stopped; kNone when it was not.
  TzStopReason stopReason() const;
  int64_t done() const { return done_; }

 private:
  // Calls the progress function when `force` or when it is due; false when it asked to stop.
  bool Report(bool force);

  // Commands are numbered as they begin; a cancel names the number of the command it stops, so
  // one that arrives as a command ends cannot reach the next.
  std::atomic<uint64_t> running_{0};
  std::atomic<uint64_t> cancelled_{0};
  uint64_t last_command_ = 0;  // only the command's thread, under the request's lock
  bool aborted_ = false;       // the same

  // The progress function; the lock is held while it runs, so SetProgress waits for a call in
  // progress (recursive: the function may set another itself).
  std::recursive_mutex progress_lock_;
  TzProgressFunction function_ = nullptr;
  void* user_ = nullptr;
  std::atomic<bool> in_callback_{false};

  // The exchange in progress (the command's thread only).
  int64_t done_ = 0;
  int64_t total_ = -1;
  int64_t last_report_ = 0;  // steady milliseconds
};

#endif  // TZC_BASE_TRANSFER_CONTROL_H_
