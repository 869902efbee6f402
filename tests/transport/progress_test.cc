// The progress function of a request (TzSetProgress): called during every exchange with the
// server, uploads and downloads in the command exchange and the XML mode, with bytes that never
// go back, at most every 100 ms and once at the end with done == total; a non-zero return
// stops the exchange with REQUEST 116 "aborted by the caller" and the connection is not used
// again; it cannot run commands on its own request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interrupt_fixture.h"
#include "scripted_server.h"
#include "tzc.h"

namespace {

using interrupt_test::CommandAnswer;
using interrupt_test::ConnectTo;
using interrupt_test::Filler;
using interrupt_test::Request;
using interrupt_test::Scratch;
using interrupt_test::XmlAnswer;
using test_peer::ScriptedServer;
using Clock = std::chrono::steady_clock;

// Twice the largest send buffer Linux gives a socket by default (tcp_wmem: 4 MiB), so that an
// upload cannot vanish into the kernel's buffers before the first report.
constexpr size_t kPayload = 8u << 20;
// The scripted server moves bytes in pieces with pauses, so that a transfer takes most of a
// second on the loopback and the progress function has time to be called.
constexpr size_t kPiece = 64 * 1024;
constexpr int kPauseMs = 10;

struct Call {
  int64_t done;
  int64_t total;
  Clock::time_point at;
};

// What the progress function saw, and what it answers.
struct Watcher {
  std::vector<Call> calls;
  int64_t stopAfter = -1;  // answer non-zero once done passes this (-1: never)
  TzHandle nested = 0;     // when set: run a command on this request from inside the function
  int nestedResult = -5;

  static int Function(void* user, int64_t done, int64_t total) {
    auto* self = static_cast<Watcher*>(user);
    self->calls.push_back({done, total, Clock::now()});
    if (self->nested != 0 && self->nestedResult == -5) {
      self->nestedResult = TzCommand(self->nested, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|n| VALUE=|1|",
                                     nullptr, -1, nullptr);
    }
    return self->stopAfter >= 0 && done > self->stopAfter ? 1 : 0;
  }
};

// Answers the first request of every connection the way `first` says, then all others with
// `answer`.
ScriptedServer::Script Serve(std::function<void(test_peer::Socket fd)> first, std::string answer) {
  return [first = std::move(first), answer = std::move(answer)](test_peer::Socket fd, int index) {
    if (index == 0) {
      first(fd);
    } else if (!test_peer::ReadRequest(fd).empty()) {
      test_peer::SendAll(fd, answer);
    }
    while (!test_peer::ReadRequest(fd).empty() && test_peer::SendAll(fd, answer)) {
    }
  };
}

struct Transfer {
  const char* name;
  bool xml;
  bool upload;
};

const Transfer kTransfers[] = {
    {"command upload", false, true},
    {"command download", false, false},
    {"xml upload", true, true},
    {"xml download", true, false},
};

// A request set up for one transfer against a server that takes the upload or gives the
// download slowly (on its first connection; later ones answer at once with a small answer).
struct TransferSetup {
  std::string dir;
  std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<Request> request;
  std::string command;
};

TransferSetup Prepare(const Transfer& t, const std::string& name) {
  TransferSetup s;
  s.dir = Scratch(name);
  const std::string small =
      t.xml ? XmlAnswer("<ok/>") : CommandAnswer("ok", t.upload ? "SYSTEM" : "TEST");
  const std::string big =
      t.xml ? XmlAnswer("<" + Filler(kPayload) + "/>") : CommandAnswer(Filler(kPayload));
  s.server = std::make_unique<ScriptedServer>(
      Serve(
          [t, small, big](test_peer::Socket fd) {
            if (t.upload) {
              if (interrupt_test::ReadRequestSlowly(fd, kPiece, kPauseMs).empty()) return;
              test_peer::SendAll(fd, small);
            } else {
              if (test_peer::ReadRequest(fd).empty()) return;
              interrupt_test::SendSlowly(fd, big, kPiece, kPauseMs);
            }
          },
          small),
      // Loopback buffers could otherwise take the whole upload before the first report.
      static_cast<int>(kPiece));
  s.request =
      std::make_unique<Request>(ConnectTo(s.server->port(), s.dir, "ReplyTimeOut=|60|"), s.dir);
  s.command = t.xml ? "TZ_CMD=|LOCAL:REQUEST:XML_COMMAND|" : "TZ_CMD=|TEST:X:Y|";
  if (t.upload) {
    interrupt_test::WriteFile(s.dir + "/up",
                              t.xml ? "<" + Filler(kPayload) + "/>" : Filler(kPayload));
    const std::string object = t.xml ? "XMLIN" : "up";
    s.request->Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|" + object + "|");
    EXPECT_EQ(s.request->Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|" + object +
                             "| TYPE=|FILE| FILENAME=|" + s.dir + "/up|"),
              1);
    if (!t.xml) s.command = "TZ_CMD=|SYSTEM:OBJECT:SEND| NAME=|up|";
  }
  return s;
}

