// The calls running in each application domain, and which domain each loaded service lives in.
// The first domain's managed bookkeeping (TzAppDomains, TzDotnetEnvList) stays the owner of the
// domains and services; it reports here every counted call it hands out, every service it binds
// or drops, and every domain it is about to unload, so a service command finds its domain and is
// counted without leaving native code, and an unload waits for the calls still running.
#ifndef TZ_DOTNET_CALL_REGISTRY_H_
#define TZ_DOTNET_CALL_REGISTRY_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "mono_host.h"

namespace tzdotnet {

struct DomainRecord {
  int id = 0;
  MonoDomain* domain = nullptr;
  int active_calls = 0;  // guarded by the registry's mutex
  bool retired = false;  // no new calls once set
  // Compiled on the first call in the domain. The mutex guards only these two fields.
  std::mutex entries_mutex;
  bool entries_ready = false;
  DomainEntries entries;
};

// Every method is called outside the runtime (from the exported functions, or from the
// bridge's internal calls, which the runtime runs outside); the mutex guards plain data only.
class CallRegistry {
 public:
  static CallRegistry& Get();

  // Counts a call in the domain with that id (recording the domain on its first call). False
  // when the domain is gone or retired.
  bool CountCall(int id);
  // The record of a domain the caller has a counted call in.
  std::shared_ptr<DomainRecord> Counted(int id);
  // Finds the domain of a loaded service and counts a call there; null when not loaded.
  std::shared_ptr<DomainRecord> AcquireService(const std::string& name);
  void Release(DomainRecord* record);

  void BindService(const std::string& name, int id);
  // Drops the binding if the service still lives in the domain with that id.
  void UnbindService(const std::string& name, int id);

  // No more calls in the domain: drops its services' bindings and waits until the calls running
  // in it have returned. Must not be called from a call running in that domain.
  void Retire(int id);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::unordered_map<int, std::shared_ptr<DomainRecord>> domains_;
  std::unordered_map<std::string, std::shared_ptr<DomainRecord>> services_;
};

// Marks the calling thread as running a call in the domain for the scope's lifetime: a call
// running in a domain must not wait for that domain's calls to end.
class ThreadCallScope {
 public:
  explicit ThreadCallScope(int id);
  ~ThreadCallScope();
  ThreadCallScope(const ThreadCallScope&) = delete;
  ThreadCallScope& operator=(const ThreadCallScope&) = delete;
  static bool InCall(int id);
};

// Copies the domain's entry points to *out, compiling them on the domain's first call. Called
// outside the runtime (it enters the domain itself). False when they cannot be had.
bool EntriesOf(Runtime* rt, DomainRecord* record, DomainEntries* out);

}  // namespace tzdotnet

#endif  // TZ_DOTNET_CALL_REGISTRY_H_
