// The transport against real peers on loopback, started by scripts/peers/start.sh: Apache
// (TLS with a required client certificate, a certificate for another name, a forward proxy with
// CONNECT, an echo handler), Squid, tinyproxy (closes after every answer) and openssl s_server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/file_util.h"
#include "core/request.h"
#include "exchange/request_connection.h"
#include "test_files.h"
#include "transport/connection.h"
#include "transport/connection_target.h"

namespace {

// The start script writes its files into this directory: a non-empty "missing" holds its complaint
// about peers that failed to start, and "ready" marks that all of them run.
const std::string kDir = TZ_PEER_DIR;
const std::string kTls = kDir + "/tls/";
// The peers listen on consecutive ports from this base, in the order below; with a base of 18000,
// kHttps is 18001 and kSServer is 18006.
constexpr int kBase = TZ_PEER_PORT_BASE;
constexpr int kOrigin = kBase, kHttps = kBase + 1, kWrongName = kBase + 2, kApacheProxy = kBase + 3,
              kSquid = kBase + 4, kTinyproxy = kBase + 5, kSServer = kBase + 6;

class Peers : public ::testing::Test {
 protected:
  // Runs before every test, so no test starts against peers that are not up; a failed ASSERT here
  // skips the test body.
  void SetUp() override {
    const std::string missing = tztest::ReadFile(kDir + "/missing");
    ASSERT_TRUE(missing.empty()) << "the test peers could not start: " << missing;
    ASSERT_TRUE(FileExists(kDir + "/ready"))
        << "the test peers are not running: run these tests through ctest (fixture peers.start), "
           "or scripts/peers/start.sh "
        << kDir << " " << kBase;
  }

  // Opens a request on the connect string, takes its connection from the pool and builds a
  // request for `path` (absolute through a plain proxy).
  TzHttpConnection* Prepare(TzRequest& request, const std::string& connect,
                            const std::string& method, const std::string& path,
                            const std::string& body = "") {
    request.ReadConnectString(connect.c_str());
    // The target is derived from the server text and the Ssl flag together; its mode tells whether
    // a plain proxy sits in front, which decides the form of the request line below.
    const TzConnectionTarget target = ReadConnectionTarget(request.server, request.ssl);
    // Takes a connection from the fixture's pool, which may hand back one already used, so the
    // request it carries is reset first.
    TzHttpConnection* c = ConnectionForRequest(pool_, request, target);
    if (c == nullptr) return nullptr;
    const std::string host = target.serverHost + ":" + std::to_string(target.serverPort);
    c->request.Reset();
    TzData* head = c->request.AddPart();
    const std::string uri =
        target.mode == connection_mode::kThroughProxy ? "http://" + host + path : path;
    head->firstLine = method + " " + uri + " HTTP/1.1";
    c->request.SetHeader("Host", host);
    head->body = body;
    // Set after the body so that ContentLength sums what the parts now hold; a test that adds
    // parts later has to set it again.
    c->request.SetHeader("Content-Length", std::to_string(c->request.ContentLength()));
    return c;
  }

  // Bodies larger than `threshold` bytes (1 MiB by default) are written to a file named in
  // bodyFile instead of kept in memory.
  TzStatus Exchange(TzHttpConnection* c, std::string& error, int64_t threshold = 1 << 20) {
    return c->Exchange(true, threshold, "", error);
  }

  // The text after the semicolon in Certificate is the pass phrase of the encrypted key; the
  // refusal cases change or drop it.
  std::string TlsFiles() const {
    return " CaFile=|" + kTls + "ca.pem| Certificate=|" + kTls + "client.pem;secret| KeyFile=|" +
           kTls + "client-enc.key|";
  }

  // A fresh fixture is built for each test, so every test starts with an empty pool.
  TzHttpConnectionList pool_;
};

TEST_F(Peers, PlainOriginKeepsTheConnection) {
  TzRequest r;
  TzHttpConnection* c =
      Prepare(r, "Server=|127.0.0.1:" + std::to_string(kOrigin) + "|", "GET", "/index.txt");
  ASSERT_NE(c, nullptr);
  std::string error;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Exchange(c, error), TzStatus::kOk) << error;
    EXPECT_EQ(c->response.target, "200");
    EXPECT_EQ(c->response.parts[0]->body, "origin ok\n");
  }
  // The generation changes when the socket reconnects, so an unchanged value proves that all four
  // exchanges ran on one TCP connection.
  const uint64_t generation = c->socket.generation;
  ASSERT_EQ(Exchange(c, error), TzStatus::kOk);
  EXPECT_EQ(c->socket.generation, generation);  // no reconnect in between
}

