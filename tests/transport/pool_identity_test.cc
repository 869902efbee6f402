// Pooled connections and the identity they authenticated under: a scripted server and a
// scripted proxy that authenticate the TCP connection once (as NTLM and Negotiate servers do)
// and then accept every message on it. A request with other credentials must never be answered
// on a connection that authenticated someone else; requests with the same credentials still
// share one connection.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "core/request.h"
#include "exchange/request_connection.h"
#include "scripted_server.h"
#include "transport/auth_params.h"
#include "transport/auth_sso.h"
#include "transport/connection.h"
#include "transport/connection_target.h"

namespace {

using test_peer::ReadRequest;
using test_peer::ScriptedServer;
using test_peer::SendAll;

const char kOkAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Credentials that name who they stand for, so that the peer can tell who authenticates.
class NamedCredentials : public TzSecurityCredentials {
 public:
  explicit NamedCredentials(std::string n) : name(std::move(n)) {}
  std::string name;
};

// A provider whose one token says whose credentials made it and for which service:
// "DOMAIN\user password to TARGET" for explicit credentials, "default USER to TARGET" for the
// logged-on user's own (whose name the test changes, as a process switching users would).
class NamingProvider : public TzSecurityProvider {
 public:
  std::string DnsDomainName() override { return "TESTDOM"; }
  std::string DefaultIdentity() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return loggedOn_;
  }
  uint32_t AcquireCredentials(std::string_view, const TzSsoIdentity* identity,
                              std::unique_ptr<TzSecurityCredentials>& credentials) override {
    credentials = std::make_unique<NamedCredentials>(
        identity != nullptr ? identity->domain + "\\" + identity->user + " " + identity->password
                            : "default " + DefaultIdentity());
    return sec_status::kOk;
  }
  uint32_t InitializeContext(TzSecurityCredentials& credentials,
                             std::unique_ptr<TzSecurityContext>& context, const std::string& target,
                             const std::string*, std::string& output) override {
    context = std::make_unique<TzSecurityContext>();
    output = static_cast<NamedCredentials&>(credentials).name + " to " + target;
    return sec_status::kOk;
  }
  void LogOn(const std::string& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    loggedOn_ = user;
  }

 private:
  std::mutex mutex_;
  std::string loggedOn_ = "alice";
};

// The peer's users: the passwords it accepts; the logged-on user's own credentials are
// accepted for anyone.
bool Accepted(const std::string& token) {
  static const std::set<std::string> known = {"TESTDOM\\alice alice-pw", "TESTDOM\\bob bob-pw"};
  return token.rfind("default ", 0) == 0 || known.count(token.substr(0, token.find(" to "))) != 0;
}

// Who the token authenticates: the credentials' name and the service, without the password.
std::string WhoOf(const std::string& token) {
  const size_t to = token.find(" to ");
  std::string name = token.substr(0, to);
  if (name.rfind("default ", 0) != 0) name = name.substr(0, name.find(' '));
  return name + token.substr(to);
}

// A server (or, with `proxy`, a proxy) that asks for NTLM until a message on the connection
// carries an accepted token, then answers every message on that connection, with or without
// a token, "as WHO". Counts the authentications it accepted.
class ConnectionBoundPeer {
 public:
  explicit ConnectionBoundPeer(bool proxy)
      : server_([this, proxy](int fd, int) { Serve(fd, proxy); }) {}
  int port() const { return server_.port(); }
  int accepted() const { return server_.accepted(); }
  int authentications() const { return authentications_.load(); }
  void Stop() { server_.Stop(); }

