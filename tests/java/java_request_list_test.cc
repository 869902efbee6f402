// The lists of Java wrappers: handles, in-use counts, removal while a call holds a wrapper, and
// the idle expiry, on a clock the test moves.
#include <gtest/gtest.h>

#include <memory>

#include "java/java_request_list.h"

namespace {

int64_t g_now = 1000000;
int64_t FakeClock() { return g_now; }

class JavaRequestListTest : public ::testing::Test {
 protected:
  void SetUp() override { g_now = 1000000; }

  TzJavaHandle Create(int idle_time_out) {
    TzJavaHandle handle = 0;
    EXPECT_NE(list_.Create(idle_time_out, &handle), nullptr);
    EXPECT_NE(handle, 0);
    return handle;
  }
  bool Has(TzJavaHandle handle) {
    if (!list_.Acquire(handle)) return false;
    list_.Release(handle);
    return true;
  }

  TzJavaRequestList list_{&FakeClock};
};

TEST_F(JavaRequestListTest, IdleWrappersGoOnlyWhenTheNextOneIsCreated) {
  struct Case {
    const char* name;
    int idleTimeOut;
    int64_t idle;  // seconds since the last use when the next wrapper is created
    bool inUse;
    bool kept;
  };
  const Case kCases[] = {
      {"exactly the time-out", kFxIdleTimeOut, 3600, false, true},
      {"one second more", kFxIdleTimeOut, 3601, false, false},
      {"never expires", 0, 100000000, false, true},
      {"negative means never", -5, 100000000, false, true},
      {"in a call", kFxIdleTimeOut, 7200, true, true},
  };
  for (const Case& c : kCases) {
    const TzJavaHandle handle = Create(c.idleTimeOut);
    std::shared_ptr<TzcJavaInt> held;
    if (c.inUse) held = list_.Acquire(handle);
    g_now += c.idle;
    // Nothing expires without a new wrapper: an old handle is still there.
    EXPECT_EQ(list_.size(), 1u) << c.name;
    const TzJavaHandle next = Create(kFxIdleTimeOut);
    EXPECT_EQ(list_.size(), c.kept ? 2u : 1u) << c.name;
    if (held) list_.Release(handle);
    list_.Remove(handle);
    list_.Remove(next);
  }
}

TEST_F(JavaRequestListTest, EveryCallStampsTheLastUse) {
  const TzJavaHandle handle = Create(kFxIdleTimeOut);
  g_now += 3000;
  ASSERT_TRUE(Has(handle));
  g_now += 3000;  // 6000 s after creation, 3000 s after the last use
  Create(kFxIdleTimeOut);
  EXPECT_TRUE(Has(handle));
}

TEST_F(JavaRequestListTest, UnknownHandlesAreRefused) {
  const TzJavaHandle handle = Create(0);
  TzJavaRequestList other(&FakeClock);
  TzJavaHandle other_handle = 0;
  ASSERT_NE(other.Create(0, &other_handle), nullptr);
  EXPECT_NE(handle, other_handle);
  EXPECT_FALSE(Has(other_handle));  // a handle of the other list
  EXPECT_FALSE(Has(0));
  EXPECT_FALSE(Has(handle + 1000));
  list_.Remove(handle);
  EXPECT_FALSE(Has(handle));
  list_.Remove(handle);  // twice: nothing happens
  list_.Release(handle);
  EXPECT_EQ(list_.size(), 0u);
}

TEST_F(JavaRequestListTest, RemovalWaitsForTheCallInside) {
  const TzJavaHandle handle = Create(0);
  std::shared_ptr<TzcJavaInt> in_call = list_.Acquire(handle);
  ASSERT_NE(in_call, nullptr);
  EXPECT_EQ(in_call->inUse, 1);
  std::weak_ptr<TzcJavaInt> watch = in_call;
  list_.Remove(handle);
  EXPECT_FALSE(Has(handle));      // no new call gets in
  EXPECT_FALSE(watch.expired());  // but the running one keeps its wrapper
  list_.Release(handle);
  in_call.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(JavaRequestListTest, InUseCountsCallsAndNeverGoesNegative) {
  const TzJavaHandle handle = Create(kFxIdleTimeOut);
  std::shared_ptr<TzcJavaInt> wrapper = list_.Acquire(handle);
  list_.Acquire(handle);
  EXPECT_EQ(wrapper->inUse, 2);
  list_.Release(handle);
  list_.Release(handle);
  list_.Release(handle);
  EXPECT_EQ(wrapper->inUse, 0);
  EXPECT_EQ(wrapper->capacity, kJavaInitialCapacity);
  EXPECT_EQ(wrapper->idleTimeOut, kFxIdleTimeOut);
}

TEST_F(JavaRequestListTest, DeleteAllEmptiesTheList) {
  list_.DeleteAll();  // empty: nothing happens
  const TzJavaHandle a = Create(0);
  const TzJavaHandle b = Create(kFxIdleTimeOut);
  list_.DeleteAll();
  EXPECT_EQ(list_.size(), 0u);
  EXPECT_FALSE(Has(a));
  EXPECT_FALSE(Has(b));
}

}  // namespace
