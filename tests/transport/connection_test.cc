// The connection pool and the exchange loop against scripted servers on loopback: keep-alive,
// reconnects, interim answers, 403, challenges without and with (test) schemes, the pass limit,
// the reply limit, and the CONNECT tunnel refused by a proxy.
#include "transport/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/client.h"
#include "core/request.h"
#include "exchange/request_connection.h"
#include "scripted_server.h"
#include "transport/auth_scheme.h"
#include "transport/connection_target.h"
#include "tzc.h"

namespace {

using test_peer::ReadRequest;
using test_peer::ScriptedServer;
using test_peer::SendAll;

// A complete answer that keeps the connection open, with a two-byte body that Content-Length marks
// exactly.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Concatenates text the given number of times; the tests use it to build runs of interim answers
// of a chosen length.
std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A connection to the scripted server with a small request built in it.
std::unique_ptr<TzHttpConnection> ConnectionTo(int port) {
  // The short timeouts let the failing cases end quickly rather than hang the suite.
  auto c = std::make_unique<TzHttpConnection>();
  c->port = static_cast<uint16_t>(port);
  c->connectTimeOut = 2;
  c->socket.replyTimeOut = 10;
  TzData* head = c->request.AddPart();
  head->firstLine = "POST /TZS?Tamzo HTTP/1.1";
  c->request.SetHeader("Host", "127.0.0.1:" + std::to_string(port));
  head->body = "payload";
  // Content-Length is set after the body is in place, so ContentLength counts the seven bytes of
  // "payload".
  c->request.SetHeader("Content-Length", std::to_string(c->request.ContentLength()));
  return c;
}

// Answers every request on every connection with the texts in turn (the last one repeats).
ScriptedServer::Script Answers(std::vector<std::string> answers, std::atomic<int>* requests,
                               std::vector<std::string>* seen = nullptr) {
  return [answers, requests, seen](test_peer::Socket fd, int) {
    for (;;) {
      const std::string got = ReadRequest(fd);
      // An empty read means the client closed the connection or sent nothing, which ends the
      // script for this connection.
      if (got.empty()) return;
      // The counter is shared by all connections, so answers run on across reconnects. The index
      // is clamped: with answers {a, b}, the third and later requests all get b.
      const int n = (*requests)++;
      if (seen != nullptr) seen->push_back(got);
      if (!SendAll(fd, answers[std::min<size_t>(n, answers.size() - 1)])) return;
    }
  };
}

// Three exchanges on one object must reuse one socket, and Exchange adds the standard headers to
// the request it sends.
TEST(Exchange, KeepAliveAndTheStandardHeaders) {
  std::atomic<int> requests{0};
  std::vector<std::string> seen;
  ScriptedServer server(Answers({kOk}, &requests, &seen));
  auto c = ConnectionTo(server.port());
  std::string error;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(c->Exchange(false, 1 << 20, "", error), TzStatus::kOk) << error;
    EXPECT_EQ(c->response.parts[0]->body, "ok");
    EXPECT_EQ(c->response.target, "200");
  }
  server.Stop();
  EXPECT_EQ(server.accepted(), 1);  // one connection for all three
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].find("\r\nUser-Agent: Tamzo\r\n"), std::string::npos);
  EXPECT_NE(seen[0].find("\r\nConnection: Keep-Alive\r\n"), std::string::npos);
  EXPECT_NE(seen[0].find("\r\nProxy-Connection: Keep-Alive\r\n"), std::string::npos);
  // The body follows the blank line that closes the head, with nothing appended after it.
  EXPECT_TRUE(seen[0].ends_with("\r\n\r\npayload"));
}

// Each connection answers once and closes, so every exchange after the first finds its kept socket
// dead. All three must still succeed, on three accepted connections.
TEST(Exchange, ReconnectsAfterTheServerClosedAKeptConnection) {
  std::atomic<int> requests{0};
  // Each connection answers one request and closes without saying so.
  ScriptedServer server([&](test_peer::Socket fd, int) {
    if (!ReadRequest(fd).empty()) {
      ++requests;
      SendAll(fd, kOk);
    }
  });
  auto c = ConnectionTo(server.port());
  std::string error;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c->Exchange(false, 1 << 20, "", error), TzStatus::kOk) << i;
  EXPECT_EQ(requests.load(), 3);
  EXPECT_EQ(server.accepted(), 3);
}