 private:
  void Serve(int fd, bool proxy) {
    const std::string header =
        proxy ? "\r\nProxy-Authorization: NTLM " : "\r\nAuthorization: NTLM ";
    std::string who;
    for (;;) {
      const std::string request = ReadRequest(fd);
      if (request.empty()) return;
      if (who.empty()) {
        const size_t at = request.find(header);
        std::string token;
        if (at != std::string::npos) {
          const size_t start = at + header.size();
          if (!Base64Decode(request.substr(start, request.find("\r\n", start) - start), token)) {
            token.clear();
          }
        }
        if (!token.empty() && Accepted(token)) {
          who = WhoOf(token);
          ++authentications_;
        }
      }
      std::string answer;
      if (who.empty()) {
        answer = proxy
                     ? "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
                     : "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n";
        answer += "Content-Length: 0\r\n\r\n";
      } else {
        const std::string body = "as " + who;
        answer =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      }
      if (!SendAll(fd, answer)) return;
    }
  }

  std::atomic<int> authentications_{0};
  ScriptedServer server_;  // last: its scripts use the members above
};

struct Answer {
  TzStatus rc = TzStatus::kNetworkFailure;
  std::string body;
  bool keptOpen = false;  // the connection stayed connected after the exchange
};

// One request (connect string `connect`) sends one message on a connection of `pool` and is
// closed, which gives its connection back to the pool.
Answer Send(TzHttpConnectionList& pool, const std::string& connect) {
  Answer answer;
  TzRequest request;
  request.ReadConnectString(connect.c_str());
  const TzConnectionTarget target = ReadConnectionTarget(request.server, request.ssl);
  TzHttpConnection* c = ConnectionForRequest(pool, request, target);
  if (c == nullptr) return answer;
  c->request.Reset();
  const std::string host_port = target.serverHost + ":" + std::to_string(target.serverPort);
  c->request.AddPart()->firstLine =
      "GET " + (target.mode == connection_mode::kThroughProxy ? "http://" + host_port : "") +
      "/x HTTP/1.1";
  c->request.SetHeader("Host", host_port);
  c->request.SetHeader("Content-Length", "0");
  std::string error;
  answer.rc = c->Exchange(false, 1 << 20, "", error);
  if (answer.rc == TzStatus::kOk) answer.body = c->response.parts.at(0)->body;
  answer.keptOpen = c->socket.connected();
  c->response.Reset();
  return answer;
}

struct Step {
  std::string settings;  // the connect string after the server text
  std::string loggedOn;  // the logged-on user at the time of the request
  TzStatus rc;
  std::string body;  // the answer when rc is kOk
};

// A first request authenticates a connection; a second one comes with other credentials (or
// the same); then the first one's credentials again. Connections and authentications are
// counted at the peer.
struct Case {
  const char* what;
  bool proxy;
  Step first, second;
  int connections;      // accepted by the peer after all three requests
  int authentications;  // accepted by the peer after all three requests
};

