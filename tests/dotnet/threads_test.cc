// Several native threads in the bridge at once: each is attached to the runtime on its first
// call, services run in parallel, and unloading a domain waits for the calls running in it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"

namespace tzfake {
namespace {

// Each thread's count of "COUNT <who> ok" lines must equal this exactly, so a lost or doubled call
// shows up.
constexpr int kCallsPerThread = 200;

// Two threads send at once, first to two different services and then both to the same service.
// Every call must succeed, and each thread's marker line must appear kCallsPerThread times.
TEST_F(BridgeTest, ThreadsCallServicesAtOnce) {
  ASSERT_EQ(1, InitService("count-a", AssemblyPath("svc.dll:Tests.Counter")));
  ASSERT_EQ(1, InitService("count-b", AssemblyPath("svc.dll:Tests.Counter")));
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {{"count-a", "count-b"}, {"count-a", "count-a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    // Reset so the counts below come only from this case.
    server_.Reset();
    std::atomic<int> failures{0};
    auto worker = [&](const char* service, const char* who) {
      for (int i = 0; i < kCallsPerThread; ++i) {
        if (Send(service, {{"WHO", who}}) != 1) ++failures;
      }
    };
    std::thread t1(worker, c.first, "one");
    std::thread t2(worker, c.second, "two");
    t1.join();
    t2.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(kCallsPerThread, server_.Count("COUNT one ok"));
    EXPECT_EQ(kCallsPerThread, server_.Count("COUNT two ok"));
  }
}

// Runs once with each unload call. The handler holds the slow command inside the service until the
// test unlocks the gate. The log order then shows whether the unload waited for the running call.
TEST_F(BridgeTest, UnloadWaitsForTheRunningCall) {
  for (bool free_all : {false, true}) {
    SCOPED_TRACE(free_all ? "TzFreeDotnet" : "TzDotnetUnloadDomain");
    server_.Reset();
    ASSERT_EQ(1, InitService("slow", AssemblyPath("svc.dll:Tests.Slow")));
    std::mutex gate;
    gate.lock();  // held until the test lets the slow command go on
    server_.SetHandler([&](const std::string& cmd, std::string* result) {
      result->clear();
      if (cmd == "SLOW STARTED") std::lock_guard<std::mutex> pass(gate);
      return true;
    });
    std::mutex log_mutex;
    std::vector<std::string> log;
    auto note = [&](const std::string& what) {
      std::lock_guard<std::mutex> lock(log_mutex);
      log.push_back(what);
    };
    int call_result = -1;
    std::thread call([&] {
      call_result = Send("slow");
      note("call returned");
    });
    // Start the unload only once the call is inside the domain. Otherwise the unload could finish
    // first and the call would fail instead of being waited for.
    server_.WaitFor("SLOW STARTED");
    std::thread unload([&] {
      if (free_all) {
        bridge().TzFreeDotnet();
      } else {
        bridge().TzDotnetUnloadDomain("SERVICE", "slow");
      }
      note("unload returned");
    });
    // Give a wrongly eager unload the time to finish first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    note("released");
    gate.unlock();
    call.join();
    unload.join();
    EXPECT_EQ(1, call_result);
    EXPECT_EQ(1, server_.Count("SLOW DONE"));
    // Expected order: "released", then "call returned", then "unload returned". That means the
    // unload returned only after the held call did.
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ("released", log[0]);
    EXPECT_EQ("call returned", log[1]);
    EXPECT_EQ("unload returned", log[2]);
    // The service is unloaded now, so a send fails with 0. The next loop iteration initialises it
    // again.
    EXPECT_EQ(0, Send("slow"));
  }
}

// The handler strips "RELAY " (six characters) to get a service name. It calls TzsCommand for that
// service on the same thread while the outer call is still running, and answers "rc:error_text".
// The relay service records that answer in "RELAYED 1:deep".
TEST_F(BridgeTest, ServerCommandsMayCallTheBridgeAgain) {
  ASSERT_EQ(1, InitService("relay", AssemblyPath("svc.dll:Tests.Relay")));
  ASSERT_EQ(1, InitService("inner", AssemblyPath("svc.dll:Tests.Run")));
  server_.SetHandler([&](const std::string& cmd, std::string* result) {
    if (cmd.rfind("RELAY ", 0) == 0) {
      // The server routes this command to another service, on the same thread.
      auto inner = NewCommand(cmd.substr(6), {{"RUN", "INNER"}});
      int rc = bridge().TzsCommand(inner.get());
      *result = std::to_string(rc) + ":" + inner->error_text;
      return true;
    }
    *result = cmd == "INNER" ? "deep" : "";
    return true;
  });
  ASSERT_EQ(1, Send("relay", {{"TO", "inner"}}));
  EXPECT_EQ(1, server_.Count("RELAYED 1:deep"));
}

}  // namespace
}  // namespace tzfake

namespace tzfake {
namespace {

// Inside a call running in domain SERVICE::relay, both unload calls refuse that domain and print
// an error. relay stays loaded, so the next send returns 1. TzFreeDotnet still unloads "other", so
// sending to it returns 0.
TEST_F(BridgeTest, ACallCannotUnloadItsOwnDomain) {
  ASSERT_EQ(1, InitService("relay", AssemblyPath("svc.dll:Tests.Relay")));
  ASSERT_EQ(1, InitService("other", AssemblyPath("svc.dll:Tests.Echo")));
  server_.SetHandler([&](const std::string& cmd, std::string* result) {
    if (cmd == "RELAY self") {
      bridge().TzDotnetUnloadDomain("SERVICE", "relay");
      bridge().TzFreeDotnet();  // unloads every other domain
    }
    *result = "done";
    return true;
  });
  StdoutCapture out;
  ASSERT_EQ(1, Send("relay", {{"TO", "self"}}));
  // Two identical lines, one from TzDotnetUnloadDomain and one from TzFreeDotnet.
  EXPECT_EQ(
      "Error UnlodDomain: SERVICE::relay is running the call that unloads it\n"
      "Error UnlodDomain: SERVICE::relay is running the call that unloads it\n",
      out.Stop());
  EXPECT_EQ(1, Send("relay", {{"TO", "again"}}));
  EXPECT_EQ(0, Send("other", {{"TEXT", "x"}}));
}

}  // namespace
}  // namespace tzfake