TEST(Exchange, AnAnswerThatClosesIsFollowedByANewConnection) {
  std::atomic<int> requests{0};
  ScriptedServer server([&](test_peer::Socket fd, int) {
    if (ReadRequest(fd).empty()) return;
    ++requests;
    // The answer has no Content-Length, so its body runs until the server closes the connection.
    SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it");
  });
  auto c = ConnectionTo(server.port());
  std::string error;
  ASSERT_EQ(c->Exchange(false, 1 << 20, "", error), TzStatus::kOk);
  EXPECT_EQ(c->response.parts[0]->body, "all of it");
  // After a Connection: close answer the client drops its socket, so the next exchange connects
  // anew.
  EXPECT_FALSE(c->socket.connected());
  ASSERT_EQ(c->Exchange(false, 1 << 20, "", error), TzStatus::kOk);
  EXPECT_EQ(server.accepted(), 2);
}

TEST(Exchange, InterimAnswersForbiddenAndChallengesWithoutSchemes) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    TzStatus result;
    int requests;
    const char* finalStatus;
  };
  // Interim answers are accepted up to kMaxInterimAnswers, and one more fails the exchange. A 403
  // fails it too. A challenge in a scheme no registered scheme knows ends at once with the host or
  // proxy auth failure, after a single request.
  const Case cases[] = {
      {"100 Continue, then the answer",
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       TzStatus::kOk,
       1,
       "HTTP/1.1 200 OK"},
      {"as many interim answers as allowed",
       {Repeated("HTTP/1.1 102 Processing\r\n\r\n", kMaxInterimAnswers) + kOk},
       TzStatus::kOk,
       1,
       "HTTP/1.1 200 OK"},
      {"one interim answer too many",
       {Repeated("HTTP/1.1 102 Processing\r\n\r\n", kMaxInterimAnswers + 1) + kOk},
       TzStatus::kNetworkFailure,
       1,
       nullptr},
      {"403",
       {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
       TzStatus::kNetworkFailure,
       1,
       nullptr},
      {"401 with a scheme no one answers",
       {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer realm=\"r\"\r\nContent-Length: "
        "0\r\n\r\n"},
       TzStatus::kHostAuthFailed,
       1,
       nullptr},
      {"407 with a scheme no one answers",
       {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Bearer realm=\"r\"\r\n"
        "Content-Length: 0\r\n\r\n"},
       TzStatus::kProxyAuthFailed,
       1,
       nullptr},
  };
  for (const Case& c : cases) {
    std::atomic<int> requests{0};
    ScriptedServer server(Answers(c.answers, &requests));
    auto connection = ConnectionTo(server.port());
    std::string error;
    EXPECT_EQ(connection->Exchange(false, 1 << 20, "", error), c.result) << c.name;
    server.Stop();
    EXPECT_EQ(requests.load(), c.requests) << c.name;
    // Every failed case must leave a message in error.
    if (c.result != TzStatus::kOk) {
      EXPECT_FALSE(error.empty()) << c.name;
    }
    if (c.finalStatus != nullptr) {
      // The final status line sits in the first part; the interim answers before it do not replace
      // it.
      EXPECT_EQ(connection->response.parts[0]->firstLine, c.finalStatus) << c.name;
    }
  }
}

// A test scheme that answers every challenge of its word with a fixed token.
class TokenScheme : public TzAuthScheme {
 public:
  TokenScheme(int id, std::string word) : id_(id), word_(std::move(word)) {}
  int id() const override { return id_; }
  std::string_view word() const override { return word_; }
  // Accepts any challenge carrying its word without reading its parameters, so the test controls
  // only which word is offered.
  bool ReadChallenge(const TzProtocol&, std::string_view, TzAuthInfo&) const override {
    return true;
  }
  bool BuildAnswer(TzProtocol&, TzAuthInfo& auth, TzAuthSide, std::string& value,
                   std::string&) const override {
    // For the user alice and the word BASIC this gives "BASIC token-for-alice", which the last
    // check of PassesOfAuthentication looks for.
    value = word_ + " token-for-" + auth.user;
    return true;
  }

