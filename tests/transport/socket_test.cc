// TzSocket against scripted peers on loopback: connect and its refusal retry, reads, writes in
// blocks, waits, the reply limit and the socket log with credentials masked.
#include "transport/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <climits>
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
#include "transport/socket_os.h"

namespace {

using test_peer::ScriptedServer;
using tztest::ReadFile;
using Clock = std::chrono::steady_clock;

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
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
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    const int c = accept(fd, nullptr, nullptr);
    test_peer::SendAll(c, "hi");
    close(c);
    close(fd);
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

  ScriptedServer server([](int fd, int) { test_peer::ReadRequest(fd, 2); });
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
  ScriptedServer server([](int fd, int) { test_peer::SendAll(fd, "0123456789"); });
  TzSocket s;
  s.logFile = TempLog();
  ASSERT_TRUE(s.Connect("localhost", server.port(), 5));
  char buffer[100];
  int got = 0;
  EXPECT_EQ(s.Read(buffer, 100, false, got), TzStatus::kOk);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  s.Close();
  const std::string log = ReadFile(s.logFile);
  EXPECT_NE(log.find("->***READ Numbytes = 10\n0123456789"), std::string::npos) << log;
  EXPECT_NE(log.find("\n->*** Read nothing received (socket closed by peer)"), std::string::npos);
  RemoveFile(s.logFile);
}

TEST(Socket, PartialReadReturnsAfterOneReceive) {
  ScriptedServer server([](int fd, int) {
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
  ScriptedServer server([&](int fd, int) {
    char c[65536];
    ssize_t n;
    while ((n = recv(fd, c, sizeof c, 0)) > 0) received.append(c, static_cast<size_t>(n));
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
  const std::string log = ReadFile(s.logFile);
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
    ScriptedServer server([&](int fd, int) {
      char c[65536];
      ssize_t n;
      while ((n = recv(fd, c, sizeof c, 0)) > 0) received.append(c, static_cast<size_t>(n));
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
      const std::string log = ReadFile(s.logFile);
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
    ScriptedServer server(
        [](int fd, int) {
          pollfd p{fd, POLLRDHUP, 0};
          poll(&p, 1, 10000);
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
  }
}

// Which peers are this machine: a loopback address, or the address of the connection's own
// end; IPv4 and IPv4 within IPv6 alike.
TEST(Socket, PeersOnThisMachine) {
  const auto v4 = [](const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text, &a.sin_addr), 1) << text;
    socket_os::Endpoint e;
    std::memcpy(e.address, &a, sizeof a);
    e.size = sizeof a;
    e.family = AF_INET;
    return e;
  };
  const auto v6 = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
    socket_os::Endpoint e;
    std::memcpy(e.address, &a, sizeof a);
    e.size = sizeof a;
    e.family = AF_INET6;
    return e;
  };
  struct Case {
    socket_os::Endpoint local, peer;
    bool same;
  };
  const Case cases[] = {
      {v4("127.0.0.1"), v4("127.0.0.1"), true},
      {v4("127.0.0.1"), v4("127.0.0.2"), true},
      {v4("10.1.2.3"), v4("10.1.2.3"), true},
      {v4("10.1.2.3"), v4("10.1.2.4"), false},
      {v4("10.1.2.3"), v4("128.0.0.1"), false},
      {v6("::1"), v6("::1"), true},
      {v6("fd00::5"), v6("fd00::5"), true},
      {v6("fd00::5"), v6("fd00::6"), false},
      {v6("::ffff:10.1.2.3"), v4("10.1.2.3"), true},
      {v6("::ffff:10.1.2.3"), v6("::ffff:127.0.0.1"), true},
      {v6("fd00::5"), v6("::ffff:10.1.2.4"), false},
      {v6("::2"), v6("::ffff:0.0.0.1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(socket_os::SameMachine(c.local, c.peer), c.same);
  }
  socket_os::Endpoint unknown;
  EXPECT_FALSE(socket_os::SameMachine(unknown, unknown));

  ScriptedServer server([](int fd, int) { test_peer::ReadRequest(fd, 4); });
  TzSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5));
  EXPECT_TRUE(socket_os::PeerOnThisMachine(s.handle));
  s.Close();
  EXPECT_FALSE(socket_os::PeerOnThisMachine(s.handle));
}

TEST(Socket, NoLogFileWritesNothing) {
  ScriptedServer server([](int fd, int) { test_peer::SendAll(fd, "x"); });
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
  ScriptedServer server([&](int fd, int) { received = test_peer::ReadRequest(fd); });
  TzSocket s;
  s.logFile = TempLog();
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5));
  ASSERT_EQ(s.Write(message.data(), static_cast<int>(message.size())), TzStatus::kOk);
  server.Stop();
  EXPECT_EQ(received, message);
  s.Close();
  const std::string log = ReadFile(s.logFile);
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
  ScriptedServer server([](int fd, int) { test_peer::ReadRequest(fd, 4); });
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
  ScriptedServer server([](int, int) {});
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

TEST(SocketError, WinsockNumbers) {
  EXPECT_EQ(socket_error::FromErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(socket_error::FromErrno(ECONNRESET), 10054);
  EXPECT_EQ(socket_error::FromErrno(ETIMEDOUT), 10060);
}

// Whatever the system reports, the number beside a status is a Winsock-style number within
// its range, so it can be told apart from every other (it is never added into a result).
TEST(SocketError, EveryErrorNumberStaysWithinItsRange) {
  std::vector<int> numbers;
  for (int e = -5; e <= 4200; ++e) numbers.push_back(e);
  for (int e :
       {INT_MIN, INT_MIN + 1, -10000, 9899, 9900, 10000, 19899, 19900, 20000, 40000, INT_MAX}) {
    numbers.push_back(e);
  }
  for (int e : numbers) {
    SCOPED_TRACE(e);
    const int w = socket_error::FromErrno(e);
    ASSERT_GE(w, 1);
    ASSERT_LE(w, socket_error::kMaxErrorNumber);
    if (e >= 1 && e <= 200) {
      EXPECT_GE(w, 10000);  // every errno stays a Winsock-style number
    }
  }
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
    const std::string log = ReadFile(s.logFile);
    EXPECT_NE(
        log.find("->***ERROR Connect " + c.host + ":" + std::to_string(c.port) + " " + s.lastError),
        std::string::npos)
        << log;
    RemoveFile(s.logFile);
  }
}

TEST(SocketRead, FailuresSayWhy) {
  // A reset: the peer closes with unread data, which makes the kernel send RST.
  ScriptedServer resetting([](int fd, int) {
    char c[16];
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 5000);
    recv(fd, c, 1, 0);  // leaves the rest unread
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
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

  ScriptedServer silent([](int fd, int) { test_peer::ReadRequest(fd, 4); });
  s.replyTimeOut = 1;
  ASSERT_TRUE(s.Connect("127.0.0.1", silent.port(), 5));
  EXPECT_EQ(s.Read(buffer, 16, false, got), TzStatus::kTimedOut);
  EXPECT_EQ(s.last.status, TzStatus::kTimedOut);
  EXPECT_EQ(s.last.number, socket_error::kTimedOut);
  EXPECT_EQ(s.lastError, "receive timed out: nothing within ReplyTimeOut (1 s)");
}

}  // namespace
