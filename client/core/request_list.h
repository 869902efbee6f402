// The list of open requests. Callers hold handles, never addresses: each request is registered
// under a handle value that is never reused in the process, so a closed or made-up handle is
// recognised instead of being followed.
#ifndef TZC_CORE_REQUEST_LIST_H_
#define TZC_CORE_REQUEST_LIST_H_

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>

#include "base/lock.h"
#include "core/request.h"

using TzRequestHandle = int64_t;

// The map of handles is guarded by a reader-writer lock rather than the object's recursive
// mutex: every command looks its handle up, and lookups from threads working on different
// requests must not queue behind each other.
class TzRequestList : public TzObject {
 public:
  TzRequestList() = default;
  ~TzRequestList() override { DeleteAll(); }

  // Constructs and registers a new request; its handle is written to *handle. Null when the
  // request could not be constructed, in which case nothing is registered.
  std::shared_ptr<TzRequest> Add(TzRequestHandle* handle);

  // The request of a handle, kept alive for as long as the caller holds the pointer; null
  // for a handle that is not (or no longer) registered.
  std::shared_ptr<TzRequest> Find(TzRequestHandle handle);

  // Unregisters the request and deletes it (once any command running on it has finished).
  // Unknown handles change nothing.
  void Remove(TzRequestHandle handle);

  // Unregisters and deletes every request, in the order they were opened.
  void DeleteAll();

  size_t size();

 private:
  // Handles grow with every request, so the map's order is the order of opening.
  std::shared_mutex mapMutex_;
  std::map<TzRequestHandle, std::shared_ptr<TzRequest>> requests_;
  TzRequestHandle nextHandle_ = 1;
};

#endif  // TZC_CORE_REQUEST_LIST_H_
