// Recursive mutexes and the lockable base of every shared structure of the library.
// The order in which the library's locks are taken: ARCHITECTURE.md, "Locks".
#ifndef TZC_BASE_LOCK_H_
#define TZC_BASE_LOCK_H_

#include <mutex>

// Clang's thread-safety analysis (-Wthread-safety): a field says which mutex guards it, a
// function which mutex it needs held or takes. Other compilers see nothing.
#if defined(__clang__)
#define TZ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TZ_THREAD_ANNOTATION(x)
#endif
#define TZ_CAPABILITY(x) TZ_THREAD_ANNOTATION(capability(x))
#define TZ_SCOPED_CAPABILITY TZ_THREAD_ANNOTATION(scoped_lockable)
#define TZ_GUARDED_BY(x) TZ_THREAD_ANNOTATION(guarded_by(x))
#define TZ_PT_GUARDED_BY(x) TZ_THREAD_ANNOTATION(pt_guarded_by(x))
#define TZ_REQUIRES(...) TZ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TZ_ACQUIRE(...) TZ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TZ_RELEASE(...) TZ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TZ_EXCLUDES(...) TZ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TZ_NO_THREAD_SAFETY_ANALYSIS TZ_THREAD_ANNOTATION(no_thread_safety_analysis)

// A recursive operating-system mutex: the thread that holds it may lock it again and must
// unlock it as many times.
class TZ_CAPABILITY("mutex") TzMutex {
 public:
  TzMutex() = default;
  virtual ~TzMutex() = default;
  TzMutex(const TzMutex&) = delete;
  TzMutex& operator=(const TzMutex&) = delete;

  void lock() TZ_ACQUIRE() { mutex_.lock(); }
  void unlock() TZ_RELEASE() { mutex_.unlock(); }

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

  void Lock() TZ_ACQUIRE(mutex) { mutex.lock(); }
  void Unlock() TZ_RELEASE(mutex) { mutex.unlock(); }

  TzMutex mutex;
};

// Holds a TzMutex for its lifetime.
class TZ_SCOPED_CAPABILITY TzLock {
 public:
  explicit TzLock(TzMutex& mutex) TZ_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~TzLock() TZ_RELEASE() { mutex_.unlock(); }
  TzLock(const TzLock&) = delete;
  TzLock& operator=(const TzLock&) = delete;

 private:
  TzMutex& mutex_;
};

#endif  // TZC_BASE_LOCK_H_
