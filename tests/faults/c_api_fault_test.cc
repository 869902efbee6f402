// The entry points under allocation failure: every allocation in turn is made to fail, and a
// call may then succeed (1) or report the library's own failure (-1), but never return 0 without
// a request error to explain it. This program replaces the global allocator, so it runs alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "tzc.h"

namespace {

// The allocation that fails: counts down while armed; 0 = disarmed.
thread_local long g_fail_countdown = 0;

void* Allocate(std::size_t size) {
  if (g_fail_countdown > 0 && --g_fail_countdown == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The code of the request error, read without fault injection.
std::string ErrorCode(TzHandle h) {
  char out[64];
  int written = 0;
  if (TzCommand(h, "TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|CODE|", out, sizeof out,
                &written) != 1) {
    return "?";
  }
  return out;
}

void ResetError(TzHandle h) {
  ASSERT_EQ(TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|x| VALUE=|1|", nullptr, 0, nullptr), 1);
}

TEST(EntryPointsUnderAllocationFailure, ZeroAlwaysComesWithARequestError) {
  const TzHandle h = TzOpenRequest("");
  ASSERT_NE(h, 0);
  ASSERT_EQ(TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|v| VALUE=|h\xC3\xA9llo w\xC3\xB6rld|",
                      nullptr, 0, nullptr),
            1);
  const auto wide = static_cast<int64_t>(h);
  bool failed_once = false;
  for (long nth = 1; nth < 400; ++nth) {
    ResetError(h);
    char16_t out[8];
    char16_t name[] = u"a variable name too long to be stored inline";
    int written = -7;
    g_fail_countdown = nth;
    const int rc = nth % 2 == 0
                       ? TzCommandW(wide, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|v|", out, 8, &written)
                       : TzCommandW(wide, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|v|", name, 0,
                                    &written);
    const bool injected = g_fail_countdown == 0;
    g_fail_countdown = 0;
    if (rc == 0) {
      EXPECT_NE(ErrorCode(h), "0") << "allocation " << nth;
    }
    EXPECT_TRUE(rc == 1 || rc == 0 || rc == -1) << rc;
    if (injected) failed_once = true;
    if (!injected) break;  // every allocation of the call has had its turn
  }
  EXPECT_TRUE(failed_once);

  for (long nth = 1; nth < 400; ++nth) {
    ResetError(h);
    char out[8];
    int written = -7;
    g_fail_countdown = nth;
    const int rc = TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|v|", out, 8, &written);
    const bool injected = g_fail_countdown == 0;
    g_fail_countdown = 0;
    if (rc == 0) {
      EXPECT_NE(ErrorCode(h), "0") << "allocation " << nth;
    }
    if (!injected) break;
  }
  TzCloseRequest(h);
}

}  // namespace
