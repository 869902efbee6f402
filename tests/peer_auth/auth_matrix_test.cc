// HTTP authentication end to end against real peers on 127.0.0.1 (scripts/peers/auth-peers.sh):
// every scheme towards an origin and towards a proxy, with right and wrong credentials, through
// the connection the library uses (server text, pool, exchange, CONNECT tunnel with TLS).
// Kerberos runs in a private realm with a ticket cache made by kinit; NTLM is verified by
// gss-ntlmssp behind Apache, so a wrong password is refused for real.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "base/text.h"
#include "core/request.h"
#include "exchange/request_connection.h"
#include "scripted_server.h"
#include "test_files.h"
#include "transport/auth_params.h"
#include "transport/connection.h"
#include "transport/connection_target.h"

namespace {

// What an exchange ends with, as the tables below write it.
constexpr TzStatus kDone = TzStatus::kOk;
constexpr TzStatus kNet = TzStatus::kNetworkFailure;
constexpr TzStatus kHost = TzStatus::kHostAuthFailed;
constexpr TzStatus kProxy = TzStatus::kProxyAuthFailed;

std::map<std::string, std::string> g_peers;
std::string g_dir;

std::string RunShell(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return "cannot run " + command;
  }
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  status = pclose(pipe);
  return out;
}

// The peers the test run started (TZ_AUTH_PEERS names their directory), or, for a program run
// alone, peers it starts itself and stops at its end.
class PeersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* shared = std::getenv("TZ_AUTH_PEERS");
    if (shared != nullptr && *shared != '\0') {
      g_dir = shared;
    } else {
      char pattern[] = "/tmp/tz-auth-peers-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      g_dir = pattern;
      owned_ = true;
      int status = 0;
      const std::string out = RunShell(Script() + " start " + g_dir, status);
      ASSERT_EQ(status, 0) << "the authentication peers did not start: " << out;
    }
    std::ifstream env(g_dir + "/peers.env");
    ASSERT_TRUE(env.good()) << "no peers in " << g_dir << " (scripts/peers/auth-peers.sh start)";
    for (std::string line; std::getline(env, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) g_peers[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The library reads the realm and the logged-on user's tickets from here, as a user's
    // session would provide them.
    setenv("KRB5_CONFIG", g_peers["KRB5_CONFIG"].c_str(), 1);
    setenv("KRB5CCNAME", g_peers["KRB5CCNAME"].c_str(), 1);
  }
  void TearDown() override {
    if (!owned_) return;
    int status = 0;
    RunShell(Script() + " stop " + g_dir, status);
    RunShell("rm -rf " + g_dir, status);
  }

 private:
  static std::string Script() {
    return std::string(TZ_TEST_DATA_DIR) + "/../scripts/peers/auth-peers.sh";
  }
  bool owned_ = false;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

// Replaces ${NAME} by the peer value.
std::string Expand(std::string text) {
  for (size_t at; (at = text.find("${")) != std::string::npos;) {
    const size_t end = text.find('}', at);
    text.replace(at, end - at + 1, g_peers[text.substr(at + 2, end - at - 2)]);
  }
  return text;
}

struct Outcome {
  TzStatus rc = TzStatus::kNetworkFailure;
  std::string status;
  std::string body;
  std::string errorText;
  std::string log;
};

// One GET for `path` on the request's server, on a fresh pool (or on `shared`, where the
// request's connection stays when the request is closed at the end); `hostUser` and
// `hostPassword` stand for credentials of the server side (the connect string has none for it).
Outcome Get(const std::string& server, bool ssl, const std::string& path,
            const std::string& hostUser = "", const std::string& hostPassword = "",
            int exchanges = 1, TzHttpConnectionList* shared = nullptr) {
  Outcome outcome;
  TzHttpConnectionList fresh;
  TzHttpConnectionList& pool = shared != nullptr ? *shared : fresh;
  TzRequest request;
  const std::string log = g_dir + "/socket.log";
  std::remove(log.c_str());
  request.ReadConnectString(("Server=|" + Expand(server) + "| Ssl=|" + (ssl ? "yes" : "no") +
                             "| CaFile=|" + g_peers["CA_FILE"] + "| ConnectionTimeOut=|5|" +
                             " ReplyTimeOut=|20| SocketLog=|" + log + "|")
                                .c_str());
  const TzConnectionTarget target = ReadConnectionTarget(request.server, request.ssl);
  TzHttpConnection* c = ConnectionForRequest(pool, request, target);
  if (c == nullptr) {
    outcome.errorText = "no connection";
    return outcome;
  }
  c->hostAuth.user = hostUser;
  c->hostAuth.password = hostPassword;
  const std::string host_port = target.serverHost + ":" + std::to_string(target.serverPort);
  for (int i = 0; i < exchanges; ++i) {
    c->request.Reset();
    TzData* head = c->request.AddPart();
    head->firstLine =
        "GET " +
        (target.mode == connection_mode::kThroughProxy ? "http://" + host_port + path : path) +
        " HTTP/1.1";
    c->request.SetHeader("Host", host_port);
    c->request.SetHeader("Content-Length", "0");
    outcome.rc = c->Exchange(false, 1 << 20, "", outcome.errorText);
    outcome.status = c->response.parts.empty() ? "" : c->response.parts[0]->firstLine;
    outcome.body = c->response.parts.empty() ? "" : c->response.parts[0]->body;
    c->response.Reset();
    if (outcome.rc != kDone) break;
  }
  outcome.log = tztest::ReadFile(log);
  return outcome;
}

struct Row {
  const char* what;
  const char* server;
  bool ssl;
  const char* path;
  const char* hostUser;
  const char* hostPassword;
  TzStatus rc;       // of the exchange
  const char* body;  // start of the body when rc is kDone
};

// scheme x origin/proxy x right/wrong credentials. Proxies forward to the plain origin, or
// tunnel to the TLS origin (Ssl yes).
const Row kMatrix[] = {
    // Origin 401 (server side).
    {"apache origin Basic", "127.0.0.1:${ORIGIN}", false, "/basic/index.txt", "alice", "alice-pw",
     kDone, "basic ok"},
    {"apache origin Basic wrong", "127.0.0.1:${ORIGIN}", false, "/basic/index.txt", "alice",
     "wrong", kHost, ""},
    {"apache origin Basic no user", "127.0.0.1:${ORIGIN}", false, "/basic/index.txt", "", "", kHost,
     ""},
    {"apache origin Digest", "127.0.0.1:${ORIGIN}", false, "/digest/index.txt", "alice", "alice-pw",
     kDone, "digest ok"},
    {"apache origin Digest wrong", "127.0.0.1:${ORIGIN}", false, "/digest/index.txt", "alice",
     "wrong", kHost, ""},
    {"twisted origin Digest md5-sess", "127.0.0.1:${MD5SESS_ORIGIN}", false, "/x", "alice",
     "alice-pw", kDone, "md5-sess origin ok"},
    {"twisted origin Digest md5-sess wrong", "127.0.0.1:${MD5SESS_ORIGIN}", false, "/x", "alice",
     "wrong", kHost, ""},
    {"apache origin Kerberos single sign-on", "localhost:${ORIGIN}", false, "/negotiate/index.txt",
     "", "", kDone, "negotiate ok"},
    {"apache origin Kerberos password", "localhost:${ORIGIN}", false, "/negotiate/index.txt",
     "TEST.LOCAL/alice", "alice-pw", kDone, "negotiate ok"},
    {"apache origin Kerberos password wrong", "localhost:${ORIGIN}", false, "/negotiate/index.txt",
     "TEST.LOCAL/alice", "wrong", kHost, ""},
    {"apache origin NTLM", "127.0.0.1:${ORIGIN}", false, "/ntlm/index.txt", "TESTDOM/alice",
     "alice-pw", kDone, "ntlm ok"},
    {"apache origin NTLM wrong", "127.0.0.1:${ORIGIN}", false, "/ntlm/index.txt", "TESTDOM/alice",
     "wrong", kHost, ""},
    // A password beyond ASCII: the same text in Windows-1252 bytes is read as the same
    // characters, one other letter is refused. (gss-ntlmssp behind Apache refuses user names
    // beyond ASCII before it checks anything, so the Unicode upper-casing of the user is
    // pinned by the unit tests against the formula.)
    {"apache origin NTLM non-ASCII password", "127.0.0.1:${ORIGIN}", false, "/ntlm/index.txt",
     "TESTDOM/bob", "p\xC3\xA4sswort", kDone, "ntlm ok"},
    {"apache origin NTLM non-ASCII password 1252", "127.0.0.1:${ORIGIN}", false, "/ntlm/index.txt",
     "TESTDOM/bob", "p\xE4sswort", kDone, "ntlm ok"},
    {"apache origin NTLM non-ASCII password wrong letter", "127.0.0.1:${ORIGIN}", false,
     "/ntlm/index.txt", "TESTDOM/bob", "p\xF6sswort", kHost, ""},
    // Proxy 407 (proxy side), credentials from the server text.
    {"apache proxy Basic",
     "PROXY::http://127.0.0.1:${PROXY_BASIC}(alice;alice-pw)::127.0.0.1:${PLAIN}", false,
     "/index.txt", "", "", kDone, "origin ok"},
    {"apache proxy Basic wrong",
     "PROXY::http://127.0.0.1:${PROXY_BASIC}(alice;wrong)::127.0.0.1:${PLAIN}", false, "/index.txt",
     "", "", kProxy, ""},
    {"apache proxy Basic tunnel",
     "PROXY::http://127.0.0.1:${PROXY_BASIC}(alice;alice-pw)::localhost:${TLS}", true, "/index.txt",
     "", "", kDone, "origin ok"},
    {"apache proxy Digest",
     "PROXY::http://127.0.0.1:${PROXY_DIGEST}(alice;alice-pw)::127.0.0.1:${PLAIN}", false,
     "/index.txt", "", "", kDone, "origin ok"},
    {"apache proxy Digest wrong",
     "PROXY::http://127.0.0.1:${PROXY_DIGEST}(alice;wrong)::127.0.0.1:${PLAIN}", false,
     "/index.txt", "", "", kProxy, ""},
    {"apache proxy Digest tunnel",
     "PROXY::http://127.0.0.1:${PROXY_DIGEST}(alice;alice-pw)::localhost:${TLS}", true,
     "/index.txt", "", "", kDone, "origin ok"},
    {"apache proxy Negotiate single sign-on",
     "PROXY::http://localhost:${PROXY_NEGOTIATE}::127.0.0.1:${PLAIN}", false, "/index.txt", "", "",
     kDone, "origin ok"},
    {"apache proxy Negotiate tunnel",
     "PROXY::http://localhost:${PROXY_NEGOTIATE}::localhost:${TLS}", true, "/index.txt", "", "",
     kDone, "origin ok"},
    {"apache proxy NTLM",
     "PROXY::http://127.0.0.1:${PROXY_NTLM}(TESTDOM/alice;alice-pw)::127.0.0.1:${PLAIN}", false,
     "/index.txt", "", "", kDone, "origin ok"},
    {"apache proxy NTLM wrong",
     "PROXY::http://127.0.0.1:${PROXY_NTLM}(TESTDOM/alice;wrong)::127.0.0.1:${PLAIN}", false,
     "/index.txt", "", "", kProxy, ""},
    {"apache proxy NTLM tunnel",
     "PROXY::http://127.0.0.1:${PROXY_NTLM}(TESTDOM/alice;alice-pw)::localhost:${TLS}", true,
     "/index.txt", "", "", kDone, "origin ok"},
    {"squid proxy Basic",
     "PROXY::http://127.0.0.1:${SQUID_BASIC}(alice;alice-pw)::127.0.0.1:${PLAIN}", false,
     "/index.txt", "", "", kDone, "origin ok"},
    {"squid proxy Basic wrong",
     "PROXY::http://127.0.0.1:${SQUID_BASIC}(alice;wrong)::127.0.0.1:${PLAIN}", false, "/index.txt",
     "", "", kProxy, ""},
    {"squid proxy Basic tunnel",
     "PROXY::http://127.0.0.1:${SQUID_BASIC}(alice;alice-pw)::localhost:${TLS}", true, "/index.txt",
     "", "", kDone, "origin ok"},
    {"squid proxy Digest",
     "PROXY::http://127.0.0.1:${SQUID_DIGEST}(alice;alice-pw)::127.0.0.1:${PLAIN}", false,
     "/index.txt", "", "", kDone, "origin ok"},
    {"squid proxy Digest wrong",
     "PROXY::http://127.0.0.1:${SQUID_DIGEST}(alice;wrong)::127.0.0.1:${PLAIN}", false,
     "/index.txt", "", "", kProxy, ""},
    {"squid proxy Digest tunnel",
     "PROXY::http://127.0.0.1:${SQUID_DIGEST}(alice;alice-pw)::localhost:${TLS}", true,
     "/index.txt", "", "", kDone, "origin ok"},
    {"twisted proxy Digest md5-sess",
     "PROXY::http://127.0.0.1:${MD5SESS_PROXY}(alice;alice-pw)::127.0.0.1:${PLAIN}", false,
     "/index.txt", "", "", kDone, "origin ok"},
    {"twisted proxy Digest md5-sess wrong",
     "PROXY::http://127.0.0.1:${MD5SESS_PROXY}(alice;wrong)::127.0.0.1:${PLAIN}", false,
     "/index.txt", "", "", kProxy, ""},
};

TEST(AuthMatrix, SchemeBySideAndCredentials) {
  for (const Row& row : kMatrix) {
    const Outcome got = Get(row.server, row.ssl, row.path, row.hostUser, row.hostPassword);
    EXPECT_EQ(got.rc, row.rc) << row.what << ": " << got.status << " " << got.errorText;
    if (row.rc == kDone) {
      EXPECT_EQ(got.body.rfind(row.body, 0), 0u) << row.what << ": " << got.body;
    }
    // Neither the password nor a Basic answer appears in the socket log.
    EXPECT_EQ(got.log.find("alice-pw"), std::string::npos) << row.what;
    EXPECT_EQ(got.log.find(Base64Encode("alice:alice-pw")), std::string::npos) << row.what;
    EXPECT_EQ(got.errorText.find("alice-pw"), std::string::npos) << row.what;
  }
}

// Kept-alive connections: later exchanges authenticate again (Basic, Digest) or stay
// authenticated (NTLM and Kerberos are bound to the connection).
TEST(AuthMatrix, SeveralExchangesOnOneConnection) {
  const Row rows[] = {
      {"apache proxy Digest",
       "PROXY::http://127.0.0.1:${PROXY_DIGEST}(alice;alice-pw)::127.0.0.1:${PLAIN}", false,
       "/index.txt", "", "", kDone, ""},
      {"squid proxy Digest",
       "PROXY::http://127.0.0.1:${SQUID_DIGEST}(alice;alice-pw)::127.0.0.1:${PLAIN}", false,
       "/index.txt", "", "", kDone, ""},
      {"apache origin NTLM", "127.0.0.1:${ORIGIN}", false, "/ntlm/index.txt", "TESTDOM/alice",
       "alice-pw", kDone, ""},
      {"apache origin Kerberos", "localhost:${ORIGIN}", false, "/negotiate/index.txt", "", "",
       kDone, ""},
  };
  for (const Row& row : rows) {
    const Outcome got = Get(row.server, row.ssl, row.path, row.hostUser, row.hostPassword, 3);
    EXPECT_EQ(got.rc, kDone) << row.what << ": " << got.status << " " << got.errorText;
  }
}

// Requests one after the other on one pool, through a proxy that authenticates the TCP
// connection (NTLM) and, with Ssl, a CONNECT tunnel that stays open once the proxy let it
// through: a request with other credentials never goes out on a connection that the proxy
// authenticated for alice; it authenticates itself or fails. alice's connection is still
// shared by her later requests.
TEST(AuthMatrix, PooledConnectionsKeepTheIdentityTheyAuthenticated) {
  struct Step {
    const char* what;
    const char* credentials;  // of the server text
    TzStatus rc;
    const char* user;  // as the proxy logs it
  };
  const Step steps[] = {
      {"alice", "(TESTDOM/alice;alice-pw)", kDone, "alice"},
      {"a wrong password", "(TESTDOM/alice;wrong)", kProxy, ""},
      // The logged-on user's own credentials: a Kerberos ticket that this proxy does not take.
      {"no credentials", "", kProxy, ""},
      {"bob", "(TESTDOM/bob;p\xC3\xA4sswort)", kDone, "bob"},
      {"alice again", "(TESTDOM/alice;alice-pw)", kDone, "alice"},
  };
  const std::string access_log = g_dir + "/apache/access.log";
  for (const bool tunnel : {false, true}) {
    TzHttpConnectionList pool;
    for (const Step& step : steps) {
      const std::string server = std::string("PROXY::http://127.0.0.1:${PROXY_NTLM}") +
                                 step.credentials +
                                 (tunnel ? "::localhost:${TLS}" : "::127.0.0.1:${PLAIN}");
      const size_t logged = tztest::ReadFile(access_log).size();
      const Outcome got = Get(server, tunnel, "/index.txt", "", "", 1, &pool);
      const std::string what = std::string(tunnel ? "tunnel, " : "") + step.what;
      EXPECT_EQ(got.rc, step.rc) << what << ": " << got.status << " " << got.errorText;
      if (step.rc == kDone) {
        EXPECT_EQ(got.body.rfind("origin ok", 0), 0u) << what;
      }
      // The proxy logs each request it forwarded with its user, once it has answered (a tunnel
      // only when it closes).
      if (!tunnel && step.rc == kDone) {
        const std::string expected = "200 user=TESTDOM\\\\" + std::string(step.user) + " ";
        std::string added;
        for (int wait = 0; wait < 100 && added.find(expected) == std::string::npos; ++wait) {
          if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          added = tztest::ReadFile(access_log).substr(logged);
        }
        EXPECT_NE(added.find(expected), std::string::npos) << what << ": " << added;
      }
    }
    EXPECT_EQ(pool.size(), 4u) << (tunnel ? "tunnel" : "plain");  // one per identity
  }
}

// Single sign-on without tickets, and with the key distribution centre out of reach: the
// failure names what went wrong and nothing hangs.
TEST(AuthMatrix, SingleSignOnFailures) {
  const std::string cache = g_peers["KRB5CCNAME"];
  setenv("KRB5CCNAME", ("FILE:" + g_dir + "/no-such.ccache").c_str(), 1);
  Outcome got = Get("localhost:${ORIGIN}", false, "/negotiate/index.txt");
  EXPECT_EQ(got.rc, kHost) << got.status;
  EXPECT_EQ(got.errorText, "Cannot get Credentials for current user");
  got = Get("PROXY::http://localhost:${PROXY_NEGOTIATE}::127.0.0.1:${PLAIN}", false, "/index.txt");
  EXPECT_EQ(got.rc, kProxy) << got.status;
  EXPECT_EQ(got.errorText, "Cannot get Credentials for current user");
  setenv("KRB5CCNAME", cache.c_str(), 1);

  // A service the realm does not know.
  got = Get("127.0.0.1:${ORIGIN}", false, "/negotiate/index.txt");
  EXPECT_EQ(got.rc, kHost) << got.status;
  EXPECT_EQ(got.errorText, "SEC_E_TARGET_UNKNOWN");
}

// A ticket cache with only the user's ticket-granting ticket, and a realm whose key
// distribution centre does not answer: the failure says so, without a hang.
TEST(AuthMatrix, KeyDistributionCentreOutOfReach) {
  const std::string config = g_peers["KRB5_CONFIG"];
  const std::string cache = g_peers["KRB5CCNAME"];
  const std::string fresh = "FILE:" + g_dir + "/tgt-only.ccache";
  int status = 0;
  const std::string out = RunShell(
      "echo alice-pw | KRB5_CONFIG=" + config + " KRB5CCNAME=" + fresh + " kinit alice", status);
  ASSERT_EQ(status, 0) << out;
  // The same realm, its KDC on a port where nothing listens.
  std::string down = tztest::ReadFile(config);
  const std::string kdc = "127.0.0.1:" + g_peers["KDC"];
  down.replace(down.find(kdc), kdc.size(), "127.0.0.1:1");
  const std::string down_config = g_dir + "/krb5-down.conf";
  std::ofstream(down_config) << down;
  setenv("KRB5_CONFIG", down_config.c_str(), 1);
  setenv("KRB5CCNAME", fresh.c_str(), 1);
  const Outcome got = Get("localhost:${ORIGIN}", false, "/negotiate/index.txt");
  setenv("KRB5_CONFIG", config.c_str(), 1);
  setenv("KRB5CCNAME", cache.c_str(), 1);
  EXPECT_EQ(got.rc, kHost) << got.status;
  EXPECT_EQ(got.errorText, "SEC_E_NO_AUTHENTICATING_AUTHORITY");
}

// The last token of every "Negotiate <token>" challenge header in a socket log.
std::string LastNegotiateToken(const std::string& log) {
  const std::string word = "WWW-Authenticate: Negotiate ";
  const size_t at = log.rfind(word);
  if (at == std::string::npos) return "";
  const size_t start = at + word.size();
  return log.substr(start, log.find_first_of("\r\n", start) - start);
}

// Kerberos asks the server to prove itself. Apache's final token completes the context; a
// server that accepts the token blindly and sends a proof of its own making, or one it replays
// from another exchange, is refused.
TEST(AuthMatrix, NegotiateMutualAuthentication) {
  const Outcome good = Get("localhost:${ORIGIN}", false, "/negotiate/index.txt");
  ASSERT_EQ(good.rc, kDone) << good.status << " " << good.errorText;
  const std::string genuine = LastNegotiateToken(good.log);
  ASSERT_FALSE(genuine.empty()) << "Apache sent no final token; the proof was not exercised";

  std::string random_bytes(64, '\0');
  for (size_t i = 0; i < random_bytes.size(); ++i) random_bytes[i] = static_cast<char>(i * 37 + 11);
  const struct {
    const char* what;
    std::string token;
  } cases[] = {
      {"replayed from another exchange", genuine},
      {"random bytes", Base64Encode(random_bytes)},
      {"not base64", "%%%%"},
  };
  for (const auto& c : cases) {
    test_peer::ScriptedServer server([&](int fd, int) {
      for (;;) {
        const std::string request = test_peer::ReadRequest(fd, 10);
        if (request.empty()) return;
        const bool answered = request.find("Authorization: Negotiate ") != std::string::npos;
        const std::string answer =
            answered ? "HTTP/1.1 200 OK\r\nWWW-Authenticate: Negotiate " + c.token +
                           "\r\nContent-Length: 2\r\n\r\nok"
                     : "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n"
                       "Content-Length: 0\r\n\r\n";
        if (!test_peer::SendAll(fd, answer)) return;
      }
    });
    g_peers["SCRIPTED"] = std::to_string(server.port());
    const Outcome got = Get("localhost:${SCRIPTED}", false, "/x");
    server.Stop();
    EXPECT_EQ(got.rc, kHost) << c.what << ": " << got.status;
    EXPECT_NE(got.errorText.find("final Negotiate token does not prove"), std::string::npos)
        << c.what << ": " << got.errorText;
  }
}

// A failed exchange says what happened: credentials refused, by whom and in which scheme; a
// wrong Kerberos password is refused by the realm and never tried again with NTLM.
TEST(AuthMatrix, ErrorTextsSayWhatHappened) {
  const std::string ntlm_token = "TlRMTVNTUAAB";  // Base64 of "NTLMSSP\0\1"
  // (Apache's NTLM locations challenge with the word Negotiate and take raw NTLM tokens.)
  const Row rows[] = {
      {"apache origin Basic wrong", "127.0.0.1:${ORIGIN}", false, "/basic/index.txt", "alice",
       "wrong", kHost, "the server refused the credentials (Basic)"},
      {"apache origin Digest wrong", "127.0.0.1:${ORIGIN}", false, "/digest/index.txt", "alice",
       "wrong", kHost, "the server refused the credentials (Digest)"},
      {"apache origin NTLM wrong", "127.0.0.1:${ORIGIN}", false, "/ntlm/index.txt", "TESTDOM/alice",
       "wrong", kHost, "the server refused the credentials (Negotiate)"},
      {"apache origin Kerberos password wrong", "localhost:${ORIGIN}", false,
       "/negotiate/index.txt", "TEST.LOCAL/alice", "wrong", kHost, "SEC_E_LOGON_DENIED"},
      {"squid proxy Digest wrong",
       "PROXY::http://127.0.0.1:${SQUID_DIGEST}(alice;wrong)::127.0.0.1:${PLAIN}", false,
       "/index.txt", "", "", kProxy, "the proxy refused the credentials (Digest)"},
      {"apache proxy NTLM wrong",
       "PROXY::http://127.0.0.1:${PROXY_NTLM}(TESTDOM/alice;wrong)::127.0.0.1:${PLAIN}", false,
       "/index.txt", "", "", kProxy, "the proxy refused the credentials (Negotiate)"},
  };
  for (const Row& row : rows) {
    const Outcome got = Get(row.server, row.ssl, row.path, row.hostUser, row.hostPassword);
    EXPECT_EQ(got.rc, row.rc) << row.what << ": " << got.status;
    EXPECT_EQ(got.errorText, row.body) << row.what;
  }
  // Twisted offers Digest with SHA-1 only: never answered, with MD5 or otherwise.
  const Outcome sha1 = Get("127.0.0.1:${SHA1_ORIGIN}", false, "/x", "alice", "alice-pw");
  EXPECT_EQ(sha1.rc, kHost) << sha1.status;
  EXPECT_EQ(sha1.errorText,
            "the server asks for an authentication not supported (DIGEST sha qop=auth)");
  EXPECT_EQ(sha1.log.find("Authorization:"), std::string::npos) << sha1.log;
  const Outcome kerberos =
      Get("localhost:${ORIGIN}", false, "/negotiate/index.txt", "TEST.LOCAL/alice", "wrong");
  EXPECT_EQ(kerberos.log.find(ntlm_token), std::string::npos) << "fell back to NTLM";
}

}  // namespace
