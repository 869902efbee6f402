// Call counting per application domain and the service-name lookup (see call_registry.h).
#include "call_registry.h"

#include <algorithm>
#include <vector>

namespace tzdotnet {

CallRegistry& CallRegistry::Get() {
  static auto* registry = new CallRegistry();  // outlives every thread that may still call in
  return *registry;
}

bool CallRegistry::CountCall(int id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = domains_.find(id);
    if (it != domains_.end()) {
      if (it->second->retired) return false;
      ++it->second->active_calls;
      return true;
    }
  }
  // The domain's first call: look it up in the runtime without the lock, then publish. The
  // caller holds the domain table's monitor, so the domain cannot be unloaded meanwhile; of two
  // records made for one id, the first published is kept.
  MonoDomain* domain = nullptr;
  {
    RuntimeScope inside;
    domain = mono_domain_get_by_id(id);
  }
  if (domain == nullptr) return false;
  auto made = std::make_shared<DomainRecord>();
  made->id = id;
  made->domain = domain;
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<DomainRecord>& record = domains_[id];
  if (!record) record = std::move(made);
  if (record->retired) return false;
  ++record->active_calls;
  return true;
}

std::shared_ptr<DomainRecord> CallRegistry::Counted(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = domains_.find(id);
  return it == domains_.end() ? nullptr : it->second;
}

std::shared_ptr<DomainRecord> CallRegistry::AcquireService(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = services_.find(name);
  if (it == services_.end() || it->second->retired) return nullptr;
  ++it->second->active_calls;
  return it->second;
}

void CallRegistry::Release(DomainRecord* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--record->active_calls == 0 && record->retired) idle_.notify_all();
}

void CallRegistry::BindService(const std::string& name, int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = domains_.find(id);
  if (it != domains_.end() && !it->second->retired) services_[name] = it->second;
}

void CallRegistry::UnbindService(const std::string& name, int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = services_.find(name);
  if (it != services_.end() && it->second->id == id) services_.erase(it);
}

void CallRegistry::Retire(int id) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = domains_.find(id);
  if (it == domains_.end()) return;
  std::shared_ptr<DomainRecord> record = it->second;
  record->retired = true;
  for (auto s = services_.begin(); s != services_.end();) {
    s = s->second == record ? services_.erase(s) : std::next(s);
  }
  idle_.wait(lock, [&] { return record->active_calls == 0; });
  domains_.erase(id);  // the id may be given to a new domain once this one is unloaded
}

namespace {
// The domains the calling thread has calls running in, innermost last.
thread_local std::vector<int> t_calls;
}  // namespace

ThreadCallScope::ThreadCallScope(int id) { t_calls.push_back(id); }
ThreadCallScope::~ThreadCallScope() { t_calls.pop_back(); }
bool ThreadCallScope::InCall(int id) {
  return std::find(t_calls.begin(), t_calls.end(), id) != t_calls.end();
}

bool EntriesOf(Runtime* rt, DomainRecord* record, DomainEntries* out) {
  {
    std::lock_guard<std::mutex> lock(record->entries_mutex);
    if (record->entries_ready) {
      *out = record->entries;
      return true;
    }
  }
  // Compiled without the lock (loading an assembly may stop this thread for a collection); of
  // two threads compiling at once, the entries published first are the ones every call uses.
  DomainEntries fresh;
  {
    DomainScope scope(record->domain);
    if (!scope.entered() || !CompileEntries(rt, record->domain, &fresh)) return false;
  }
  std::lock_guard<std::mutex> lock(record->entries_mutex);
  if (!record->entries_ready) {
    record->entries = fresh;
    record->entries_ready = true;
  }
  *out = record->entries;
  return true;
}

}  // namespace tzdotnet
