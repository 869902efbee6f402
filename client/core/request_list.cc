// The request list.
#include "core/request_list.h"

#include <new>
#include <vector>

std::shared_ptr<TzRequest> TzRequestList::Add(TzRequestHandle* handle) {
  std::unique_lock lock(mapMutex_);
  std::shared_ptr<TzRequest> request(new (std::nothrow) TzRequest);
  if (!request) return nullptr;
  const TzRequestHandle assigned = nextHandle_++;
  requests_.emplace(assigned, request);
  *handle = assigned;
  return request;
}

std::shared_ptr<TzRequest> TzRequestList::Find(TzRequestHandle handle) {
  std::shared_lock lock(mapMutex_);
  auto it = requests_.find(handle);
  return it == requests_.end() ? nullptr : it->second;
}

void TzRequestList::Remove(TzRequestHandle handle) {
  std::shared_ptr<TzRequest> request;
  {
    std::unique_lock lock(mapMutex_);
    auto it = requests_.find(handle);
    if (it == requests_.end()) return;
    request = std::move(it->second);
    requests_.erase(it);
  }
  // Deleted here, outside the list lock, unless a command still holds it; then the last holder
  // deletes it when that command returns.
}

void TzRequestList::DeleteAll() {
  std::vector<std::shared_ptr<TzRequest>> doomed;
  {
    std::unique_lock lock(mapMutex_);
    for (auto& [handle, request] : requests_) doomed.push_back(std::move(request));
    requests_.clear();
  }
  doomed.clear();  // in the order of opening
}

size_t TzRequestList::size() {
  std::shared_lock lock(mapMutex_);
  return requests_.size();
}
