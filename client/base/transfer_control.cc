// The cancel flag and the progress function of a request's exchanges.
#include "base/transfer_control.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string_view StopReasonText(TzStopReason reason) {
  switch (reason) {
    case TzStopReason::kCancelled:
      return "cancelled";
    case TzStopReason::kAborted:
      return "aborted by the caller";
    default:
      return {};
  }
}

// Stores the number of the command running now, so stopReason matches it only while that same
// command runs; a later command gets a new number and never sees this cancel.
void TzTransferControl::Cancel() {
  const uint64_t running = running_.load(std::memory_order_acquire);
  if (running != 0) cancelled_.store(running, std::memory_order_release);
}

void TzTransferControl::SetProgress(TzProgressFunction function, void* user) {
  std::lock_guard<std::recursive_mutex> guard(progress_lock_);
  function_ = function;
  user_ = function != nullptr ? user : nullptr;
}

// The relaxed read is enough because only the command's thread, under the request's lock, writes
// running_ apart from this check.
bool TzTransferControl::BeginCommand() {
  if (running_.load(std::memory_order_relaxed) != 0) return false;
  aborted_ = false;
  // Numbering starts at 1, so 0 in running_ always means no command runs.
  running_.store(++last_command_, std::memory_order_release);
  return true;
}

void TzTransferControl::EndCommand() {
  running_.store(0, std::memory_order_release);
  aborted_ = false;
}

TzStopReason TzTransferControl::stopReason() const {
  if (aborted_) return TzStopReason::kAborted;
  const uint64_t running = running_.load(std::memory_order_acquire);
  if (running != 0 && cancelled_.load(std::memory_order_acquire) == running) {
    return TzStopReason::kCancelled;
  }
  return TzStopReason::kNone;
}

void TzTransferControl::BeginExchange() {
  done_ = 0;
  total_ = -1;
  last_report_ = NowMilliseconds();
}

// With 500 bytes done and more = 1000, total_ becomes 1500; any negative more makes it unknown
// (-1).
void TzTransferControl::ExpectMore(int64_t more) { total_ = more < 0 ? -1 : done_ + more; }

bool TzTransferControl::Report(bool force) {
  if (aborted_) return false;
  const int64_t now = NowMilliseconds();
  // Between slices the function is not called and the exchange goes on.
  if (!force && now - last_report_ < kControlSliceMilliseconds) return true;
  std::lock_guard<std::recursive_mutex> guard(progress_lock_);
  if (function_ == nullptr) return true;
  last_report_ = now;
  // Never more done than the total it is reported against (a peer sending more than it said).
  const int64_t total = total_ >= 0 ? std::max(total_, done_) : -1;
  in_callback_.store(true, std::memory_order_release);
  // Called with progress_lock_ held, so SetProgress on another thread waits for this call to
  // return.
  const int answer = function_(user_, done_, total);
  in_callback_.store(false, std::memory_order_release);
  // Only an unforced call can abort: the answer of the final forced call is ignored and reported
  // as true.
  if (answer != 0 && !force) aborted_ = true;
  return answer == 0 || force;
}

bool TzTransferControl::Moved(int64_t bytes) {
  if (bytes > 0) done_ += bytes;
  if (!Report(false)) return false;
  // A progress function that says go on still yields false once a cancel names the running
  // command.
  return stopReason() == TzStopReason::kNone;
}

bool TzTransferControl::KeepWaiting() { return Moved(0); }

bool TzTransferControl::Sleep(int milliseconds) {
  // A negative wait counts as 0, yet the control is still asked once before returning.
  const int64_t until = NowMilliseconds() + std::max(milliseconds, 0);
  for (;;) {
    if (!KeepWaiting()) return false;
    const int64_t left = until - NowMilliseconds();
    if (left <= 0) return true;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min<int64_t>(left, kControlSliceMilliseconds)));
  }
}

void TzTransferControl::FinishExchange(bool complete) {
  if (aborted_) return;
  if (complete) total_ = done_;
  (void)Report(true);
}
