// Recursive mutexes and the lockable base of every shared structure of the library.
//
// Lock order, the same everywhere: the request list, then a request, then the connection pool,
// then a connection's use-count lock; and a request, then a connection's exchange lock. No code
// takes two of these the other way round. The temporary-name lock, the TLS start-up lock and a
// request's last-output lock are leaves: nothing else is locked while one of them is held.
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
// Not TzObj (objects/local_object.h), the typed local object of a request's container.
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