TEST(Progress, UploadsAndDownloadsAreReportedToTheirEnd) {
  for (const Transfer& t : kTransfers) {
    SCOPED_TRACE(t.name);
    TransferSetup s = Prepare(t, std::string("report-") + std::to_string(&t - kTransfers));
    Watcher watcher;
    ASSERT_EQ(TzSetProgress(s.request->handle(), Watcher::Function, &watcher), 1);
    ASSERT_EQ(s.request->Run(s.command), 1) << s.request->Error("DETAIL");
    const std::vector<Call>& calls = watcher.calls;
    ASSERT_GE(calls.size(), 3U);
    for (size_t i = 1; i < calls.size(); ++i) {
      EXPECT_GE(calls[i].done, calls[i - 1].done) << "call " << i;
      // At most every 100 ms, but for the last call (the library's clock is read before ours,
      // so ours may be a little late on the earlier call, never early).
      if (i + 1 < calls.size()) {
        EXPECT_GE(calls[i].at - calls[i - 1].at, std::chrono::milliseconds(95)) << "call " << i;
      }
    }
    bool payload_total_seen = false;
    for (const Call& call : calls) {
      if (call.total >= 0) {
        EXPECT_LE(call.done, call.total);
      }
      // While the payload moves, its size is part of a known total.
      if (call.done < static_cast<int64_t>(kPayload) &&
          call.total >= static_cast<int64_t>(kPayload)) {
        payload_total_seen = true;
      }
    }
    EXPECT_TRUE(payload_total_seen);
    EXPECT_EQ(calls.back().done, calls.back().total);
    EXPECT_GT(calls.back().done, static_cast<int64_t>(kPayload));
    if (t.xml && !t.upload) {
      EXPECT_EQ(s.request->XmlOut().size(), kPayload + 3);
    }

    // Removed, it is called no more.
    ASSERT_EQ(TzSetProgress(s.request->handle(), nullptr, &watcher), 1);
    watcher.calls.clear();
    EXPECT_EQ(s.request->Run(s.command), 1) << s.request->Error("DETAIL");
    EXPECT_TRUE(watcher.calls.empty());
    EXPECT_EQ(s.server->accepted(), 1);  // both on the one kept connection
  }
}

TEST(Progress, ANonZeroAnswerStopsTheExchangeAndItsConnection) {
  for (const Transfer& t : kTransfers) {
    SCOPED_TRACE(t.name);
    TransferSetup s = Prepare(t, std::string("abort-") + std::to_string(&t - kTransfers));
    Watcher watcher;
    watcher.stopAfter = 1 << 20;
    ASSERT_EQ(TzSetProgress(s.request->handle(), Watcher::Function, &watcher), 1);
    EXPECT_EQ(s.request->Run(s.command), 0);
    EXPECT_EQ(s.request->Error("CODE"), "116");
    EXPECT_EQ(s.request->Error("DETAIL"), "aborted by the caller");
    // Not called again once it said stop.
    ASSERT_FALSE(watcher.calls.empty());
    EXPECT_GT(watcher.calls.back().done, int64_t{1} << 20);
    EXPECT_EQ(std::count_if(watcher.calls.begin(), watcher.calls.end(),
                            [](const Call& c) { return c.done > (int64_t{1} << 20); }),
              1);

    // The next command goes on a new connection and finishes.
    watcher.stopAfter = -1;
    watcher.calls.clear();
    EXPECT_EQ(s.request->Run(s.command), 1) << s.request->Error("DETAIL");
    EXPECT_EQ(s.server->accepted(), 2);
    ASSERT_FALSE(watcher.calls.empty());
    EXPECT_EQ(watcher.calls.back().done, watcher.calls.back().total);
  }
}

TEST(Progress, CalledWhileOnlyWaitingSoItCanStopAConnectThatIsRefused) {
  const std::string dir = Scratch("refused");
  Request request(ConnectTo(test_peer::UnusedPort(), dir, "ConnectionTimeOut=|60|"), dir);
  // Nothing moves while the connect is retried, yet the function is called (and stops it by
  // its answer on the second call).
  struct Twice {
    int calls = 0;
    static int Function(void* user, int64_t done, int64_t total) {
      auto* self = static_cast<Twice*>(user);
      EXPECT_EQ(done, 0);
      EXPECT_EQ(total, -1);
      return ++self->calls >= 2 ? 1 : 0;
    }
  } twice;
  ASSERT_EQ(TzSetProgress(request.handle(), Twice::Function, &twice), 1);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(request.Exchange(false), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));  // a guard: the limit is 60 s
  EXPECT_EQ(twice.calls, 2);
  EXPECT_EQ(request.Error("CODE"), "116");
  EXPECT_EQ(request.Error("DETAIL"), "aborted by the caller");
}

TEST(Progress, TheFunctionCannotRunCommandsOnItsRequest) {
  const Transfer download = kTransfers[1];
  TransferSetup s = Prepare(download, "nested");
  Watcher watcher;
  watcher.nested = s.request->handle();
  ASSERT_EQ(TzSetProgress(s.request->handle(), Watcher::Function, &watcher), 1);
  std::string text;
  EXPECT_EQ(s.request->Run(s.command, &text), 1) << s.request->Error("DETAIL");
  EXPECT_EQ(watcher.nestedResult, 0);
  EXPECT_EQ(text.size(), 4095U);  // the exchange went on undisturbed
  EXPECT_EQ(s.request->Run("TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|n|", &text), 1);
  EXPECT_EQ(text, "NO");
}

}  // namespace