 private:
  int id_;
  std::string word_;
};

struct SchemesForTest {
  // The built-in schemes make way for the test's and come back afterwards.
  SchemesForTest() : saved(AuthSchemes()) { AuthSchemes() = {&basic, &ntlm}; }
  // Restores the registry saved by the constructor, so later tests see the built-in schemes again.
  ~SchemesForTest() { AuthSchemes() = saved; }
  std::vector<const TzAuthScheme*> saved;
  // The ids of the built-in Basic and NTLM schemes make the exchange treat these as those schemes.
  // The challenges spell "Basic", so these cases expect the word to match regardless of case.
  TokenScheme basic{auth_scheme::kBasic, "BASIC"};
  TokenScheme ntlm{auth_scheme::kNtlm, "NTLM"};
};

TEST(Exchange, PassesOfAuthentication) {
  SchemesForTest schemes;
  const std::string basic401 =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: "
      "0\r\n\r\n";
  const std::string ntlm401 =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n";
  const std::string ntlm407 =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
      "Content-Length: 0\r\n\r\n";
  const std::string basic407 =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic x\r\n"
      "Content-Length: 0\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    TzStatus result;
    int requests;
  };
  // A Basic challenge is answered once, and a second refusal ends with the auth failure for that
  // side. NTLM keeps being answered until ten requests have gone out, and then fails as a network
  // failure. A proxy challenge followed by a server challenge takes three requests.
  const Case cases[] = {
      {"Basic answered once, then accepted", {basic401, kOk}, TzStatus::kOk, 2},
      {"Basic refused twice", {basic401}, TzStatus::kHostAuthFailed, 2},
      {"Basic refused twice by the proxy", {basic407}, TzStatus::kProxyAuthFailed, 2},
      {"a multi-pass scheme stops at ten passes", {ntlm401}, TzStatus::kNetworkFailure, 10},
      {"proxy then server", {ntlm407, ntlm401, kOk}, TzStatus::kOk, 3},
  };
  for (const Case& c : cases) {
    std::atomic<int> requests{0};
    std::vector<std::string> seen;
    ScriptedServer server(Answers(c.answers, &requests, &seen));
    auto connection = ConnectionTo(server.port());
    connection->hostAuth.user = "alice";
    connection->proxyAuth.user = "proxyuser";
    std::string error;
    EXPECT_EQ(connection->Exchange(false, 1 << 20, "", error), c.result) << c.name;
    server.Stop();
    EXPECT_EQ(requests.load(), c.requests) << c.name;
    EXPECT_EQ(server.accepted(), 1) << c.name;  // every pass on the kept connection
    // In the successful cases the first request goes out without credentials and the last one
    // carries them.
    if (seen.size() >= 2 && c.result == TzStatus::kOk) {
      EXPECT_EQ(seen[0].find("Authorization:"), std::string::npos);
      EXPECT_NE(seen.back().find("Authorization: "), std::string::npos) << c.name;
    }
  }
  // After a final answer the schemes go back to none: the next exchange starts without them.
  std::atomic<int> requests{0};
  std::vector<std::string> seen;
  // The first exchange takes the 401 and then the first OK; the second exchange gets the second
  // OK.
  ScriptedServer server(Answers({basic401, kOk, kOk}, &requests, &seen));
  auto connection = ConnectionTo(server.port());
  connection->hostAuth.user = "alice";
  std::string error;
  ASSERT_EQ(connection->Exchange(false, 1 << 20, "", error), TzStatus::kOk);
  ASSERT_EQ(connection->Exchange(false, 1 << 20, "", error), TzStatus::kOk);
  server.Stop();
  ASSERT_EQ(seen.size(), 3u);
  // seen[1] is the answer to the challenge, built by TokenScheme for hostAuth.user.
  EXPECT_NE(seen[1].find("\r\nAuthorization: BASIC token-for-alice\r\n"), std::string::npos);
  EXPECT_EQ(connection->hostAuth.scheme, auth_scheme::kNone);
}

