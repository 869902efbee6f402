// The Java wrappers and their lists.
#include "java/java_request_list.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "core/client.h"

namespace {

// Command sends this after a result overflowed the buffer, to read that result again into the
// enlarged buffer. No length count is asked for.
constexpr const char* kFetchLastOutput = "TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|";

// Shared by both lists, so a handle of one class is never a handle of the other.
std::atomic<TzJavaHandle> g_next_handle{1};

}  // namespace

// Returns whole seconds from std::time. It is the default clock of every list until SetClock
// replaces it, and Sweep compares idle times in these units.
int64_t TzJavaSystemClock() { return static_cast<int64_t>(std::time(nullptr)); }

// The buffer starts as an empty C string, so it holds valid text before the first command.
TzcJavaInt::TzcJavaInt() : buffer(new char[kJavaInitialCapacity]), capacity(kJavaInitialCapacity) {
  buffer[0] = '\0';
}

TzcJavaInt::~TzcJavaInt() {
  if (request != 0) TzCloseRequest(request);
}

// A wrapper that already has a request keeps it and ignores the new connect string.
bool TzcJavaInt::Open(const char* connect) {
  if (request == 0) request = TzOpenRequest(connect);
  return request != 0;
}

bool TzcJavaInt::Command(const char* command) {
  if (request == 0) return false;
  buffer[0] = '\0';
  int written = 0;
  if (TzCommand(request, command, buffer.get(), capacity, &written) != 1) return false;
  // written is the full length of the result, so any value not below capacity means the terminator
  // did not fit. With capacity 4096, a 4096-byte result grows the buffer to 4097 and a 5000-byte
  // result grows it to 5001.
  if (written >= capacity) {
    // The result did not fit: make room for all of it and fetch it again whole.
    if (written == INT_MAX) return false;
    std::unique_ptr<char[]> larger(new (std::nothrow) char[static_cast<size_t>(written) + 1]);
    // If the allocation fails, the old buffer, capacity and lastResult stay as they were.
    if (!larger) return false;
    buffer = std::move(larger);
    capacity = written + 1;
    buffer[0] = '\0';
    if (TzCommand(request, kFetchLastOutput, buffer.get(), capacity, nullptr) != 1) return false;
  }
  // strnlen stops at capacity, so lastResult never reads past the buffer, even when there is no
  // terminator.
  lastResult.assign(buffer.get(), strnlen(buffer.get(), static_cast<size_t>(capacity)));
  return true;
}

std::shared_ptr<TzcJavaInt> TzJavaRequestList::Create(int idleTimeOut, TzJavaHandle* handle) {
  // Sweep locks the mutex itself, so it runs before this method takes the lock.
  Sweep();
  std::shared_ptr<TzcJavaInt> wrapper(new (std::nothrow) TzcJavaInt);
  if (!wrapper) return nullptr;
  wrapper->idleTimeOut = idleTimeOut < 0 ? 0 : idleTimeOut;
  TzLock lock(mutex);
  // The counter starts at 1 and both lists share it, so 0 is never issued. Relaxed ordering is
  // enough because only distinct values are needed.
  const TzJavaHandle assigned = g_next_handle.fetch_add(1, std::memory_order_relaxed);
  wrappers_.emplace(assigned, Entry{wrapper, clock_()});
  *handle = assigned;
  return wrapper;
}

std::shared_ptr<TzcJavaInt> TzJavaRequestList::Acquire(TzJavaHandle handle) {
  TzLock lock(mutex);
  auto it = wrappers_.find(handle);
  if (it == wrappers_.end()) return nullptr;
  it->second.lastUse = clock_();
  // While inUse is above 0, Sweep keeps the wrapper. The returned copy keeps it alive even if
  // Remove erases the entry in the meantime.
  ++it->second.wrapper->inUse;
  return it->second.wrapper;
}

void TzJavaRequestList::Release(TzJavaHandle handle) {
  TzLock lock(mutex);
  auto it = wrappers_.find(handle);
  if (it == wrappers_.end()) return;
  it->second.lastUse = clock_();
  // A wrapper that has left the list keeps its count, which no list reads again.
  if (it->second.wrapper->inUse > 0) --it->second.wrapper->inUse;
}

void TzJavaRequestList::Remove(TzJavaHandle handle) {
  std::shared_ptr<TzcJavaInt> doomed;
  {
    TzLock lock(mutex);
    auto it = wrappers_.find(handle);
    if (it == wrappers_.end()) return;
    // doomed holds the last list reference past the lock, so the destructor and TzCloseRequest run
    // after the mutex is released.
    doomed = std::move(it->second.wrapper);
    wrappers_.erase(it);
  }
  // Deleted here, outside the list's lock, unless a call still holds it.
}

void TzJavaRequestList::Sweep() {
  std::vector<std::shared_ptr<TzcJavaInt>> doomed;
  {
    TzLock lock(mutex);
    const int64_t now = clock_();
    for (auto it = wrappers_.begin(); it != wrappers_.end();) {
      const TzcJavaInt& wrapper = *it->second.wrapper;
      // With a time-out of 3600 and a last use at 1000, the wrapper is dropped at 4601 (3601 >
      // 3600) but kept at 4600.
      if (wrapper.idleTimeOut != 0 && wrapper.inUse <= 0 &&
          now - it->second.lastUse > wrapper.idleTimeOut) {
        doomed.push_back(std::move(it->second.wrapper));
        it = wrappers_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void TzJavaRequestList::DeleteAll() {
  std::vector<std::shared_ptr<TzcJavaInt>> doomed;
  {
    TzLock lock(mutex);
    for (auto& [handle, entry] : wrappers_) doomed.push_back(std::move(entry.wrapper));
    wrappers_.clear();
  }
}

size_t TzJavaRequestList::size() {
  TzLock lock(mutex);
  return wrappers_.size();
}

void TzJavaRequestList::SetClock(TzJavaClock clock) {
  TzLock lock(mutex);
  clock_ = clock;
}

namespace {

void ReleaseJavaWrappers() {
  TzJavaLists& lists = TheJavaLists();
  lists.javaRequests.DeleteAll();
  lists.fxRequests.DeleteAll();
}

}  // namespace

TzJavaLists& TheJavaLists() {
  // Never destroyed, like the client: the library's unload handler releases the wrappers
  // through the exit hook, and no static destructor may find the lists gone.
  static TzJavaLists* lists = [] {
    // The static's initializer runs once, so the exit hook is registered only once.
    auto* created = new TzJavaLists;
    TheClient().AddExitHook(&ReleaseJavaWrappers);
    return created;
  }();
  return *lists;
}
