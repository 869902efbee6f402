// TzSocket against scripted peers on loopback: connect and its refusal retry, reads, writes in
// blocks, waits, the reply limit and the socket log with credentials masked.
#include "transport/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "scratch_dir.h"
#include "scripted_server.h"
#include "test_files.h"

namespace {

using test_peer::ScriptedServer;
using Clock = std::chrono::steady_clock;

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// The socket log is a text file: read back as text, its line ends are "\n" on every system.
std::string ReadLog(const std::string& path) {
  std::string text;
  TzFilePtr file(OpenFileShared(path, "rt"));
  if (file == nullptr) return text;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) text.append(block, n);
  return text;
}

std::string TempLog() {
  auto name = MakeTempFileName("", "log", "socketlog", "");
  return name.value_or("");
}

TEST(Socket, RefusedConnectRetriesUntilTheLimit) {
  const int port = test_peer::UnusedPort();
  TzSocket s;
  const auto start = Clock::now();
  EXPECT_FALSE(s.Connect("127.0.0.1", port, 1));
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));  // kept retrying every 20 ms
  EXPECT_FALSE(s.connected());
  EXPECT_NE(s.lastError.find("refused"), std::string::npos);
}

TEST(Socket, RefusalRetryReachesAServerThatStartsLate) {
  // The port is free at first; a server takes it while the client is still retrying.
  const int port = test_peer::UnusedPort();
  std::thread late([port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const test_peer::Socket fd = test_peer::NewSocket();
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    const test_peer::Socket c = test_peer::Accept(fd);
    test_peer::SendAll(c, "hi");
    test_peer::CloseSocket(c);
    test_peer::CloseSocket(fd);
  });
  TzSocket s;
  EXPECT_TRUE(s.Connect("127.0.0.1", port, 5)) << s.lastError;
  char buffer[8];
  int got = 0;
  EXPECT_EQ(s.Read(buffer, 8, false, got), TzStatus::kOk);
  EXPECT_EQ(got, 2);
  late.join();
}

TEST(Socket, UnknownHostFailsAtOnce) {
  TzSocket s;
  const auto start = Clock::now();
  EXPECT_FALSE(s.Connect("no-such-host.invalid", 80, 5));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(s.Connect(nullptr, 80, 5));
}

TEST(Socket, ArgumentsAndStates) {
  TzSocket s;
  char buffer[4];
  int got = -1;
  EXPECT_EQ(s.Read(buffer, 4, false, got), TzStatus::kNotConnected);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(s.Write("x", 1), TzStatus::kNotConnected);
  EXPECT_EQ(s.WaitReadable(0, 1), TzStatus::kNotConnected);
  EXPECT_EQ(s.WaitWritable(), TzStatus::kNotConnected);
  EXPECT_EQ(s.last.status, TzStatus::kNotConnected);
  s.Close();
  s.Close();  // idempotent

  ScriptedServer server([](test_peer::Socket fd, int) { test_peer::ReadRequest(fd, 2); });
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5));
  EXPECT_EQ(s.Read(nullptr, 4, false, got), TzStatus::kBadArgument);
  EXPECT_EQ(s.Write(nullptr, 4), TzStatus::kBadArgument);
  EXPECT_EQ(s.Read(buffer, 0, false, got), TzStatus::kOk);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(s.Write("x", 0), TzStatus::kOk);
  EXPECT_EQ(s.WaitWritable(), TzStatus::kOk);
  EXPECT_EQ(s.WaitReadable(0, 1000), TzStatus::kNothingYet);  // nothing sent yet
}

TEST(Socket, FullReadReturnsWhatCameBeforeTheClose) {
  ScriptedServer server([](test_peer::Socket fd, int) { test_peer::SendAll(fd, "0123456789"); });
  TzSocket s;
  s.logFile = TempLog();
  ASSERT_TRUE(s.Connect("localhost", server.port(), 5));
  char buffer[100];
  int got = 0;
  EXPECT_EQ(s.Read(buffer, 100, false, got), TzStatus::kOk);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  s.Close();
  const std::string log = ReadLog(s.logFile);
  EXPECT_NE(log.find("->***READ Numbytes = 10\n0123456789"), std::string::npos) << log;
  EXPECT_NE(log.find("\n->*** Read nothing received (socket closed by peer)"), std::string::npos);
  RemoveFile(s.logFile);
}

