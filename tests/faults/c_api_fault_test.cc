// The entry points under allocation failure: every allocation in turn is made to fail, and a
// call may then succeed (1) or report the library's own failure (-1), but never return 0 without
// a request error to explain it; and a server's text result read back without memory. This
// program replaces the global allocator, so it runs alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "core/request.h"
#include "core/server_command.h"
#include "exchange/command_exchange.h"
#include "scratch_dir.h"
#include "scripted_server.h"
#include "transport/http_protocol.h"
#include "tzc.h"

namespace {

// The allocation that fails: counts down while armed; 0 = disarmed.
thread_local long g_fail_countdown = 0;
// Every allocation of at least this many bytes fails while it is not 0.
thread_local std::size_t g_fail_from_size = 0;

void* Allocate(std::size_t size) {
  if (g_fail_countdown > 0 && --g_fail_countdown == 0) throw std::bad_alloc();
  if (g_fail_from_size != 0 && size >= g_fail_from_size) throw std::bad_alloc();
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

std::string Detail(TzHandle h) {
  char out[256];
  int written = 0;
  TzCommand(h, "TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|DETAIL|", out, sizeof out,
            &written);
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
    const int rc =
        nth % 2 == 0 ? TzCommandW(wide, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|v|", out, 8, &written)
                     : TzCommandW(wide, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|v|", name, 0, &written);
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

// A server on 127.0.0.1 (port 0) that answers every request of the command exchange with the
// text result "<TOKEN>" of its one command. Its threads allocate freely: the failing allocation
// is armed per thread.
void EchoTokens(int fd, int) {
  for (;;) {
    const std::string request = test_peer::ReadRequest(fd, 15);
    if (request.empty()) return;
    const size_t t = request.find("\r\nTOKEN: ") + 9;
    const std::string token = request.substr(t, request.find("\r\n", t) - t);
    const std::string body =
        "--B\r\nTZ_SESSION_ID: s\r\n\r\n--B\r\nTZ_SERVICE: TEST\r\n"
        "Content-Length: " +
        std::to_string(token.size() + 1) + "\r\n\r\n" + token + "#\r\n--B--\r\n";
    if (!test_peer::SendAll(fd,
                            "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; "
                            "boundary=B\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body)) {
      return;
    }
  }
}

// Every allocation of a server command in turn fails: the command may fail, but the request
// stays usable, and the next command on it gets its own answer (never a part of the failed one).
TEST(ExchangeUnderAllocationFailure, TheRequestStaysUsableAndInStep) {
  test_peer::ScriptedServer server(EchoTokens);
  const std::string connect = "Server=|127.0.0.1:" + std::to_string(server.port()) +
                              "| User=|u| Password=|p| ReplyTimeOut=|5|";
  const TzHandle h = TzOpenRequest(connect.c_str());
  ASSERT_NE(h, 0);
  // Only the call itself runs with the failing allocation armed.
  bool injected = false;
  const auto run = [&](const std::string& token, std::string& text, long nth = 0) {
    char out[64] = {};
    int written = 0;
    const std::string command = "TZ_CMD=|TEST:CMD:ECHO| TOKEN=|" + token + "|";
    g_fail_countdown = nth;
    const int rc = TzCommand(h, command.c_str(), out, sizeof out, &written);
    injected = nth > 0 && g_fail_countdown == 0;
    g_fail_countdown = 0;
    text = out;
    return rc;
  };
  bool failed_once = false;
  std::string text;
  for (long nth = 1; nth < 20000; ++nth) {
    const std::string token = "a" + std::to_string(nth);
    const int rc = run(token, text, nth);
    const bool failed_here = injected;
    if (rc == 1) {
      EXPECT_EQ(text, token) << "allocation " << nth;
    }
    const std::string next = "b" + std::to_string(nth);
    ASSERT_EQ(run(next, text), 1) << "after allocation " << nth << " failed: error " << ErrorCode(h)
                                  << " " << Detail(h);
    ASSERT_EQ(text, next) << "after allocation " << nth << " failed";
    if (failed_here) failed_once = true;
    if (!failed_here) break;
  }
  EXPECT_TRUE(failed_once);
  TzCloseRequest(h);
}

// A large text result goes to a temporary file and is read back into memory. When that fails
// (no memory for it, the file gone) the command fails with REQUEST 104 and says why in the
// detail, never succeeding with an empty text, and nothing is delivered.
TEST(ExchangeUnderAllocationFailure, TextResultThatCannotBeReadBackFails) {
  namespace fs = std::filesystem;
  const tztest::ScratchDir scratch("fault");
  const fs::path& dir = scratch.path();
  const std::string body_file = (dir / "body").string();
  {
    std::ofstream body(body_file, std::ios::binary);
    body << std::string(200000, 'x') << '\0';
  }
  struct Case {
    const char* name;
    std::string body_file;
    std::size_t fail_from_size;
  } cases[] = {
      {"no memory for it", body_file, 100000},
      {"its file gone", (dir / "gone").string(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TzRequest request;
    request.ReadConnectString("Server=|127.0.0.1:1|");
    auto command = std::make_unique<TzServerCommand>();
    command->Parse("TZ_CMD=|SHOP:ORDERS:LIST|", nullptr);
    command->DeriveTriple();
    request.commandBuffer().push_back(std::move(command));
    request.variables.SetOne("TZ_RESULT", "before");

    TzHttpProtocol reply;
    reply.AddPart()->firstLine = "HTTP/1.1 200 OK";
    reply.AddPart()->headers["TZ_SESSION_ID"] = "5";
    TzData* text = reply.AddPart();
    text->headers["TZ_SERVICE"] = "SHOP";
    text->bodyFile = c.body_file;
    text->ownsBodyFile = false;

    char out[64] = "junk";
    int written = 9;
    TzLock lock(request.mutex);
    g_fail_from_size = c.fail_from_size;
    const bool applied = ApplyCommandReply(request, reply, TzOutput{out, sizeof out, &written});
    g_fail_from_size = 0;
    EXPECT_FALSE(applied);
    EXPECT_EQ(request.error.className, "REQUEST");
    EXPECT_EQ(request.error.code, 104);
    EXPECT_NE(request.error.detail.find("cannot be read back"), std::string::npos)
        << request.error.detail;
    EXPECT_EQ(written, 9) << "nothing was delivered";
    EXPECT_STREQ(out, "junk");
    EXPECT_EQ(request.variables.Get("TZ_RESULT"), "before");
  }
}

}  // namespace