TEST_F(Peers, EchoOfAMultipartBodyWithContinueAndATemporaryFile) {
  TzRequest r;
  TzHttpConnection* c =
      Prepare(r, "Server=|127.0.0.1:" + std::to_string(kOrigin) + "|", "POST", "/cgi-bin/echo");
  ASSERT_NE(c, nullptr);
  c->request.SetHeader("Content-Type", "multipart/form-data; boundary=tzb");
  c->request.SetHeader("Expect", "100-continue");
  std::string big(300000, ' ');
  // Cycles through 23 letters (i = 23 gives 'a' again), so a shifted or dropped byte in the echo
  // breaks the search for `big` below.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  for (const std::string& body : {std::string("hello"), big}) {
    TzData* part = c->request.AddPart();
    // Each part starts with CRLF and the boundary, so the echo holds "\r\n--tzb" followed by the
    // part's own headers and body.
    part->firstLine = "\r\n--tzb";
    part->headers["Content-Length"] = std::to_string(body.size());
    part->body = body;
  }
  c->request.AddPart()->firstLine = "\r\n--tzb--";
  // Set again because the parts were added after Prepare, which had counted an empty body.
  c->request.SetHeader("Content-Length", std::to_string(c->request.ContentLength()));
  std::string error;
  // A 64 KiB threshold is far below the 300000-byte echo, so the reply must land in a file.
  ASSERT_EQ(Exchange(c, error, 64 * 1024), TzStatus::kOk) << error;
  EXPECT_EQ(c->response.target, "200");
  const TzData& reply = *c->response.parts[0];
  ASSERT_FALSE(reply.bodyFile.empty());  // chunked or by length, past the threshold
  const std::string echoed = tztest::ReadFile(reply.bodyFile);
  EXPECT_EQ(echoed.size(), c->request.ContentLength());
  EXPECT_NE(echoed.find("\r\n--tzb\r\nContent-Length: 5\r\n\r\nhello\r\n--tzb\r\n"),
            std::string::npos);
  EXPECT_NE(echoed.find(big), std::string::npos);
  // The name is copied first because Reset clears the response; the check then shows that Reset
  // deletes the file.
  const std::string file = reply.bodyFile;
  c->response.Reset();
  EXPECT_FALSE(FileExists(file));
}

TEST_F(Peers, ForbiddenEndsTheExchange) {
  TzRequest r;
  TzHttpConnection* c = Prepare(r, "Server=|127.0.0.1:" + std::to_string(kOrigin) + "|", "GET",
                                "/forbidden/index.txt");
  ASSERT_NE(c, nullptr);
  std::string error;
  // A 403 answer fails the exchange as a network failure, with the status carried in the error
  // text.
  EXPECT_EQ(Exchange(c, error), TzStatus::kNetworkFailure);
  EXPECT_NE(error.find("403"), std::string::npos) << error;
}

TEST_F(Peers, TlsWithAClientCertificateInEveryForm) {
  struct Case {
    const char* name;
    std::string files;
  };
  const Case cases[] = {
      {"PEM certificate, encrypted PEM key apart", TlsFiles()},
      {"certificate and encrypted key in one file",
       " CaFile=|" + kTls + "ca.pem| Certificate=|" + kTls + "client-combined.pem;secret|"},
      {"DER certificate and DER key", " CaFile=|" + kTls + "ca.pem| Certificate=|" + kTls +
                                          "client.der| KeyFile=|" + kTls + "client.key.der|"},
  };
  // Each form of client certificate is tried under both the host name and the address, six
  // handshakes in all.
  for (const Case& k : cases) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
      TzRequest r;
      TzHttpConnection* c = Prepare(
          r,
          std::string("Server=|") + host + ":" + std::to_string(kHttps) + "| Ssl=|yes|" + k.files,
          "GET", "/index.txt");
      ASSERT_NE(c, nullptr);
      std::string error;
      ASSERT_EQ(Exchange(c, error), TzStatus::kOk) << k.name << " " << host << ": " << error;
      EXPECT_EQ(c->response.parts[0]->body, "origin ok\n");
      // A second exchange on the same connection, with no new handshake in between.
      ASSERT_EQ(Exchange(c, error), TzStatus::kOk) << k.name;  // kept alive over TLS
    }
  }
}

