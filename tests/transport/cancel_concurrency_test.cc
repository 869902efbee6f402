// TzCancel from another thread: every wait of an exchange ends soon after it (connect while the
// server refuses or never answers, the TLS handshake, a send the server does not take, the
// answer that does not come or trickles), the command fails with REQUEST 116 and DETAIL
// "cancelled", the connection it used is closed, and the next command on the request works.
// A cancel reaches only the command running when it is made, and races a close of the request
// safely.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "interrupt_fixture.h"
#include "scripted_server.h"
#include "tzc.h"

namespace {

using interrupt_test::CommandAnswer;
using interrupt_test::ConnectTo;
using interrupt_test::Request;
using interrupt_test::Scratch;
using interrupt_test::XmlAnswer;
using test_peer::ScriptedServer;
using Clock = std::chrono::steady_clock;

// Long enough that no test ends by a time limit of the library rather than by its cancel.
const std::string kPatient = "ConnectionTimeOut=|60| ReplyTimeOut=|60|";
// A cancel that does not end the command within this time has failed (a guard against a
// hang, not a measure: the library's own aim is about 100 ms).
constexpr double kGuardSeconds = 5;

enum class Wait {
  kAnswer,        // the server has the request and says nothing
  kBody,          // the answer's body trickles in, one byte at a time
  kSend,          // the server takes none of a large request
  kTlsHandshake,  // the server never answers the TLS client hello
  kRefused,       // nothing listens: the connect is retried
  kUnanswered,    // the connect itself gets no answer
};

struct Case {
  const char* name;
  Wait wait;
  bool xml;
};

// Answers every request of a connection after the first with `answer`.
void AnswerAll(test_peer::Socket fd, const std::string& answer) {
  while (!test_peer::ReadRequest(fd).empty()) {
    if (!test_peer::SendAll(fd, answer)) return;
  }
}

TEST(Cancel, EveryWaitEndsAndTheRequestStaysUsable) {
  const Case cases[] = {
      {"command, no answer", Wait::kAnswer, false},
      {"xml, no answer", Wait::kAnswer, true},
      {"command, trickling body", Wait::kBody, false},
      {"xml, trickling body", Wait::kBody, true},
      {"command, request not taken", Wait::kSend, false},
      {"command, TLS handshake", Wait::kTlsHandshake, false},
      {"command, refused connects", Wait::kRefused, false},
      {"xml, refused connects", Wait::kRefused, true},
      {"command, unanswered connect", Wait::kUnanswered, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Scratch(std::string("cancel-") + std::to_string(&c - cases));
    std::atomic<bool> waiting{false};   // the server has what it waits on
    std::atomic<bool> finished{false};  // the command returned
    std::atomic<bool> client_closed{false};
    const std::string answer = c.xml ? XmlAnswer("<fine/>") : CommandAnswer("fine");
    ScriptedServer server([&](test_peer::Socket fd, int index) {
      if (index > 0) return AnswerAll(fd, answer);
      switch (c.wait) {
        case Wait::kAnswer:
          test_peer::ReadRequest(fd);
          waiting = true;
          client_closed = interrupt_test::WaitForClose(fd, 30);
          return;
        case Wait::kBody: {
          test_peer::ReadRequest(fd);
          waiting = true;
          const std::string head = c.xml ? "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n<"
                                         : "HTTP/1.1 200 OK\r\nContent-Type: multipart/"
                                           "form-data; boundary=B\r\nContent-Length: 1000000"
                                           "\r\n\r\n--B\r\n";
          if (!test_peer::SendAll(fd, head)) return;
          for (int i = 0; i < 1500 && test_peer::SendAll(fd, "x"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          client_closed = interrupt_test::WaitForClose(fd, 30);
          return;
        }
        case Wait::kSend:
        case Wait::kTlsHandshake:
          // Reads nothing (the client hello stays unanswered, the request's bytes pile up).
          waiting = true;
          for (int i = 0; i < 3000 && !finished; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          return;
        default:
          return;
      }
    });
    test_peer::BlackHole black_hole;
    const int port = c.wait == Wait::kRefused      ? test_peer::UnusedPort()
                     : c.wait == Wait::kUnanswered ? black_hole.port()
                                                   : server.port();
    std::string more = kPatient;
    if (c.wait == Wait::kTlsHandshake) more += " Ssl=|YES|";
    Request request(ConnectTo(port, dir, more), dir);
    std::string command = c.xml ? "TZ_CMD=|LOCAL:REQUEST:XML_COMMAND|" : "TZ_CMD=|TEST:X:Y|";
    if (c.wait == Wait::kSend) {
      // More than the loopback's buffers hold on both sides.
      interrupt_test::WriteFile(dir + "/big", interrupt_test::Filler(48u << 20));
      ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|big| TYPE=|FILE| FILENAME=|" + dir +
                            "/big|"),
                1);
      command = "TZ_CMD=|SYSTEM:OBJECT:SEND| NAME=|big|";
    }
    // The server side of the connect cases is the connect itself: wait on it at once.
    if (c.wait == Wait::kRefused || c.wait == Wait::kUnanswered) waiting = true;

    int rc = -5;
    std::thread runner([&] {
      rc = request.Run(command);
      finished = true;
    });
    while (!waiting && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // What may still come before the wait (a cancel with no command running, one during the
    // build of the message) must not matter: cancel until the command has returned.
    const Clock::time_point first_cancel = Clock::now();
    while (!finished) {
      EXPECT_EQ(TzCancel(request.handle()), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runner.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - first_cancel).count();
    EXPECT_LT(seconds, kGuardSeconds);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(request.Error("CODE"), "116");
    EXPECT_EQ(request.Error("DETAIL"), "cancelled");
    EXPECT_EQ(request.Error("DESCRIPTION"), "The command has been stopped by the caller");
    EXPECT_EQ(request.Error("INFO"), "127.0.0.1:" + std::to_string(port));

    // The request is as usable as before.
    std::string text;
    EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|v| VALUE=|1|"), 1);
    EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|v|", &text), 1);
    EXPECT_EQ(text, "1");
    if (c.wait == Wait::kAnswer || c.wait == Wait::kBody || c.wait == Wait::kSend) {
      // The next exchange goes on a new connection; the one cancelled was closed.
      EXPECT_EQ(request.Exchange(c.xml, &text), 1) << request.Error("DETAIL");
      if (c.xml) {
        EXPECT_EQ(request.XmlOut(), "<fine/>");
      } else {
        EXPECT_EQ(text, "fine");
      }
      EXPECT_EQ(server.accepted(), 2);
    }
    finished = true;
    server.Stop();
    if (c.wait == Wait::kAnswer || c.wait == Wait::kBody) {
      EXPECT_TRUE(client_closed);
    }
  }
}

TEST(Cancel, ReachesOnlyTheCommandRunningWhenItIsMade) {
  const std::string dir = Scratch("not-kept");
  ScriptedServer server([](test_peer::Socket fd, int) { AnswerAll(fd, CommandAnswer("fine")); });
  Request request(ConnectTo(server.port(), dir, kPatient), dir);
  std::string text;
  // Made with no command running, a cancel does nothing, now or later.
  EXPECT_EQ(TzCancel(request.handle()), 1);
  EXPECT_EQ(TzCancel(request.handle()), 1);
  EXPECT_EQ(request.Exchange(false, &text), 1);
  EXPECT_EQ(text, "fine");
  // Nor does one made while a local command runs reach the next command.
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    while (!stop) {
      EXPECT_EQ(TzCancel(request.handle()), 1);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|v| VALUE=|1|"), 1);
  }
  stop = true;
  canceller.join();
  EXPECT_EQ(request.Exchange(false, &text), 1);
  EXPECT_EQ(text, "fine");
  EXPECT_EQ(server.accepted(), 1);  // and the connection was kept
}

TEST(Cancel, UnknownHandlesAndARaceWithTheClose) {
  EXPECT_EQ(TzCancel(0), -1);
  EXPECT_EQ(TzSetProgress(0, nullptr, nullptr), -1);
  const std::string dir = Scratch("close-race");
  std::atomic<bool> waiting{false};
  ScriptedServer server([&](test_peer::Socket fd, int) {
    test_peer::ReadRequest(fd);
    waiting = true;
    interrupt_test::WaitForClose(fd, 30);
  });
  for (int round = 0; round < 5; ++round) {
    waiting = false;
    const TzHandle handle =
        TzOpenRequest(ConnectTo(server.port(), dir, "ReplyTimeOut=|20|").c_str());
    ASSERT_NE(handle, 0);
    int rc = -5;
    std::atomic<bool> finished{false};
    std::thread runner([&] {
      rc = TzCommand(handle, "TZ_CMD=|TEST:X:Y|", nullptr, -1, nullptr);
      finished = true;
    });
    while (!waiting && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!waiting) {
      runner.join();
      FAIL() << "the command ended before it reached the server: " << rc;
    }
    std::atomic<int> last{0};
    std::atomic<int> cancels{0};
    std::thread canceller([&] {
      // Cancels through the request list until the handle is gone.
      while ((last = TzCancel(handle)) == 1) {
        ++cancels;
        std::this_thread::yield();
      }
    });
    // Closed while the command waits and cancels keep coming: the request goes when the
    // command, ended by one of them, lets it go.
    while (cancels == 0) std::this_thread::yield();
    TzCloseRequest(handle);
    canceller.join();
    runner.join();
    EXPECT_EQ(last, -1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(TzCancel(handle), -1);
    EXPECT_EQ(TzSetProgress(handle, nullptr, nullptr), -1);
  }
}

}  // namespace
