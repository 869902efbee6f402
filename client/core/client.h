// The library's global state: one client holding the list of open requests (and, with the
// transport, the pool of server connections). Built when the library is loaded, initialised by
// the first entry call, released by TzExitLib or when the library is unloaded.
#ifndef TZC_CORE_CLIENT_H_
#define TZC_CORE_CLIENT_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/request_list.h"

// The pool of server connections belongs to the transport above this layer: the client holds
// it by reference, and the transport makes, purges and deletes it through the services
// (core/services.h).
class TzHttpConnectionList;
struct TzConnectionPoolDeleter {
  void operator()(TzHttpConnectionList* pool) const;
};
using TzConnectionPoolPtr = std::unique_ptr<TzHttpConnectionList, TzConnectionPoolDeleter>;
// A new pool from the services; throws when none can be made.
TzConnectionPoolPtr MakeConnectionPool();

class TzClient {
  // Declared first: `connections` below refers to it.
  TzConnectionPoolPtr connectionStorage_ = MakeConnectionPool();

 public:
  TzClient() = default;
  virtual ~TzClient() { Uninit(); }
  TzClient(const TzClient&) = delete;
  TzClient& operator=(const TzClient&) = delete;

  // Starts the platform's socket layer and reads the machine and user names, once; cheap when
  // already initialised. True when initialised.
  virtual bool Init();
  // Deletes every request and returns the socket layer's clean-up result (0 on success); 0
  // when not initialised.
  virtual int Uninit();

  // Registers a function that Uninit runs, in the order of registration, before it deletes
  // the requests: modules above the core that own requests of their own (the Java binding's
  // wrappers) release them there. Hooks must not throw.
  void AddExitHook(void (*hook)());

  bool initialized() const { return initialized_.load(std::memory_order_acquire); }
  std::string machineName;
  std::string userName;
  TzRequestList requests;
  // Shared by all requests. TzExitLib deletes the connections no request holds; Uninit alone
  // (when the library is unloaded) leaves them.
  TzHttpConnectionList& connections = *connectionStorage_;

 private:
  std::atomic<bool> initialized_{false};
  std::mutex initMutex_;
  std::mutex hooksMutex_;  // a leaf lock
  std::vector<void (*)()> exitHooks_;
};

// The one client of the library.
TzClient& TheClient();

#endif  // TZC_CORE_CLIENT_H_
