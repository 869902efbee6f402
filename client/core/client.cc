// TzClient initialisation and release.
#include "core/client.h"

#include <new>

#include "base/platform.h"
#include "core/services.h"

void TzConnectionPoolDeleter::operator()(TzHttpConnectionList* pool) const {
  if (pool != nullptr) Services().deleteConnectionPool(pool);
}

TzConnectionPoolPtr MakeConnectionPool() {
  TzConnectionPoolPtr pool(Services().makeConnectionPool());
  if (!pool) throw std::bad_alloc();
  return pool;
}

bool TzClient::Init() {
  if (initialized()) return true;
  std::lock_guard<std::mutex> guard(initMutex_);
  if (initialized()) return true;
  // A failed start is not reported here: the first exchange then fails with its own error.
  platform::StartSocketLibrary();
  machineName = platform::MachineName();
  userName = platform::UserName();
  initialized_.store(true, std::memory_order_release);
  return true;
}

int TzClient::Uninit() {
  std::lock_guard<std::mutex> guard(initMutex_);
  if (!initialized()) return 0;
  std::vector<void (*)()> hooks;
  {
    std::lock_guard<std::mutex> hooks_guard(hooksMutex_);
    hooks = exitHooks_;
  }
  for (void (*hook)() : hooks) hook();
  requests.DeleteAll();
  initialized_.store(false, std::memory_order_release);
  return 0;
}

void TzClient::AddExitHook(void (*hook)()) {
  std::lock_guard<std::mutex> guard(hooksMutex_);
  exitHooks_.push_back(hook);
}

TzClient& TheClient() {
  // Never destroyed while other static objects may still call in; the library's unload
  // handler releases its requests.
  static TzClient* client = new TzClient;
  return *client;
}

namespace {

// Releases the client's requests when the library is unloaded or the process exits.
struct UnloadHook {
  ~UnloadHook() { TheClient().Uninit(); }
} g_unload_hook;

}  // namespace
