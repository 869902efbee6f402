// TLS sessions and records against a loopback TLS server: a new connection to the same server
// with the same settings resumes the session of an earlier verified handshake, never one of
// other settings, of another server behind the same proxy, nor after a failed verification;
// records read ahead are seen when the connection is checked for bytes that answer nothing; a
// long write arrives whole.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "scratch_dir.h"
#include "scripted_server.h"
#include "test_certificate.h"
#include "transport/connection.h"
#include "transport/connection_target.h"
#include "transport/socket.h"

namespace {

using test_peer::ScriptedServer;

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// A server context on a certificate for 127.0.0.1 made in `dir` (cert.pem), at most
// `maxVersion`.
ContextPtr ServerContext(const std::string& dir, int maxVersion) {
  tztest::MakeCertificate(dir + "/cert.pem", dir + "/key.pem");
  ContextPtr context(SSL_CTX_new(TLS_server_method()));
  EXPECT_EQ(
      SSL_CTX_use_certificate_file(context.get(), (dir + "/cert.pem").c_str(), SSL_FILETYPE_PEM),
      1);
  EXPECT_EQ(
      SSL_CTX_use_PrivateKey_file(context.get(), (dir + "/key.pem").c_str(), SSL_FILETYPE_PEM), 1);
  SSL_CTX_set_max_proto_version(context.get(), maxVersion);
  return context;
}

// The server end: the handshake, then one answer to every request until the client closes.
// After each answer a stray record follows at once when `stray` is set.
void Serve(SSL_CTX* context, int fd, bool stray = false) {
  SslPtr ssl(SSL_new(context));
  SSL_set_fd(ssl.get(), fd);
  if (SSL_accept(ssl.get()) == 1) {
    std::string data;
    char piece[4096];
    for (;;) {
      const size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        data.erase(0, end + 4);
        static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        // Both records leave in one segment, so that they arrive together.
        const int on = 1, off = 0;
        setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
        SSL_write(ssl.get(), kAnswer, sizeof kAnswer - 1);
        if (stray) SSL_write(ssl.get(), "HTTP/1.1 200 OK\r\n", 17);
        setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
        continue;
      }
      const int n = SSL_read(ssl.get(), piece, sizeof piece);
      if (n <= 0) break;
      data.append(piece, static_cast<size_t>(n));
    }
  }
  ERR_clear_error();
}

// One request and its answer on a new socket; whether the session was resumed, or nothing when
// the connection failed.
std::optional<bool> Round(int port, const std::string& caFile) {
  TzSocket s;
  s.useTls = true;
  s.caFile = caFile;
  if (!s.Connect("127.0.0.1", port, 5)) return std::nullopt;
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(s.Write(request.data(), static_cast<int>(request.size())), TzStatus::kOk);
  // The answer, and with it the tickets a TLS 1.3 server sends after the handshake.
  char answer[64];
  int got = 0;
  EXPECT_EQ(s.Read(answer, 40, false, got), TzStatus::kOk) << s.lastError;
  EXPECT_EQ(std::string(answer, static_cast<size_t>(got)),
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  return SSL_session_reused(s.tls.get()) == 1;
}

TEST(TlsSession, ANewConnectionResumesOnlyUnderTheSameSettings) {
  tztest::ScratchDir dir;
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
    ForgetTlsSessions();
    const std::string sub = dir.Sub(std::to_string(version));
    const ContextPtr context = ServerContext(sub, version);
    ScriptedServer server([&](int fd, int) { Serve(context.get(), fd); });
    // The same certificate trusted under another name: other settings, other sessions.
    const std::string cert = sub + "/cert.pem", copy = sub + "/copy.pem";
    std::filesystem::copy_file(cert, copy);
    EXPECT_EQ(Round(server.port(), cert), false);
    EXPECT_EQ(TlsSessionsKept(), 1u);
    EXPECT_EQ(Round(server.port(), cert), true);
    EXPECT_EQ(Round(server.port(), copy), false);
    EXPECT_EQ(Round(server.port(), copy), true);
    EXPECT_EQ(Round(server.port(), cert), true);
    EXPECT_EQ(TlsSessionsKept(), 2u);
  }
}

TEST(TlsSession, AFailedVerificationKeepsNothing) {
  tztest::ScratchDir dir;
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
    ForgetTlsSessions();
    const std::string trusted = dir.Sub("trusted" + std::to_string(version));
    const std::string stranger = dir.Sub("stranger" + std::to_string(version));
    const ContextPtr good = ServerContext(trusted, version);
    const ContextPtr bad = ServerContext(stranger, version);
    // The second connection meets a certificate nobody trusts, the others the trusted one.
    ScriptedServer server([&](int fd, int index) { Serve((index == 1 ? bad : good).get(), fd); });
    const std::string ca = trusted + "/cert.pem";
    EXPECT_EQ(Round(server.port(), ca), false);
    EXPECT_EQ(TlsSessionsKept(), 1u);
    // The session offered is not taken by the stranger, whose certificate fails: nothing kept,
    // the earlier session forgotten too.
    EXPECT_EQ(Round(server.port(), ca), std::nullopt);
    EXPECT_EQ(TlsSessionsKept(), 0u);
    EXPECT_EQ(Round(server.port(), ca), false);
    // Trusting nothing the server shows: never kept.
    ForgetTlsSessions();
    EXPECT_EQ(Round(server.port(), stranger + "/cert.pem"), std::nullopt);
    EXPECT_EQ(TlsSessionsKept(), 0u);
  }
}