TEST(Exchange, ASilentServerEndsAtTheReplyLimitWithoutResending) {
  std::atomic<int> requests{0};
  ScriptedServer server([&](test_peer::Socket fd, int) {
    if (!ReadRequest(fd).empty()) ++requests;
    // The second read waits for a request that never comes, keeping the socket open and silent
    // well past the reply limit.
    ReadRequest(fd, 5);  // holds the connection, never answers
  });
  auto c = ConnectionTo(server.port());
  // With a reply limit of 1, the exchange must fail well before the server's wait ends; the
  // 4-second bound leaves room for a slow machine.
  c->socket.replyTimeOut = 1;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c->Exchange(false, 1 << 20, "", error), TzStatus::kNetworkFailure);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_NE(error.find("no answer within ReplyTimeOut"), std::string::npos) << error;
  server.Stop();
  // One request means the exchange did not resend after the silence.
  EXPECT_EQ(requests.load(), 1);
}

// A connection closed before any byte of the answer (a kept connection the server had closed)
// is asked again on a new one; an answer cut after its first bytes fails without a resend: the
// server took the request, and sending it again would run the command twice.
TEST(Exchange, OnlyAConnectionClosedBeforeAnyByteIsAskedAgain) {
  struct Case {
    const char* name;
    std::string first;  // what the first connection gets before it is closed
    TzStatus rc;
    int requests;
  };
  // In the first case the server counts a request it never answers, so a correct retry counts two.
  const Case cases[] = {
      {"closed before any byte", "", TzStatus::kOk, 2},
      {"cut in the head", "HTTP/1.1 200 OK\r\nContent-Le", TzStatus::kNetworkFailure, 1},
      {"cut in the body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nok",
       TzStatus::kNetworkFailure, 1},
  };
  for (const Case& k : cases) {
    std::atomic<int> requests{0};
    ScriptedServer server([&](test_peer::Socket fd, int index) {
      if (ReadRequest(fd).empty()) return;
      ++requests;
      // The index counts accepted connections from 0. The first connection gets the case's text
      // and is closed when the script returns, while later ones get kOk.
      SendAll(fd, index == 0 ? k.first : std::string(kOk));
      // Waits for another request so the connection stays open after kOk and its answer is not cut
      // by a close.
      if (index != 0) ReadRequest(fd, 2);
    });
    auto c = ConnectionTo(server.port());
    std::string error;
    EXPECT_EQ(c->Exchange(false, 1 << 20, "", error), k.rc) << k.name << ": " << error;
    if (k.rc == TzStatus::kOk) {
      EXPECT_EQ(c->response.parts[0]->body, "ok") << k.name;
    }
    server.Stop();
    EXPECT_EQ(requests.load(), k.requests) << k.name;
  }
}

TEST(Exchange, NobodyListening) {
  // Connecting to a port with no listener must fail within connectTimeOut and report why.
  auto c = ConnectionTo(test_peer::UnusedPort());
  c->connectTimeOut = 1;
  std::string error;
  EXPECT_EQ(c->Exchange(false, 1 << 20, "", error), TzStatus::kNetworkFailure);
  EXPECT_FALSE(error.empty());
}

