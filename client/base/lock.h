// Recursive mutexes and the lockable base of every shared structure of the library.
// The order in which the library's locks are taken: ARCHITECTURE.md, "Locks".
#ifndef TZC_BASE_LOCK_H_
#define TZC_BASE_LOCK_H_

#include <mutex>

// A recursive operating-system mutex: the thread that holds it may lock it again and must
// unlock it as many times.
class TzMutex {
 public:
  TzMutex() = default;
  virtual ~TzMutex() = default;
  TzMutex(const TzMutex&) = delete;
  TzMutex& operator=(const TzMutex&) = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Base of the request list, requests and pooled connections: member functions that touch
// shared state bracket their work with Lock()/Unlock(), or hold a TzLock.
class TzObject {
 public:
  TzObject() = default;
  virtual ~TzObject() = default;
  TzObject(const TzObject&) = delete;
  TzObject& operator=(const TzObject&) = delete;

  void Lock() { mutex.lock(); }
  void Unlock() { mutex.unlock(); }

  TzMutex mutex;
};

using TzLock = std::lock_guard<TzMutex>;

#endif  // TZC_BASE_LOCK_H_