TEST(PoolIdentity, ARequestNeverRunsOnAConnectionAuthenticatedForOtherCredentials) {
  const TzStatus ok = TzStatus::kOk;
  const TzStatus proxy_failed = TzStatus::kProxyAuthFailed;
  const std::string alice = "(TESTDOM/alice;alice-pw)";
  const std::string to_proxy = " to HTTP@127.0.0.1";
  const std::string to_server = " to HTTP@127.0.0.1";
  const Case cases[] = {
      // Towards a proxy: the credentials of the server text.
      {"proxy: same credentials share the connection",
       true,
       {alice, "alice", ok, "as TESTDOM\\alice" + to_proxy},
       {alice, "alice", ok, "as TESTDOM\\alice" + to_proxy},
       1,
       1},
      {"proxy: a wrong password is refused, not run as alice",
       true,
       {alice, "alice", ok, "as TESTDOM\\alice" + to_proxy},
       {"(TESTDOM/alice;wrong)", "alice", proxy_failed, ""},
       2,
       1},
      {"proxy: another user authenticates himself",
       true,
       {alice, "alice", ok, "as TESTDOM\\alice" + to_proxy},
       {"(TESTDOM/bob;bob-pw)", "alice", ok, "as TESTDOM\\bob" + to_proxy},
       2,
       2},
      {"proxy: no credentials are the logged-on user's own",
       true,
       {alice, "carol", ok, "as TESTDOM\\alice" + to_proxy},
       {"", "carol", ok, "as default carol" + to_proxy},
       2,
       2},
      // Towards the server: the logged-on user's credentials and the service asked for.
      {"server: the same logged-on user shares the connection",
       false,
       {"", "alice", ok, "as default alice" + to_server},
       {"", "alice", ok, "as default alice" + to_server},
       1,
       1},
      {"server: another logged-on user authenticates himself",
       false,
       {"", "alice", ok, "as default alice" + to_server},
       {"", "bob", ok, "as default bob" + to_server},
       2,
       2},
      {"server: another service principal is asked for on a connection of its own",
       false,
       {"", "alice", ok, "as default alice" + to_server},
       {" SsoPrincipal=|HTTP/other|", "alice", ok, "as default alice to HTTP/other"},
       2,
       2},
  };
  NamingProvider provider;
  SetSecurityProvider(&provider);
  for (const Case& c : cases) {
    ConnectionBoundPeer peer(c.proxy);
    const std::string address = "127.0.0.1:" + std::to_string(peer.port());
    const auto connect = [&](const Step& step) {
      const std::string server =
          c.proxy ? "PROXY::http://" + address + step.settings + "::srv:1081" : address;
      return "Server=|" + server + "| ConnectionTimeOut=|5| ReplyTimeOut=|10|" +
             (c.proxy ? std::string() : step.settings);
    };
    TzHttpConnectionList pool;
    const Step steps[] = {c.first, c.second, c.first};
    for (size_t i = 0; i < 3; ++i) {
      const Step& step = steps[i];
      provider.LogOn(step.loggedOn);
      const Answer got = Send(pool, connect(step));
      EXPECT_EQ(got.rc, step.rc) << c.what << ", request " << i + 1 << ": " << got.body;
      EXPECT_EQ(got.body, step.body) << c.what << ", request " << i + 1;
      // A connection whose authentication failed is closed, never kept for another request.
      if (got.rc != TzStatus::kOk) {
        EXPECT_FALSE(got.keptOpen) << c.what << ", request " << i + 1;
      }
    }
    peer.Stop();
    EXPECT_EQ(peer.accepted(), c.connections) << c.what;
    EXPECT_EQ(peer.authentications(), c.authentications) << c.what;
  }
  SetSecurityProvider(nullptr);
}

// Which requests share a connection (the first one closed before the second takes one), with
// no exchange: the same credentials share, wherever the settings allowed it before (plain
// requests through a proxy, to any server behind it); any credential that differs does not.
TEST(PoolIdentity, WhichRequestsShareAConnection) {
  const struct {
    const char* first;
    const char* second;
    bool shared;
  } cases[] = {
      {"Server=|PROXY::http://gate(u;p)::s1|", "Server=|PROXY::http://gate(u;p)::s2|", true},
      {"Server=|PROXY::http://gate(u;p)::s1|", "Server=|PROXY::http://gate(u;p2)::s1|", false},
      {"Server=|PROXY::http://gate(u;p)::s1|", "Server=|PROXY::http://gate(v;p)::s1|", false},
      {"Server=|PROXY::http://gate(u;p)::s1|", "Server=|PROXY::http://gate::s1|", false},
      {"Server=|PROXY::http://gate(u;p)::s1| Ssl=|yes|",
       "Server=|PROXY::http://gate(u;p)::s1| Ssl=|yes|", true},
      {"Server=|PROXY::http://gate(u;p)::s1| Ssl=|yes|",
       "Server=|PROXY::http://gate(u;q)::s1| Ssl=|yes|", false},
      {"Server=|srv|", "Server=|srv|", true},
      {"Server=|srv|", "Server=|srv| SsoPrincipal=|HTTP/other|", false},
      {"Server=|srv| SsoPrincipal=|HTTP/other|", "Server=|srv| SsoPrincipal=|HTTP/other|", true},
  };
  for (const auto& c : cases) {
    TzHttpConnectionList pool;
    TzHttpConnection* first = nullptr;
    {
      TzRequest request;
      request.ReadConnectString(c.first);
      first =
          ConnectionForRequest(pool, request, ReadConnectionTarget(request.server, request.ssl));
      ASSERT_NE(first, nullptr) << c.first;
    }
    TzRequest request;
    request.ReadConnectString(c.second);
    TzHttpConnection* second =
        ConnectionForRequest(pool, request, ReadConnectionTarget(request.server, request.ssl));
    EXPECT_EQ(second == first, c.shared) << c.first << " then " << c.second;
  }
}