TEST(Socket, PartialReadReturnsAfterOneReceive) {
  ScriptedServer server([](test_peer::Socket fd, int) {
    test_peer::SendAll(fd, "abc");
    test_peer::ReadRequest(fd, 2);
  });
  TzSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5));
  char buffer[100];
  EXPECT_EQ(s.WaitReadable(5, 0), TzStatus::kOk);
  int got = 0;
  EXPECT_EQ(s.Read(buffer, 100, true, got), TzStatus::kOk);
  EXPECT_EQ(got, 3);
}

TEST(Socket, WriteGoesOutInBlocksAndTheLogShowsEach) {
  std::string received;
  ScriptedServer server([&](test_peer::Socket fd, int) {
    char c[65536];
    ptrdiff_t n;
    while ((n = test_peer::Receive(fd, c, sizeof c)) > 0)
      received.append(c, static_cast<size_t>(n));
  });
  TzSocket s;
  s.logFile = TempLog();
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5));
  std::string data(40000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(s.Write(data.data(), static_cast<int>(data.size())), TzStatus::kOk);
  s.Close();
  server.Stop();
  EXPECT_EQ(received, data);
  const std::string log = ReadLog(s.logFile);
  EXPECT_EQ(CountOf(log, "->***WRITE Numbytes = 16384\n"), 2) << log.substr(0, 200);
  EXPECT_EQ(CountOf(log, "->***WRITE Numbytes = 7232\n"), 1);
  RemoveFile(s.logFile);
}

// A file body from where its stream stands, exactly the bytes asked for, every way it can go:
// straight from the file's pages, in pieces read from the file (the default to a peer on this
// machine), and in write blocks that a log shows. A file shorter than asked fails without
// blaming the socket.
TEST(Socket, WriteFileSendsTheCountedBytesFromTheStreamPosition) {
  tztest::ScratchDir dir;
  std::string data(100 + (3u << 20) + 40000 + 500, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  ASSERT_TRUE(tztest::WriteFile(dir / "body", data));
  const uint64_t counted = data.size() - 100 - 500;
  enum class Way { kFilePages, kPieces, kLogged };
  for (const Way way : {Way::kFilePages, Way::kPieces, Way::kLogged}) {
    SCOPED_TRACE(static_cast<int>(way));
    std::string received;
    std::atomic<bool> all_read{false};
    ScriptedServer server([&](test_peer::Socket fd, int) {
      char c[65536];
      ptrdiff_t n;
      while ((n = test_peer::Receive(fd, c, sizeof c)) > 0) {
        received.append(c, static_cast<size_t>(n));
      }
      all_read = true;
    });
    TzSocket s;
    if (way == Way::kLogged) s.logFile = dir / "socket.log";
    s.sendFileToThisMachine = way == Way::kFilePages;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5));
    TzFilePtr file(OpenFileShared(dir / "body", "rb"));
    ASSERT_NE(file, nullptr);
    char skipped[100];
    ASSERT_EQ(std::fread(skipped, 1, sizeof skipped, file.get()), sizeof skipped);
    EXPECT_EQ(s.WriteFile(file.get(), counted), TzStatus::kOk) << s.lastError;
    EXPECT_EQ(static_cast<uint64_t>(std::ftell(file.get())), 100 + counted);
    // Asked for more than is left: what there is goes, then the failure.
    EXPECT_EQ(s.WriteFile(file.get(), 501), TzStatus::kNoMemory);
    EXPECT_EQ(s.last.status, TzStatus::kOk);
    s.Close();
    // What is still on its way is read before the server stops.
    for (int i = 0; i < 1000 && !all_read; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.Stop();
    EXPECT_EQ(received.size(), data.size() - 100);
    EXPECT_TRUE(received == data.substr(100));
    if (way == Way::kLogged) {
      const std::string log = ReadLog(s.logFile);
      EXPECT_EQ(CountOf(log, "->***WRITE Numbytes = 16384\n"), 194) << log.substr(0, 200);
      EXPECT_EQ(CountOf(log, "->***WRITE Numbytes = 7232\n"), 1);
      EXPECT_EQ(CountOf(log, "->***WRITE Numbytes = 500\n"), 1);
      RemoveFile(s.logFile);
    }
  }
}

