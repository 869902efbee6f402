// The native methods from several threads at once: calls on one handle (with results that grow
// the buffer), handles of both classes opened, expired and closed meanwhile, and a handle closed
// while calls run on it. Run under the thread sanitizer by the concurrency tier.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "com_tamzoware_tamzo_tzcj_Int.h"
#include "fake_jni.h"
#include "tzcfx_Int.h"

namespace {

using fake_jni::FakeJvm;

TEST(JavaConcurrencyTest, CallsOnOneHandleRunOneAtATime) {
  FakeJvm jvm;
  JNIEnv* env = jvm.env();
  const jlong h = Java_com_tamzoware_tamzo_tzcj_Int__1OpenRequest(env, nullptr, jvm.String(""));
  ASSERT_NE(h, 0);
  const std::string values[] = {std::string(6000, 'a'), std::string(3000, 'b')};
  for (int t = 0; t < 2; ++t) {
    const std::string set =
        "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|v" + std::to_string(t) + "| VALUE=|" + values[t] + "|";
    ASSERT_EQ(Java_com_tamzoware_tamzo_tzcj_Int__1Command(env, nullptr, h, jvm.String(set)), 1);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const jstring get =
          jvm.String("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|v" + std::to_string(t) + "|");
      for (int i = 0; i < 300; ++i) {
        if (Java_com_tamzoware_tamzo_tzcj_Int__1Command(env, nullptr, h, get) != 1) ++failures;
        const std::string result =
            FakeJvm::Text(Java_com_tamzoware_tamzo_tzcj_Int__1GetResult(env, nullptr, h));
        if (result != values[0] && result != values[1]) ++failures;
      }
    });
  }
  // Meanwhile handles of the other class come and go, sweeping their list.
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      const jlong fx = Java_tzcfx_Int__1OpenRequest(env, nullptr, jvm.String(""));
      if (fx == 0) ++failures;
      Java_tzcfx_Int__1CloseRequest(env, nullptr, fx);
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  Java_com_tamzoware_tamzo_tzcj_Int__1CloseRequest(env, nullptr, h);
  EXPECT_FALSE(jvm.badRegion.load());
}

TEST(JavaConcurrencyTest, ClosingWhileCallsRunIsSafe) {
  FakeJvm jvm;
  JNIEnv* env = jvm.env();
  for (int round = 0; round < 20; ++round) {
    const jlong h = Java_tzcfx_Int__1OpenRequest(env, nullptr, jvm.String(""));
    ASSERT_NE(h, 0);
    std::atomic<bool> started{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t) {
      callers.emplace_back([&] {
        const jstring command = jvm.String("TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|");
        while (Java_tzcfx_Int__1Command(env, nullptr, h, command) == 1) {
          started = true;
          Java_tzcfx_Int__1GetResult(env, nullptr, h);
        }
      });
    }
    while (!started) std::this_thread::yield();
    Java_tzcfx_Int__1CloseRequest(env, nullptr, h);
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(Java_tzcfx_Int__1Command(env, nullptr, h,
                                       jvm.String("TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|")),
              0);
  }
  EXPECT_FALSE(jvm.badRegion.load());
}

}  // namespace