// Two legs, as NTLM has them: a first token, then the answer to the peer's challenge. A context
// that has sent its first token takes nothing but the challenge (as the providers refuse it).
class TwoLegProvider : public NamingProvider {
 public:
  uint32_t InitializeContext(TzSecurityCredentials&, std::unique_ptr<TzSecurityContext>& context,
                             const std::string&, const std::string* input,
                             std::string& output) override {
    if (!context) {
      context = std::make_unique<TzSecurityContext>();
      output = "first";
      return sec_status::kContinueNeeded;
    }
    if (input == nullptr || *input != "challenge") return sec_status::kInvalidToken;
    output = "second";
    return sec_status::kOk;
  }
};

// An exchange that fails in the middle of a two-leg authentication (the peer's answer breaks
// off) closes the connection; the next exchange on it starts the authentication afresh on a
// new TCP connection, instead of going on with a context that belonged to the lost one.
TEST(PoolIdentity, AFailedExchangeLeavesNoAuthenticationBehind) {
  for (const bool proxy : {false, true}) {
    const std::string what = proxy ? "proxy" : "server";
    const std::string challenge =
        proxy ? "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM"
              : "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM";
    const std::string authorization = proxy ? "Proxy-Authorization: NTLM " : "Authorization: NTLM ";
    ScriptedServer server([&](int fd, int connection) {
      for (;;) {
        const std::string request = ReadRequest(fd);
        if (request.empty()) return;
        std::string answer;
        if (request.find(authorization + Base64Encode("first")) != std::string::npos) {
          // The first connection breaks off in the middle of the answer to the first leg.
          if (connection == 0) {
            SendAll(fd, "HTTP/1.1 40");
            return;
          }
          answer = challenge + " " + Base64Encode("challenge") + "\r\nContent-Length: 0\r\n\r\n";
        } else if (request.find(authorization + Base64Encode("second")) != std::string::npos) {
          answer = std::string(kOkAnswer);
        } else {
          answer = challenge + "\r\nContent-Length: 0\r\n\r\n";
        }
        if (!SendAll(fd, answer)) return;
      }
    });
    TwoLegProvider provider;
    SetSecurityProvider(&provider);
    {
      TzHttpConnection c;
      c.port = static_cast<uint16_t>(server.port());
      c.connectTimeOut = 5;
      c.socket.replyTimeOut = 10;
      (proxy ? c.proxyAuth : c.hostAuth).user = "TESTDOM/alice";
      (proxy ? c.proxyAuth : c.hostAuth).password = "alice-pw";
      (proxy ? c.proxyAuth : c.hostAuth).principal = "HTTP@127.0.0.1";
      for (int exchange = 1; exchange <= 2; ++exchange) {
        c.request.Reset();
        c.request.AddPart()->firstLine = "GET /x HTTP/1.1";
        c.request.SetHeader("Host", "127.0.0.1");
        c.request.SetHeader("Content-Length", "0");
        std::string error;
        const TzStatus rc = c.Exchange(false, 1 << 20, "", error);
        if (exchange == 1) {
          EXPECT_EQ(rc, TzStatus::kNetworkFailure) << what << ": " << error;
          EXPECT_FALSE(c.socket.connected()) << what;
        } else {
          EXPECT_EQ(rc, TzStatus::kOk) << what << ": " << error;
        }
      }
    }
    SetSecurityProvider(nullptr);
    server.Stop();
    EXPECT_EQ(server.accepted(), 2) << what;
  }
}

}  // namespace
