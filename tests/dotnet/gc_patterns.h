// Server threads meeting the runtime's garbage collector: the patterns a server produces that
// would stop a collection for good if a thread that once used the bridge still counted as
// running managed code, or if a thread waited for a bridge lock that a thread stopped for the
// collection holds. Each round returns on its own once the fault is fixed; every wait of the
// server's side is bounded (kServerWait), so a stalled round still ends and the caller's shorter
// guard has already reported it. Shared by the bridge tests and the collection benchmark.
#ifndef TZ_TESTS_DOTNET_GC_PATTERNS_H_
#define TZ_TESTS_DOTNET_GC_PATTERNS_H_

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"

namespace tzfake {

// How long a server thread waits for anything before giving up; longer than every guard.
inline constexpr std::chrono::seconds kServerWait{40};

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The assemblies a run uses.
struct GcTargets {
  std::string service_path;  // TZ_DOTNET_SERVICE_PATH of a service whose commands do nothing
  std::string assembly;      // holds Tests.Collect and Tests.Trivial (procedures)
};

// A one-shot signal a thread can wait for, bounded.
class Latch {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit = kServerWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Loads the service "gc-idle" that the patterns send commands to. 1 on success.
inline int LoadGcService(const Bridge& bridge, Server* server, const GcTargets& targets) {
  ServiceCommand init;
  init.server = server;
  init.parameters = {{"TZ_DOTNET_SERVICE_NAME", "gc-idle"},
                     {"TZ_DOTNET_SERVICE_PATH", targets.service_path}};
  init.cls = "SYSTEM";
  init.command = "TZ_INIT_SERVICE";
  init.source = kTzSourceServer;
  return bridge.TzsCommand(&init);
}

inline int SendGcServiceCommand(const Bridge& bridge, Server* server) {
  ServiceCommand cmd;
  cmd.server = server;
  cmd.parameters = {{"TZ_DOTNET_SERVICE_NAME", "gc-idle"}};
  return bridge.TzsCommand(&cmd);
}

// Runs the procedure that allocates and forces a full collection; its time in milliseconds, or
// -1 when it failed.
inline double RunCollection(const Bridge& bridge, Server* server, const GcTargets& targets) {
  DotnetCommand cmd;
  cmd.server = server;
  const std::string procedure_path = "APPLICATION::gc::" + targets.assembly + ":Tests.Collect";
  Clock::time_point start = Clock::now();
  int rc = bridge.TzRunDotnetClass(procedure_path.c_str(), &cmd);
  return rc == 1 ? MillisecondsSince(start) : -1;
}

// A server thread that served one command and now waits in the server's own code until told to
// go on (bounded by kServerWait).
class IdleServerThread {
 public:
  IdleServerThread(const Bridge& bridge, Server* server) {
    thread_ = std::thread([this, &bridge, server] {
      served_ok_ = SendGcServiceCommand(bridge, server) == 1;
      served_.Open();
      release_.Wait();
    });
    served_.Wait();
  }
  ~IdleServerThread() {
    release_.Open();
    thread_.join();
  }
  IdleServerThread(const IdleServerThread&) = delete;
  IdleServerThread& operator=(const IdleServerThread&) = delete;
  bool served_ok() const { return served_ok_; }

 private:
  Latch served_, release_;
  std::atomic<bool> served_ok_{false};
  std::thread thread_;
};

// Pattern 1: a collection while a thread that used the bridge waits in the server's code. The
// collection's time, -1 on failure.
inline double IdleThreadRound(const Bridge& bridge, Server* server, const GcTargets& targets) {
  IdleServerThread idle(bridge, server);
  if (!idle.served_ok()) return -1;
  return RunCollection(bridge, server, targets);
}

// Pattern 2: first calls into a new domain from several threads at once (two unless told)
// while another thread collects over and over. The time of the calls, -1 on failure. The domain
// is unloaded after.
inline double NewDomainRound(const Bridge& bridge, Server* server, const GcTargets& targets,
                             int round, int callers = 2) {
  const std::string name = "gc-fresh-" + std::to_string(getpid()) + "-" + std::to_string(round);
  const std::string procedure_path =
      "APPLICATION::" + name + "::" + targets.assembly + ":Tests.Trivial";
  std::atomic<bool> stop{false};
  std::atomic<int> collections{0};
  Latch collecting;
  std::thread collector([&] {
    while (!stop) {
      if (RunCollection(bridge, server, targets) >= 0) ++collections;
      collecting.Open();
    }
  });
  collecting.Wait();
  std::atomic<int> ok{0};
  Clock::time_point start = Clock::now();
  auto first_call = [&] {
    DotnetCommand cmd;
    cmd.server = server;
    if (bridge.TzRunDotnetClass(procedure_path.c_str(), &cmd) == 1) ++ok;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) threads.emplace_back(first_call);
  for (std::thread& t : threads) t.join();
  double ms = MillisecondsSince(start);
  stop = true;
  collector.join();
  bridge.TzDotnetUnloadDomain("APPLICATION", name.c_str());
  return ok == callers && collections > 0 ? ms : -1;
}

// Pattern 3: a thread serves one command, then waits for a server lock whose holder runs a
// procedure that collects. The time until both are done, -1 on failure.
inline double ServerLockRound(const Bridge& bridge, Server* server, const GcTargets& targets) {
  std::timed_mutex server_lock;
  Latch locked, waiting;
  std::atomic<bool> ok{true};
  Clock::time_point start = Clock::now();
  std::thread holder([&] {
    std::unique_lock<std::timed_mutex> hold(server_lock);
    locked.Open();
    waiting.Wait();
    // The waiter is (about to be) blocked on the lock; the collection runs meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (RunCollection(bridge, server, targets) < 0) ok = false;
  });
  std::thread worker([&] {
    locked.Wait();
    if (SendGcServiceCommand(bridge, server) != 1) ok = false;
    waiting.Open();
    std::unique_lock<std::timed_mutex> next(server_lock, std::defer_lock);
    if (!next.try_lock_for(kServerWait)) ok = false;
  });
  holder.join();
  worker.join();
  return ok ? MillisecondsSince(start) : -1;
}

// Runs fn on a thread of its own and waits at most limit for it. When it does not return in
// time, the run is stuck (the runtime waits for a thread that will never check in): that is
// said on stderr and the process aborts, since the stuck threads cannot be recovered.
template <typename Fn>
auto Bounded(const char* what, std::chrono::seconds limit, Fn fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  std::future<R> done = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr,
                 "\n*** %s did not finish within %lld s: a collection waits for a "
                 "thread that does not check in (hang); aborting ***\n",
                 what, static_cast<long long>(limit.count()));
    std::fflush(stdout);
    std::abort();
  }
  return done.get();
}

}  // namespace tzfake

#endif  // TZ_TESTS_DOTNET_GC_PATTERNS_H_
