// The wrappers behind the handles of the two Java classes: each owns one request of the C API, a
// result buffer that only grows and the text of its last result. Each class keeps its wrappers
// in its own list; the list of the second class drops wrappers that have been idle too long.
//
// Locks: a wrapper's callMutex comes before everything of its request (the request list, the
// request, the pool), since a call runs TzCommand under it. A list's mutex is a leaf: wrappers
// leave the list under it but are deleted, closing their requests, only after it is released.
#ifndef TZC_JAVA_JAVA_REQUEST_LIST_H_
#define TZC_JAVA_JAVA_REQUEST_LIST_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/lock.h"
#include "tzc.h"

// What a Java caller holds: a number issued by the lists, never an address, unique across both
// classes for the life of the process. 0 is never a wrapper.
using TzJavaHandle = int64_t;

// Idle time-out of the wrappers of the second class, in seconds; the first class's never expire.
constexpr int kFxIdleTimeOut = 3600;
// Size of a new wrapper's result buffer; a longer result grows it to the result's length + 1.
constexpr int kJavaInitialCapacity = 4096;

class TzcJavaInt {
 public:
  TzcJavaInt();
  // Closes the request, when there is one.
  virtual ~TzcJavaInt();
  TzcJavaInt(const TzcJavaInt&) = delete;
  TzcJavaInt& operator=(const TzcJavaInt&) = delete;

  // Opens the wrapper's request from a connect string, unless it has one. False when no request
  // could be opened.
  bool Open(const char* connect);

  // Runs one command on the request. On success lastResult holds the whole result text (the
  // buffer is enlarged and the text fetched again when it did not fit); on failure lastResult
  // keeps the text of the last success. The caller holds callMutex.
  bool Command(const char* command);

  TzHandle request = 0;
  std::unique_ptr<char[]> buffer;
  int capacity = 0;
  std::string lastResult;
  int idleTimeOut = 0;  // seconds; 0 = never expires
  int inUse = 0;        // calls inside the wrapper; guarded by the list's mutex

  // Held for a whole call (command or result read), so calls on one handle run one at a time.
  std::mutex callMutex;
};

// Seconds since the epoch.
using TzJavaClock = int64_t (*)();
int64_t TzJavaSystemClock();

// Wrappers by handle, with their last-use times. Every operation runs under the list's mutex;
// a wrapper leaves the list at once when it is removed, swept or released by DeleteAll, but is
// deleted only when no call holds it any more, by whichever of them lets go last.
class TzJavaRequestList : public TzObject {
 public:
  explicit TzJavaRequestList(TzJavaClock clock = &TzJavaSystemClock) : clock_(clock) {}
  ~TzJavaRequestList() override { DeleteAll(); }

  // Sweeps, then enters a new wrapper with the given idle time-out (negative = 0) and writes
  // its handle. Null when the wrapper could not be constructed.
  std::shared_ptr<TzcJavaInt> Create(int idleTimeOut, TzJavaHandle* handle);

  // The wrapper of a handle, stamped as used and counted as in use until Release; null for a
  // handle that is not in this list (closed, expired, never issued, or of the other class).
  std::shared_ptr<TzcJavaInt> Acquire(TzJavaHandle handle);
  // Stamps the wrapper as used and ends one Acquire; nothing when it has left the list.
  void Release(TzJavaHandle handle);

  // Takes the wrapper out of the list; it is deleted (closing its request) once no call holds
  // it. Unknown handles change nothing.
  void Remove(TzJavaHandle handle);

  // Drops every wrapper with a time-out whose last use lies more than its time-out back, unless
  // a call is inside it.
  void Sweep();

  // Drops every wrapper.
  void DeleteAll();

  size_t size();
  void SetClock(TzJavaClock clock);

 private:
  struct Entry {
    std::shared_ptr<TzcJavaInt> wrapper;
    int64_t lastUse = 0;
  };

  std::map<TzJavaHandle, Entry> wrappers_;
  TzJavaClock clock_;
};

// The two lists of the library: javaRequests for com.tamzoware.tamzo.tzcj.Int, fxRequests for
// tzcfx.Int. Their first use registers their release with TzExitLib.
struct TzJavaLists {
  TzJavaRequestList javaRequests;
  TzJavaRequestList fxRequests;
};
TzJavaLists& TheJavaLists();

#endif  // TZC_JAVA_JAVA_REQUEST_LIST_H_