// A peer that takes no more bytes ends a file body's send at the reply limit, whichever way
// the body goes.
TEST(Socket, WriteFileToAPeerThatTakesNothingTimesOut) {
  tztest::ScratchDir dir;
  constexpr uint64_t kSize = 16u << 20;
  ASSERT_TRUE(tztest::WriteFile(dir / "body", std::string(kSize, 'b')));
  for (const bool file_pages : {true, false}) {
    SCOPED_TRACE(file_pages ? "from the file's pages" : "in pieces");
    // The peer reads nothing until the client has gone.
    std::atomic<bool> gone{false};
    ScriptedServer server(
        [&gone](test_peer::Socket, int) {
          for (int i = 0; i < 1000 && !gone; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        },
        64 << 10);
    TzSocket s;
    s.replyTimeOut = 1;
    s.sendFileToThisMachine = file_pages;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5));
    TzFilePtr file(OpenFileShared(dir / "body", "rb"));
    ASSERT_NE(file, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(s.WriteFile(file.get(), kSize), TzStatus::kTimedOut);
    EXPECT_EQ(s.last.number, socket_error::kTimedOut);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    s.Close();
    gone = true;
  }
}

TEST(Socket, NoLogFileWritesNothing) {
  ScriptedServer server([](test_peer::Socket fd, int) { test_peer::SendAll(fd, "x"); });
  TzSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5));
  s.LogBytes("text", -1);
  EXPECT_EQ(s.logStream, nullptr);
}

TEST(Socket, LogMasksCredentialsButTheServerGetsThem) {
  const std::string message =
      "POST /TZS?Tamzo&TZ_USER=bob&TZ_PASSWORD=s3cret&TZ_NEW_PASSWORD=n3w HTTP/1.1\r\n"
      "Authorization: Basic YWxpY2U6YWxpY2UtcHc=\r\n"
      "proxy-authorization: Digest username=\"a\"\r\n"
      "Host: x\r\n"
      "Tz_Password: pw1\r\n"
      "Content-Length: 0\r\n\r\n";
  std::string received;
  ScriptedServer server([&](test_peer::Socket fd, int) { received = test_peer::ReadRequest(fd); });
  TzSocket s;
  s.logFile = TempLog();
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5));
  ASSERT_EQ(s.Write(message.data(), static_cast<int>(message.size())), TzStatus::kOk);
  server.Stop();
  EXPECT_EQ(received, message);
  s.Close();
  const std::string log = ReadLog(s.logFile);
  for (const char* secret : {"s3cret", "n3w", "YWxpY2U6YWxpY2UtcHc=", "username", "pw1"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(log.find("&TZ_PASSWORD=******&"), std::string::npos) << log;
  // The length of a value stays visible, the value does not.
  EXPECT_NE(log.find("Authorization: " + std::string(26, '*') + "\r\n"), std::string::npos);
  EXPECT_NE(log.find("TZ_USER=bob"), std::string::npos);
  EXPECT_NE(log.find("Host: x"), std::string::npos);
  RemoveFile(s.logFile);
  EXPECT_EQ(MaskCredentials("a", 1), "a");
}

TEST(Socket, ReplyLimitEndsAWaitForASilentPeer) {
  ScriptedServer server([](test_peer::Socket fd, int) { test_peer::ReadRequest(fd, 4); });
  TzSocket s;
  s.replyTimeOut = 1;
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5));
  char buffer[16];
  const auto start = Clock::now();
  int got = 0;
  EXPECT_EQ(s.Read(buffer, 16, false, got), TzStatus::kTimedOut);
  EXPECT_EQ(s.last.number, socket_error::kTimedOut);
  EXPECT_EQ(s.WaitReadable(0, 0), TzStatus::kTimedOut);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
}