TEST(Tunnel, AProxyRefusingConnect) {
  struct Case {
    std::string answer;
    TzStatus result;
  };
  // A 403 or 502 refusal of CONNECT fails the tunnel. A 407 in a scheme the client can answer ends
  // with the proxy auth failure.
  const Case cases[] = {
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", TzStatus::kNetworkFailure},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic x\r\n"
       "Content-Length: 0\r\n\r\n",
       TzStatus::kProxyAuthFailed},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", TzStatus::kNetworkFailure},
      // The proxy's page is read up to its limit (the challenge is then answered, and refused
      // again); one byte more fails the tunnel.
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic x\r\n"
       "Content-Length: " +
           std::to_string(kMaxProxyAnswerBody) + "\r\n\r\n" + std::string(kMaxProxyAnswerBody, 'p'),
       TzStatus::kProxyAuthFailed},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic x\r\n"
       "Content-Length: " +
           std::to_string(kMaxProxyAnswerBody + 1) + "\r\n\r\n" +
           std::string(kMaxProxyAnswerBody + 1, 'p'),
       TzStatus::kNetworkFailure},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    std::atomic<int> requests{0};
    ScriptedServer proxy(Answers({c.answer}, &requests, &seen));
    auto connection = ConnectionTo(proxy.port());
    // Tunnel mode is set by hand. The connection goes to the scripted proxy, and targetHost and
    // targetPort name the server behind it.
    connection->tunnel = true;
    connection->mode = connection_mode::kTunnel;
    connection->targetHost = "server.example";
    connection->targetPort = 1082;
    connection->request.SetHeader("Host", "server.example:1082");
    std::string error;
    EXPECT_EQ(connection->Exchange(false, 1 << 20, "", error), c.result) << c.answer.substr(0, 60);
    // Every refused tunnel leaves the socket closed, so no half-open proxy connection is kept in
    // the pool.
    EXPECT_FALSE(connection->socket.connected());
    proxy.Stop();
    ASSERT_FALSE(seen.empty());
    // The CONNECT line and its Host header name the target, not the proxy.
    EXPECT_TRUE(seen[0].starts_with("CONNECT server.example:1082 HTTP/1.1\r\n")) << seen[0];
    EXPECT_NE(seen[0].find("\r\nHost: server.example:1082\r\n"), std::string::npos);
    EXPECT_EQ(seen[0].find("payload"), std::string::npos);  // the request waits for the tunnel
  }
}

// A request without a Host header names the tunnel's target itself: an IPv6 address in brackets.
TEST(Connection, TunnelWithoutAHostHeaderNamesItsTarget) {
  // The IPv6 target is bracketed in both places, as JoinHostPort does.
  for (const auto& [host, named] :
       {std::pair<std::string, std::string>{"server.example", "server.example:1082"},
        {"fd00::5", "[fd00::5]:1082"}}) {
    std::vector<std::string> seen;
    std::atomic<int> requests{0};
    ScriptedServer proxy(
        Answers({"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"}, &requests, &seen));
    auto connection = ConnectionTo(proxy.port());
    connection->tunnel = true;
    connection->mode = connection_mode::kTunnel;
    connection->targetHost = host;
    connection->targetPort = 1082;
    // An empty Host header counts as none, so the CONNECT request names its target from targetHost
    // and targetPort.
    connection->request.SetHeader("Host", "");
    std::string error;
    // The 502 fails the tunnel; only the text of the CONNECT request is checked here.
    EXPECT_EQ(connection->Exchange(false, 1 << 20, "", error), TzStatus::kNetworkFailure);
    proxy.Stop();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen[0].starts_with("CONNECT " + named + " HTTP/1.1\r\n")) << seen[0];
    EXPECT_NE(seen[0].find("\r\nHost: " + named + "\r\n"), std::string::npos) << seen[0];
  }
}

