// Collections of the runtime while server threads that used the bridge are elsewhere: waiting in
// the server's own code, waiting for a server lock whose holder collects, or making the first
// calls into a new domain. None may stop a collection; each run is bounded and aborts with a
// message instead of hanging.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "gc_patterns.h"

namespace tzfake {
namespace {

constexpr std::chrono::seconds kGuard{20};
constexpr int kRounds = 5;

GcTargets Targets() { return {AssemblyPath("svc.dll:Tests.Trivial"), AssemblyPath("procs.dll")}; }

class GcTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    ASSERT_EQ(1, LoadGcService(bridge(), &server_, Targets()));
  }
};

TEST_F(GcTest, CollectionsDoNotWaitForIdleServerThreads) {
  for (int idle_threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(idle_threads) + " idle threads");
    double ms = Bounded("a collection beside idle server threads", kGuard, [&] {
      std::vector<std::unique_ptr<IdleServerThread>> idle;
      for (int i = 0; i < idle_threads; ++i) {
        idle.push_back(std::make_unique<IdleServerThread>(bridge(), &server_));
        if (!idle.back()->served_ok()) return -1.0;
      }
      double worst = 0;
      for (int round = 0; round < kRounds; ++round) {
        double one = RunCollection(bridge(), &server_, Targets());
        if (one < 0) return -1.0;
        worst = std::max(worst, one);
      }
      return worst;
    });
    EXPECT_GE(ms, 0);
  }
}

// A thread that makes a domain's first call loads the bridge there and may be stopped for a
// collection meanwhile; the others must not wait for it inside the runtime. The race is narrow,
// so it runs a few times, with more callers too.
TEST_F(GcTest, FirstCallsIntoANewDomainWhileAnotherThreadCollects) {
  constexpr int kDomainRounds = 10;
  for (int callers : {2, 4}) {
    for (int round = 0; round < kDomainRounds; ++round) {
      SCOPED_TRACE(std::to_string(callers) + " callers, round " + std::to_string(round));
      double ms = Bounded("first calls into a new domain under collections", kGuard, [&] {
        return NewDomainRound(bridge(), &server_, Targets(), callers * 100 + round, callers);
      });
      EXPECT_GE(ms, 0);
    }
  }
}

TEST_F(GcTest, ServerThreadWaitsForALockWhoseHolderCollects) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    double ms = Bounded("a server lock held across a collection", kGuard,
                        [&] { return ServerLockRound(bridge(), &server_, Targets()); });
    EXPECT_GE(ms, 0);
  }
}

// The same wait, but from inside a service command: the service runs a server command, and the
// server's code waits for the lock there, under the bridge's call.
TEST_F(GcTest, ServiceCommandWaitsInTheServerForALockWhoseHolderCollects) {
  ASSERT_EQ(1, InitService("waiter", AssemblyPath("svc.dll:Tests.Run")));
  std::timed_mutex server_lock;
  Latch waiting;
  server_.SetHandler([&](const std::string& cmd, std::string* result) {
    if (cmd != "TAKE LOCK") return true;
    waiting.Open();
    std::unique_lock<std::timed_mutex> next(server_lock, std::defer_lock);
    *result = next.try_lock_for(kServerWait) ? "locked" : "timed out";
    return true;
  });
  double ms =
      Bounded("a service command waiting for a server lock across a collection", kGuard, [&] {
        std::unique_lock<std::timed_mutex> hold(server_lock);
        int rc = 0;
        std::thread worker([&] { rc = Send("waiter", {{"RUN", "TAKE LOCK"}}); });
        waiting.Wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        double collected = RunCollection(bridge(), &server_, Targets());
        hold.unlock();
        worker.join();
        return rc == 1 ? collected : -1.0;
      });
  EXPECT_GE(ms, 0);
}

}  // namespace
}  // namespace tzfake
