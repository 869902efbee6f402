// Reading a request's server text into the connection target, and the reader shared with the
// choice among alternative hosts.
#include "transport/connection_target.h"

#include <gtest/gtest.h>

#include "base/server_text.h"

namespace {

// Each row reads the server text with the request's TLS flag and checks the first hop. Text
// without a host falls back to 127.0.0.1. The default server port is 1081 without TLS and 1082
// with it, and a proxy without a port gets 4480.
TEST(ConnectionTarget, Table) {
  struct Case {
    const char* server;
    bool ssl;
    const char* host;
    int port;
    int mode;
    bool firstHopTls;
  };
  const Case cases[] = {
      {"127.0.0.1", false, "127.0.0.1", 1081, 0, false},
      {"127.0.0.1", true, "127.0.0.1", 1082, 0, true},
      {"srv:2000", false, "srv", 2000, 0, false},
      {" srv : 2000 ", false, "srv", 2000, 0, false},
      {":2000", false, "127.0.0.1", 2000, 0, false},
      {"", false, "127.0.0.1", 1081, 0, false},
      {"PROXY::gate:8080::srv", false, "srv", 1081, 0, false},  // no http:// prefix: direct
      {"PROXY::http://gate::srv", true, "gate", 4480, 2, false},
      {"proxy::https://gate:3129::srv", false, "gate", 3129, 1, true},
      {"PROXY::HTTP://gate:3128(user; pw)::srv:1", false, "gate", 3128, 1, false},
      {"PROXY::http://gate", false, "http", 0, 0, false},  // no "::" after the proxy: all server
      // IPv6 literals in brackets, for the server and the proxy alike.
      {"[::1]:2000", false, "::1", 2000, 0, false},
      {"[fd00::2]", true, "fd00::2", 1082, 0, true},
      {" [::1] : 7 ", false, "::1", 7, 0, false},
      {"PROXY::http://[::1]:3128::[fd00::2]:1081", false, "::1", 3128, 1, false},
      {"PROXY::https://[fd00::9]::srv", true, "fd00::9", 4480, 2, true},
  };
  for (const Case& c : cases) {
    const TzConnectionTarget t = ReadConnectionTarget(c.server, c.ssl);
    // The server text tags every failed check, so a failing row names itself.
    EXPECT_EQ(t.connectHost(), c.host) << c.server;
    EXPECT_EQ(t.connectPort(), c.port) << c.server;
    EXPECT_EQ(t.mode, c.mode) << c.server;
    EXPECT_EQ(t.firstHopTls(c.ssl), c.firstHopTls) << c.server;
  }
  // Credentials in parentheses after the proxy split at the semicolon, and the space before the
  // password is dropped ("user; pw" gives "pw"). The server behind the proxy keeps its own host
  // and port.
  const TzConnectionTarget t =
      ReadConnectionTarget("PROXY::HTTP://gate:3128(user; pw)::srv:1", false);
  EXPECT_EQ(t.proxyUser, "user");
  EXPECT_EQ(t.proxyPassword, "pw");
  EXPECT_EQ(t.serverHost, "srv");
  EXPECT_EQ(t.serverPort, 1);
  // With only a user the password stays empty, and a server without a port falls back to 1082
  // because this request uses TLS.
  const TzConnectionTarget only_user = ReadConnectionTarget("PROXY::http://g(bob)::s", true);
  EXPECT_EQ(only_user.proxyUser, "bob");
  EXPECT_EQ(only_user.proxyPassword, "");
  EXPECT_EQ(only_user.serverPort, 1082);
}

TEST(ServerText, Pieces) {
  // SplitServerText returns text pieces without any defaults: the proxy part, the host as written
  // with its offset in the whole text, and the port text.
  const TzServerTextPieces p = SplitServerText("PROXY::http://g:1(u;p)::a;b:99");
  EXPECT_EQ(p.proxySpec, "http://g:1(u;p)");
  // The semicolons of a list of alternative hosts stay in the host, and those inside the proxy's
  // parentheses do not end the proxy part.
  EXPECT_EQ(p.host, "a;b");
  // The offset 24 is 7 for "PROXY::", plus 15 for the proxy part, plus 2 for the "::" before the
  // host.
  EXPECT_EQ(p.hostOffset, 24u);
  EXPECT_TRUE(p.hasPort);
  EXPECT_EQ(p.port, "99");
  const TzServerTextPieces plain = SplitServerText("host");
  EXPECT_EQ(plain.proxySpec, "");
  EXPECT_EQ(plain.host, "host");
  EXPECT_FALSE(plain.hasPort);
  // Colons inside brackets do not split host from port, on either side of the proxy separator.
  const TzServerTextPieces v6 = SplitServerText("PROXY::http://[::1]:3(u;p)::[::1];[::2]:99");
  EXPECT_EQ(v6.proxySpec, "http://[::1]:3(u;p)");
  EXPECT_EQ(v6.host, "[::1];[::2]");
  EXPECT_EQ(v6.port, "99");
  const TzConnectionTarget t6 =
      ReadConnectionTarget("PROXY::http://[::1]:3128::[fd00::2]:1081", false);
  EXPECT_EQ(t6.serverHost, "fd00::2");
  EXPECT_EQ(t6.serverPort, 1081);
  // For malformed or truncated texts only the bound is checked: the host span never runs past the
  // end of the input.
  for (const char* odd : {"", "PROXY::", "PROXY", "::", "PROXY::::", ":", "[", "[::1", "]:1",
                          "PROXY::[::", "PROXY::http://[::1::x", "[]:5"}) {
    const TzServerTextPieces q = SplitServerText(odd);
    EXPECT_LE(q.hostOffset + q.host.size(), std::string_view(odd).size()) << odd;
  }
}

TEST(ServerText, HostAndPortForHeaders) {
  // JoinHostPort puts brackets around a host that contains a colon. HostWithoutBrackets strips
  // only a complete pair and leaves a lone "[" as it is.
  EXPECT_EQ(JoinHostPort("srv", 1081), "srv:1081");
  EXPECT_EQ(JoinHostPort("127.0.0.1", 1), "127.0.0.1:1");
  EXPECT_EQ(JoinHostPort("::1", 1081), "[::1]:1081");
  EXPECT_EQ(HostWithoutBrackets("[::1]"), "::1");
  EXPECT_EQ(HostWithoutBrackets("[::1"), "[::1");
  EXPECT_EQ(HostWithoutBrackets("srv"), "srv");
}

}  // namespace