TEST(Pool, AcquireReusesOnlyFreeConnectionsWithTheSameSettings) {
  TzHttpConnectionList pool;
  // The arguments, in order, are host, port, connect time-out, TLS, mode, target host, target port
  // and a certificate text; a held connection is never handed out again.
  TzHttpConnection* a = pool.Acquire("srv", 1081, 10, false, 0, "", 1081, "");
  TzHttpConnection* b = pool.Acquire("srv", 1081, 10, false, 0, "", 1081, "");
  EXPECT_NE(a, b);  // a is in use
  pool.Release(a);
  // Hosts are compared after trimming spaces, and a reused connection keeps its first time-out of
  // 10.
  EXPECT_EQ(pool.Acquire(" srv ", 1081, 99, false, 0, "", 1081, ""), a);  // time-out not compared
  EXPECT_EQ(a->connectTimeOut, 10);
  pool.Release(a);
  EXPECT_NE(pool.Acquire("srv", 1081, 10, true, 0, "", 1081, ""), a);  // TLS differs
  // A certificate text alone is enough to refuse reuse. "cert.pem;pw" splits at the semicolon into
  // the certificate file and the key password.
  EXPECT_NE(pool.Acquire("srv", 1081, 10, false, 0, "", 1081, "cert.pem;pw"), a);
  TzHttpConnection* cert = pool.Acquire("srv", 1082, 10, true, 0, "", 1081, "cert.pem;pw");
  EXPECT_EQ(cert->certificateFile, "cert.pem");
  EXPECT_EQ(cert->keyPassword, "pw");
  EXPECT_TRUE(cert->socket.useTls);
  EXPECT_EQ(pool.Acquire("", 1, 10, false, 0, "", 1, "")->host, "127.0.0.1");

  // In mode 2 each connection belongs to one target, while mode-1 connections are shared across
  // targets. A different caFile in the files still prevents reuse.
  TzHttpConnection* t1 = pool.Acquire("gate", 4480, 10, false, 2, "s1", 1082, "");
  pool.Release(t1);
  EXPECT_NE(pool.Acquire("gate", 4480, 10, false, 2, "s2", 1082, ""), t1);  // other target
  EXPECT_EQ(pool.Acquire("gate", 4480, 10, false, 2, "s1", 1082, ""), t1);
  TzHttpConnection* p1 = pool.Acquire("gate", 4480, 10, false, 1, "s1", 1081, "");
  pool.Release(p1);
  EXPECT_EQ(pool.Acquire("gate", 4480, 10, false, 1, "s2", 1081, ""), p1);  // mode 1 shares
  TzConnectionFiles files;
  files.caFile = "ca.pem";
  pool.Release(p1);
  EXPECT_NE(pool.Acquire("gate", 4480, 10, false, 1, "s1", 1081, "", files), p1);
}

// A free connection idle for exactly 200 seconds stays, and one idle for 201 goes. One in use
// stays whatever its age.
TEST(Pool, PurgeDropsFreeConnectionsIdleForMoreThan200Seconds) {
  TzHttpConnectionList pool;
  TzHttpConnection* old_free = pool.Acquire("a", 1, 10, false, 0, "", 1, "");
  TzHttpConnection* limit_free = pool.Acquire("b", 1, 10, false, 0, "", 1, "");
  TzHttpConnection* old_used = pool.Acquire("c", 1, 10, false, 0, "", 1, "");
  pool.Release(old_free);
  pool.Release(limit_free);
  const int64_t now = NowSeconds();
  old_free->lastUse = now - 201;
  limit_free->lastUse = now - 200;
  old_used->lastUse = now - 1000;
  pool.Purge();
  ASSERT_EQ(pool.size(), 2u);
  // The surviving connections keep their order in the list.
  EXPECT_EQ(pool.connections.front().get(), limit_free);
  EXPECT_EQ(pool.connections.back().get(), old_used);
}