TEST(Socket, WriteToAClosedPeerFailsWithoutSignal) {
  ScriptedServer server([](test_peer::Socket, int) {});
  TzSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5));
  server.Stop();
  std::string data(1 << 20, 'x');
  TzStatus rc = TzStatus::kOk;
  for (int i = 0; i < 20 && rc == TzStatus::kOk; ++i) {
    rc = s.Write(data.data(), static_cast<int>(data.size()));
  }
  EXPECT_EQ(rc, TzStatus::kIoError);
  EXPECT_EQ(s.last.number, socket_error::kConnectionReset);
}

// Every way a connect fails says why in words, in lastError and in the socket log.
TEST(SocketConnect, FailuresSayWhy) {
  test_peer::BlackHole hole;
  struct Case {
    const char* name;
    std::string host;
    int port;
    int limit;
    std::string reason;  // lastError starts with this
    TzStatus status;
    int number;
  };
  const Case cases[] = {
      {"refused", "127.0.0.1", test_peer::UnusedPort(), 1, "connection refused", TzStatus::kIoError,
       socket_error::kConnectionRefused},
      {"unresolvable", "no-such-host.invalid", 80, 5, "cannot resolve no-such-host.invalid",
       TzStatus::kIoError, 11001},
      {"never answered", "127.0.0.1", hole.port(), 1, "connect timed out after 1 s",
       TzStatus::kTimedOut, socket_error::kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TzSocket s;
    s.logFile = TempLog();
    const auto start = Clock::now();
    EXPECT_FALSE(s.Connect(c.host.c_str(), c.port, c.limit));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(c.limit + 10));  // a guard, not a measure
    EXPECT_FALSE(s.connected());
    EXPECT_EQ(s.lastError.rfind(c.reason, 0), 0u) << s.lastError;
    EXPECT_EQ(s.last.status, c.status);
    EXPECT_EQ(s.last.number, c.number);
    const std::string log = ReadLog(s.logFile);
    EXPECT_NE(
        log.find("->***ERROR Connect " + c.host + ":" + std::to_string(c.port) + " " + s.lastError),
        std::string::npos)
        << log;
    RemoveFile(s.logFile);
  }
}

// A failed receive says why in words.
TEST(SocketRead, ResetSaysWhy) {
  // The peer closes with unread data, which makes the kernel send RST.
  ScriptedServer resetting([](test_peer::Socket fd, int) {
    char c[16];
    pollfd p{fd, POLLIN, 0};
    test_peer::Poll(&p, 1, 5000);
    test_peer::Receive(fd, c, 1);  // leaves the rest unread
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  });
  TzSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", resetting.port(), 5));
  ASSERT_EQ(s.Write("hello", 5), TzStatus::kOk);
  char buffer[16];
  int got = 0;
  EXPECT_EQ(s.Read(buffer, 16, false, got), TzStatus::kIoError);
  EXPECT_EQ(s.last.status, TzStatus::kIoError);
  EXPECT_EQ(s.last.number, socket_error::kConnectionReset);
  EXPECT_EQ(s.lastError, "receive failed: connection reset by the peer");
}

TEST(SocketRead, TimeOutSaysWhy) {
  ScriptedServer silent([](test_peer::Socket fd, int) { test_peer::ReadRequest(fd, 4); });
  TzSocket s;
  s.replyTimeOut = 1;
  ASSERT_TRUE(s.Connect("127.0.0.1", silent.port(), 5));
  char buffer[16];
  int got = 0;
  EXPECT_EQ(s.Read(buffer, 16, false, got), TzStatus::kTimedOut);
  EXPECT_EQ(s.last.status, TzStatus::kTimedOut);
  EXPECT_EQ(s.last.number, socket_error::kTimedOut);
  EXPECT_EQ(s.lastError, "receive timed out: nothing within ReplyTimeOut (1 s)");
}

}  // namespace