TEST_F(Peers, TlsRefusals) {
  struct Case {
    const char* name;
    std::string connect;
    const char* errorPart;
  };
  // Without CaFile the system store is used, which does not know the test authority; the second
  // case relies on that.
  const std::string https = "Server=|localhost:" + std::to_string(kHttps) + "| Ssl=|yes|";
  const Case cases[] = {
      {"certificate for another name",
       "Server=|localhost:" + std::to_string(kWrongName) + "| Ssl=|yes| CaFile=|" + kTls +
           "ca.pem|",
       "certificate verify failed"},
      {"authority not trusted (system store)",
       https + " Certificate=|" + kTls + "client.pem;secret| KeyFile=|" + kTls + "client-enc.key|",
       "certificate verify failed"},
      {"wrong pass phrase",
       https + " CaFile=|" + kTls + "ca.pem| Certificate=|" + kTls + "client.pem;wrong| KeyFile=|" +
           kTls + "client-enc.key|",
       "private key"},
      {"no pass phrase for an encrypted key",
       https + " CaFile=|" + kTls + "ca.pem| Certificate=|" + kTls + "client.pem| KeyFile=|" +
           kTls + "client-enc.key|",
       "private key"},
      {"no client certificate", https + " CaFile=|" + kTls + "ca.pem|", nullptr},
  };
  for (const Case& k : cases) {
    TzRequest r;
    // The short connect time-out keeps a refusal from stalling the loop.
    TzHttpConnection* c = Prepare(r, k.connect + " ConnectionTimeOut=|2|", "GET", "/index.txt");
    ASSERT_NE(c, nullptr);
    std::string error;
    EXPECT_EQ(Exchange(c, error), TzStatus::kNetworkFailure) << k.name;
    // Under TLS 1.3 the server refuses a missing client certificate only after the client's
    // handshake has finished, so when the refusal arrives (at the first read, or while the
    // request is still being written) depends on timing: the exchange fails, whatever the text.
    if (k.errorPart == nullptr) continue;
    EXPECT_NE(error.find(k.errorPart), std::string::npos) << k.name << ": " << error;
    // After any of the checked refusals the socket must be closed, so a pooled connection cannot
    // be reused half-handshaken.
    EXPECT_FALSE(c->socket.connected()) << k.name;
  }
}

TEST_F(Peers, OpensslServerWithAClientCertificate) {
  // Drives the socket directly, without the HTTP connection layer, to check TLS with a client
  // certificate against openssl s_server.
  TzSocket s;
  s.useTls = true;
  s.caFile = kTls + "ca.pem";
  s.certificateFile = kTls + "client.pem";
  s.keyFile = kTls + "client-enc.key";
  s.keyPassword = "secret";
  s.replyTimeOut = 10;
  ASSERT_TRUE(s.Connect("localhost", kSServer, 5)) << s.lastError;
  const std::string get = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(s.Write(get.data(), static_cast<int>(get.size())), TzStatus::kOk);
  char buffer[4096];
  int n = 0;
  // A single read is expected to bring at least the status line; only its start is compared.
  ASSERT_EQ(s.Read(buffer, sizeof buffer, false, n), TzStatus::kOk);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::string(buffer, static_cast<size_t>(n)).starts_with("HTTP/1.0 200 ok"));
  s.Close();
}

TEST_F(Peers, PlainRequestsThroughEveryProxy) {
  for (const int proxy : {kApacheProxy, kSquid, kTinyproxy}) {
    TzRequest r;
    // The server text names the proxy after "PROXY::" and the origin after the second "::".
    TzHttpConnection* c = Prepare(r,
                                  "Server=|PROXY::http://127.0.0.1:" + std::to_string(proxy) +
                                      "::127.0.0.1:" + std::to_string(kOrigin) + "|",
                                  "GET", "/index.txt");
    ASSERT_NE(c, nullptr);
    // Plain HTTP through any of the three proxies uses the absolute-URI mode, not a tunnel.
    EXPECT_EQ(c->mode, connection_mode::kThroughProxy);
    std::string error;
    for (int i = 0; i < 2; ++i) {  // tinyproxy closes after each answer: a new connection
      ASSERT_EQ(Exchange(c, error), TzStatus::kOk) << proxy << ": " << error;
      EXPECT_EQ(c->response.parts[0]->body, "origin ok\n") << proxy;
    }
  }
}

TEST_F(Peers, TlsThroughTheTunnelOfEveryProxy) {
  for (const int proxy : {kApacheProxy, kSquid, kTinyproxy}) {
    TzRequest r;
    TzHttpConnection* c =
        Prepare(r,
                "Server=|PROXY::http://127.0.0.1:" + std::to_string(proxy) +
                    "::localhost:" + std::to_string(kHttps) + "| Ssl=|yes|" + TlsFiles(),
                "GET", "/index.txt");
    ASSERT_NE(c, nullptr);
    // With Ssl the connection goes through a CONNECT tunnel, and TLS runs end to end with the
    // origin inside it.
    EXPECT_TRUE(c->tunnel);
    std::string error;
    // Two exchanges per proxy, so for tinyproxy the second one also covers setting up the tunnel
    // and handshake again.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(Exchange(c, error), TzStatus::kOk) << proxy << ": " << error;
      EXPECT_EQ(c->response.parts[0]->body, "origin ok\n") << proxy;
    }
  }
  // A server certificate for another name is refused inside the tunnel too.
  TzRequest r;
  // Only Squid is used for the wrong-name case; the check is that verification happens inside the
  // tunnel, not which proxy carries it.
  TzHttpConnection* c = Prepare(r,
                                "Server=|PROXY::http://127.0.0.1:" + std::to_string(kSquid) +
                                    "::localhost:" + std::to_string(kWrongName) +
                                    "| Ssl=|yes| CaFile=|" + kTls + "ca.pem|",
                                "GET", "/index.txt");
  ASSERT_NE(c, nullptr);
  std::string error;
  EXPECT_EQ(Exchange(c, error), TzStatus::kNetworkFailure);
  EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
}

}  // namespace
