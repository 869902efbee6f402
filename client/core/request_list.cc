// The request list.
#include "core/request_list.h"

#include <new>
#include <vector>

#include "base/platform.h"

std::shared_ptr<TzRequest> TzRequestList::Add(TzRequestHandle* handle) {
  std::unique_lock lock(mapMutex_);
  std::shared_ptr<TzRequest> request(new (std::nothrow) TzRequest);
  if (!request) return nullptr;
  const TzRequestHandle assigned = nextHandle_++;
  requests_.emplace(assigned, request);
  *handle = assigned;
  return request;
}

namespace {

// The request each thread looked up last. Handles are never reused, so a remembered handle can
// only name its own request; the weak reference and the closed flag tell whether it is still
// open. This keeps threads that work on different requests off the list's shared lock.
struct LastLookup {
  const TzRequestList* list = nullptr;
  TzRequestHandle handle = 0;
  std::weak_ptr<TzRequest> request;
};
thread_local LastLookup t_last_lookup;

}  // namespace

std::shared_ptr<TzRequest> TzRequestList::Find(TzRequestHandle handle) {
  // Where a thread's objects cannot be destroyed safely at its exit, the per-thread memory is
  // never made (a thread touches t_last_lookup only here).
  if constexpr (platform::kThreadLocalDestructors) {
    LastLookup& last = t_last_lookup;
    if (last.list == this && last.handle == handle) {
      std::shared_ptr<TzRequest> request = last.request.lock();
      if (request && !request->closed()) return request;
      return nullptr;
    }
  }
  std::shared_ptr<TzRequest> request;
  {
    std::shared_lock lock(mapMutex_);
    auto it = requests_.find(handle);
    if (it == requests_.end()) return nullptr;
    request = it->second;
  }
  if constexpr (platform::kThreadLocalDestructors)
    t_last_lookup = LastLookup{this, handle, request};
  return request;
}

void TzRequestList::Remove(TzRequestHandle handle) {
  std::shared_ptr<TzRequest> request;
  {
    std::unique_lock lock(mapMutex_);
    auto it = requests_.find(handle);
    if (it == requests_.end()) return;
    request = std::move(it->second);
    requests_.erase(it);
    request->MarkClosed();
  }
  // Deleted here, outside the list lock, unless a command still holds it; then the last holder
  // deletes it when that command returns.
}

void TzRequestList::DeleteAll() {
  std::vector<std::shared_ptr<TzRequest>> doomed;
  {
    std::unique_lock lock(mapMutex_);
    for (auto& [handle, request] : requests_) {
      request->MarkClosed();
      doomed.push_back(std::move(request));
    }
    requests_.clear();
  }
  doomed.clear();  // in the order of opening
}

size_t TzRequestList::size() {
  std::shared_lock lock(mapMutex_);
  return requests_.size();
}