TEST(Pool, RequestsBorrowAndGiveBack) {
  TzHttpConnectionList pool;
  // The target passed separately decides the hops, not the Server value in the connect string. A
  // TLS request behind an http proxy becomes a tunnel to srv on 1082.
  const TzConnectionTarget target = ReadConnectionTarget("PROXY::http://gate:1(u;p)::srv", true);
  TzHttpConnection* held = nullptr;
  {
    TzRequest first;
    first.ReadConnectString("Server=|x| Ssl=|yes| SocketLog=|log.txt| ReplyTimeOut=|7|");
    // The request holds the connection it gets; asking again from the same request returns the
    // same one.
    held = ConnectionForRequest(pool, first, target);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(ConnectionForRequest(pool, first, target), held);  // kept
    EXPECT_EQ(held->host, "gate");
    EXPECT_EQ(held->mode, connection_mode::kTunnel);
    EXPECT_TRUE(held->tunnel);
    EXPECT_EQ(held->targetHost, "srv");
    EXPECT_EQ(held->targetPort, 1082);
    // The SocketLog and ReplyTimeOut settings and the proxy credentials are copied onto the
    // connection.
    EXPECT_EQ(held->socket.logFile, "log.txt");
    EXPECT_EQ(held->socket.replyTimeOut, 7);
    EXPECT_EQ(held->proxyAuth.user, "u");
    EXPECT_EQ(held->proxyAuth.password, "p");
    TzRequest second;
    second.ReadConnectString("Server=|x| Ssl=|yes|");
    EXPECT_NE(ConnectionForRequest(pool, second, target), held);  // the first still holds it
    EXPECT_TRUE(held->InUse());
  }
  // Destroying the request gives its connection back to the pool, so the third request can reuse
  // it.
  EXPECT_FALSE(held->InUse());  // given back when the request went
  TzRequest third;
  third.ReadConnectString("Server=|x| Ssl=|yes|");
  EXPECT_EQ(ConnectionForRequest(pool, third, target), held);
}

TEST(Pool, TheClientHoldsOnePoolThatOpeningARequestPurges) {
  // TheClient's pool is shared by the whole process, so the test counts relative to its size
  // before.
  TzHttpConnectionList& pool = TheClient().connections;
  TzHttpConnection* c = pool.Acquire("purge.example", 9, 10, false, 0, "", 9, "");
  pool.Release(c);
  c->lastUse = NowSeconds() - 500;
  const size_t before = pool.size();
  const TzHandle handle = TzOpenRequest("Server=|127.0.0.1|");
  EXPECT_NE(handle, 0);
  // Opening the request purged the connection idle for 500 seconds and nothing else.
  EXPECT_EQ(pool.size(), before - 1);
  TzCloseRequest(handle);
}

// TzExitLib closes the pooled connections: a server connection (possibly authenticated with an
// identity the server bound to it) never outlives the release of the library, and a later use of
// the library connects anew.
TEST(Pool, ExitLibClosesThePooledConnections) {
  std::atomic<int> closed{0};
  // recv with MSG_PEEK returning 0 means the client closed its end; that is counted as a close
  // before the script stops.
  ScriptedServer server([&closed](test_peer::Socket fd, int) {
    // A multipart answer whose TEST part carries the command's output, read back as "ok" by
    // TzCommand.
    const std::string body =
        "--B\r\nTZ_SESSION_ID: s\r\n\r\n--B\r\nTZ_SERVICE: TEST\r\nContent-Length: 3\r\n\r\n"
        "ok#\r\n--B--\r\n";
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      char c;
      if (test_peer::Poll(&p, 1, 20000) <= 0) return;
      const int n = static_cast<int>(recv(fd, &c, 1, MSG_PEEK));
      if (n == 0) ++closed;  // the client's end of the connection
      if (n <= 0 || ReadRequest(fd).empty()) return;
      if (!SendAll(fd,
                   "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                   "Content-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body)) {
        return;
      }
    }
  });
  const std::string connect =
      "Server=|127.0.0.1:" + std::to_string(server.port()) + "| ReplyTimeOut=|10|";
  // Each call opens a request and runs the echo command, expecting a return of 1 and "ok" in the
  // buffer.
  const auto command = [&connect] {
    const TzHandle h = TzOpenRequest(connect.c_str());
    char out[16] = {};
    EXPECT_EQ(TzCommand(h, "TZ_CMD=|TEST:CMD:ECHO|", out, sizeof out, nullptr), 1);
    EXPECT_STREQ(out, "ok");
  };
  command();  // its request stays open: TzExitLib closes it
  EXPECT_EQ(TzExitLib(), 0);
  // The close reaches the server thread asynchronously, so the test polls for up to 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (closed == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(closed, 1);
  // After TzExitLib the library works again, on a second accepted connection.
  command();
  EXPECT_EQ(server.accepted(), 2);
  // Closing the library again leaves no pooled connection behind for later tests.
  EXPECT_EQ(TzExitLib(), 0);
}

}  // namespace
