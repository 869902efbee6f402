// Threads on separate requests and on one shared request: serialised commands, the fast path
// read while results change, and a request closed while another thread uses its handle.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tzc.h"

namespace {

// Returns "<failed>" unless the command succeeds; 64 bytes hold every value these tests set.
std::string Get(TzHandle h, const std::string& name) {
  char out[64];
  const std::string command = "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|" + name + "|";
  return TzCommand(h, command.c_str(), out, sizeof out, nullptr) == 1 ? out : "<failed>";
}

// Four threads each set and read back their own variable "v<t>", first on their own request and
// then on the shared one. Values t * 100000 + i are unique across threads, so any read that
// differs means commands on one request were not kept apart.
TEST(RequestConcurrency, SeparateAndSharedRequests) {
  const TzHandle shared = TzOpenRequest("");
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const TzHandle own = TzOpenRequest("");
      for (int i = 0; i < 2000; ++i) {
        const std::string value = std::to_string(t * 100000 + i);
        for (TzHandle h : {own, shared}) {
          const std::string set =
              "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|v" + std::to_string(t) + "| VALUE=|" + value + "|";
          TzCommand(h, set.c_str(), nullptr, 0, nullptr);
          if (Get(h, "v" + std::to_string(t)) != value) ++mismatches;
        }
      }
      TzCloseRequest(own);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  TzCloseRequest(shared);
}

TEST(RequestConcurrency, FastPathNeverSeesATornText) {
  const TzHandle h = TzOpenRequest("");
  // The buffer of 5000 holds either 4000-character value whole, so a mixed or cut text can only
  // come from a torn read.
  const std::string a(4000, 'a'), b(4000, 'b');
  TzCommand(h, ("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|" + a + "|").c_str(), nullptr, 0,
            nullptr);
  TzCommand(h, ("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|b| VALUE=|" + b + "|").c_str(), nullptr, 0,
            nullptr);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    int written = 0;
    for (int i = 0; i < 3000; ++i) {
      // The count pointer is passed with no buffer so that each GET still replaces the last output
      // the reader fetches.
      TzCommand(
          h,
          i % 2 ? "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|" : "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|b|",
          nullptr, 0, &written);
    }
    done = true;
  });
  std::vector<char> out(5000);
  int torn = 0;
  while (!done) {
    TzCommand(h, "TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|", out.data(), 5000, nullptr);
    const std::string text(out.data());
    // An empty text is allowed because the last output is still empty until the writer's first
    // GET.
    if (!text.empty() && text != a && text != b) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  TzCloseRequest(h);
}

// Twenty rounds vary how the close falls against the user thread's commands.
TEST(RequestConcurrency, CloseWhileAnotherThreadRunsCommands) {
  for (int round = 0; round < 20; ++round) {
    const TzHandle h = TzOpenRequest("");
    std::atomic<bool> started{false};
    std::thread user([&] {
      for (int i = 0; i < 2000; ++i) {
        started = true;
        const int rc =
            TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|x| VALUE=|1|", nullptr, 0, nullptr);
        // A failing ASSERT here only returns from the lambda; after the close each command must
        // give -1, never another code.
        if (rc == -1) break;  // closed: the handle is refused, never followed
        ASSERT_EQ(rc, 1);
      }
    });
    while (!started) std::this_thread::yield();
    TzCloseRequest(h);
    user.join();
    EXPECT_EQ(TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|x|", nullptr, 0, nullptr), -1);
  }
}

}  // namespace