// One exchange through a CONNECT tunnel of the proxy at `proxyPort` to 127.0.0.1:`targetPort`;
// whether the session was resumed, or nothing when the exchange failed.
std::optional<bool> TunnelRound(int proxyPort, int targetPort, const std::string& caFile) {
  TzHttpConnection c;
  c.port = static_cast<uint16_t>(proxyPort);
  c.connectTimeOut = 5;
  c.mode = connection_mode::kTunnel;
  c.tunnel = true;
  c.targetHost = "127.0.0.1";
  c.targetPort = targetPort;
  c.socket.caFile = caFile;
  c.socket.replyTimeOut = 10;
  TzData* head = c.request.AddPart();
  head->firstLine = "GET / HTTP/1.1";
  c.request.SetHeader("Host", "127.0.0.1:" + std::to_string(targetPort));
  std::string error;
  if (c.Exchange(false, 0, "", error) != TzStatus::kOk) {
    ADD_FAILURE() << error;
    return std::nullopt;
  }
  return SSL_session_reused(c.socket.tls.get()) == 1;
}

// Behind one proxy, two servers of one name on different ports are different servers: a session
// of the one is never offered to the other, although the proxy connected to is the same.
TEST(TlsSession, ThroughAProxyTheTargetPortKeepsSessionsApart) {
  tztest::ScratchDir dir;
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
    ForgetTlsSessions();
    const std::string sub = dir.Sub(std::to_string(version));
    const ContextPtr context = ServerContext(sub, version);
    // The proxy opens every tunnel and plays the server behind it itself, whatever the port: a
    // session offered to the wrong port is taken, and shows.
    ScriptedServer proxy([&](int fd, int) {
      if (!test_peer::ReadRequest(fd).starts_with("CONNECT 127.0.0.1:")) return;
      if (!test_peer::SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
      Serve(context.get(), fd);
    });
    const std::string ca = sub + "/cert.pem";
    EXPECT_EQ(TunnelRound(proxy.port(), 443, ca), false);
    EXPECT_EQ(TunnelRound(proxy.port(), 8443, ca), false);
    EXPECT_EQ(TunnelRound(proxy.port(), 443, ca), true);
    EXPECT_EQ(TunnelRound(proxy.port(), 8443, ca), true);
    EXPECT_EQ(TlsSessionsKept(), 2u);
  }
}

// A record behind the answer arrives with it and is read ahead by the TLS layer, where a wait
// on the socket cannot see it: the connection is out of step all the same and is closed.
TEST(TlsSession, ARecordReadAheadBehindTheAnswerClosesTheConnection) {
  tztest::ScratchDir dir;
  const ContextPtr context = ServerContext(dir.Sub("peer"), TLS1_3_VERSION);
  for (const bool stray : {false, true}) {
    SCOPED_TRACE(stray ? "a stray record" : "nothing behind");
    ScriptedServer server([&](int fd, int) { Serve(context.get(), fd, stray); });
    TzHttpConnection c;
    c.port = static_cast<uint16_t>(server.port());
    c.tls = true;
    c.socket.useTls = true;
    c.socket.caFile = dir / "peer/cert.pem";
    TzData* head = c.request.AddPart();
    head->firstLine = "GET / HTTP/1.1";
    c.request.SetHeader("Host", "127.0.0.1");
    std::string error;
    ASSERT_EQ(c.Exchange(false, 0, "", error), TzStatus::kOk) << error;
    EXPECT_EQ(c.response.parts[0]->body, "ok");
    EXPECT_EQ(c.socket.connected(), !stray);
  }
}

// Records of a long write leave gathered into few sends: every byte arrives, in order, both
// when the block gathers and when a log keeps it to single records.
TEST(TlsSession, ALongWriteArrivesWhole) {
  tztest::ScratchDir dir;
  const ContextPtr context = ServerContext(dir.Sub("peer"), TLS1_3_VERSION);
  std::string data(3 * 1024 * 1024 + 12345, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  for (const bool logged : {false, true}) {
    SCOPED_TRACE(logged ? "with a log" : "without a log");
    std::string received;
    ScriptedServer server([&](int fd, int) {
      SslPtr ssl(SSL_new(context.get()));
      SSL_set_fd(ssl.get(), fd);
      if (SSL_accept(ssl.get()) != 1) return;
      char piece[65536];
      int n;
      while (received.size() < data.size() && (n = SSL_read(ssl.get(), piece, sizeof piece)) > 0) {
        received.append(piece, static_cast<size_t>(n));
      }
      SSL_write(ssl.get(), "k", 1);  // the client closes only once all is here
      ERR_clear_error();
    });
    TzSocket s;
    s.useTls = true;
    s.caFile = dir / "peer/cert.pem";
    if (logged) s.logFile = dir / "socket.log";
    ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5)) << s.lastError;
    EXPECT_EQ(s.Write(data.data(), static_cast<int>(data.size())), TzStatus::kOk) << s.lastError;
    EXPECT_TRUE(s.tlsGathered.empty());
    char done = 0;
    int got = 0;
    EXPECT_EQ(s.Read(&done, 1, false, got), TzStatus::kOk);
    EXPECT_EQ(done, 'k');
    s.Close();
    server.Stop();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
  }
}

}  // namespace
