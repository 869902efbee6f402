// The POSIX side of the socket layer: which peers are this machine (the rule for sending a file
// straight from its pages), and errno numbers as Winsock numbers. Windows has neither.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "scripted_server.h"
#include "transport/socket.h"
#include "transport/socket_os.h"

namespace {

using test_peer::ScriptedServer;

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

  ScriptedServer server([](test_peer::Socket fd, int) { test_peer::ReadRequest(fd, 4); });
  TzSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5));
  EXPECT_TRUE(socket_os::PeerOnThisMachine(s.handle));
  s.Close();
  EXPECT_FALSE(socket_os::PeerOnThisMachine(s.handle));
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

}  // namespace
