// TLS sessions, contexts and records against a loopback TLS server: a new connection to the
// same server with the same settings resumes the session of an earlier verified handshake, never
// one of other settings, of another server behind the same proxy, nor after a failed
// verification; a context is used again only while its files and pass phrase are the same;
// records read ahead are seen when the connection is checked for bytes that answer nothing; a
// long write arrives whole.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "scripted_server.h"
#include "test_certificate.h"
#include "test_files.h"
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

namespace {

// A TLS connection to 127.0.0.1:`port` trusting `caFile` and presenting `certificate` with its
// key when set; connected() and lastError tell how it went.
std::unique_ptr<TzSocket> Open(int port, const std::string& caFile,
                               const std::string& certificate = {}, const std::string& key = {},
                               const std::string& phrase = {}) {
  auto s = std::make_unique<TzSocket>();
  s->useTls = true;
  s->caFile = caFile;
  s->certificateFile = certificate;
  s->keyFile = key;
  s->keyPassword = phrase;
  s->replyTimeOut = 10;
  static_cast<void>(s->Connect("127.0.0.1", port, 5));
  return s;
}

// Whether a request on the open connection is answered. A connection the server has answered
// may close: the server wrote what follows the handshake (tickets) before it answered.
bool Answered(TzSocket& s) {
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  char answer[64];
  int got = 0;
  return s.Write(request.data(), static_cast<int>(request.size())) == TzStatus::kOk &&
         s.Read(answer, 40, false, got) == TzStatus::kOk && got == 40;
}

// Files written now are kept in contexts only once their times can no longer hide a rewrite.
void WaitUntilSettled() {
  std::this_thread::sleep_for(std::chrono::seconds(kTlsFileSettleSeconds) +
                              std::chrono::milliseconds(300));
}

}  // namespace

TEST(TlsContext, ANewConnectionWithTheSameFilesSharesTheContext) {
  tztest::ScratchDir dir;
  const ContextPtr context = ServerContext(dir.Sub("peer"), TLS1_3_VERSION);
  ScriptedServer server([&](int fd, int) { Serve(context.get(), fd); });
  // More names of the server's certificate than contexts are kept.
  std::vector<std::string> cas;
  for (size_t i = 0; i <= kMaxTlsContexts; ++i) {
    cas.push_back(dir / ("ca" + std::to_string(i) + ".pem"));
    std::filesystem::copy_file(dir / "peer/cert.pem", cas.back());
  }
  WaitUntilSettled();
  const size_t made = TlsContextsMade();
  const auto first = Open(server.port(), cas[0]);
  ASSERT_TRUE(first->connected()) << first->lastError;
  const auto second = Open(server.port(), cas[0]);
  ASSERT_TRUE(second->connected()) << second->lastError;
  EXPECT_EQ(TlsContextsMade(), made + 1);
  EXPECT_EQ(SSL_get_SSL_CTX(first->tls.get()), SSL_get_SSL_CTX(second->tls.get()));

  // A file written just now serves its connection and is read again for the next.
  const std::string fresh = dir / "fresh.pem";
  std::filesystem::copy_file(dir / "peer/cert.pem", fresh);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Answered(*Open(server.port(), fresh)));
  EXPECT_EQ(TlsContextsMade(), made + 3);

  // The least recently used goes; connections holding it go on with it.
  for (size_t i = 1; i < cas.size(); ++i) EXPECT_TRUE(Answered(*Open(server.port(), cas[i])));
  EXPECT_EQ(TlsContextsKept(), kMaxTlsContexts);
  EXPECT_EQ(TlsContextsMade(), made + 3 + kMaxTlsContexts);
  EXPECT_TRUE(Answered(*first));
  EXPECT_TRUE(Answered(*second));
  EXPECT_TRUE(Answered(*Open(server.port(), cas.back())));
  EXPECT_EQ(TlsContextsMade(), made + 3 + kMaxTlsContexts);
  EXPECT_TRUE(Answered(*Open(server.port(), cas[0])));
  EXPECT_EQ(TlsContextsMade(), made + 4 + kMaxTlsContexts);
}

// A kept context never outlives a change of its CaFile, or of the system's file when there is
// none: the next connection trusts what the file holds now, however it was changed.
TEST(TlsContext, AChangedCaFileDecidesTheNextConnection) {
  tztest::ScratchDir dir;
  const ContextPtr context = ServerContext(dir.Sub("peer"), TLS1_3_VERSION);
  tztest::MakeCertificate(dir / "stranger.pem", dir / "stranger.key");
  ScriptedServer server([&](int fd, int) { Serve(context.get(), fd); });
  // Both certificates padded to one size, so that a rewrite in place keeps the file's size.
  std::string trusted = tztest::ReadFile(dir / "peer/cert.pem");
  std::string stranger = tztest::ReadFile(dir / "stranger.pem");
  const size_t size = std::max(trusted.size(), stranger.size());
  trusted.resize(size, '\n');
  stranger.resize(size, '\n');
  struct Case {
    const char* name;
    void (*change)(const std::string& path, const std::string& bytes);
    const char* errorPart;
    bool system = false;  // the file named by SSL_CERT_FILE, with no CaFile
  };
  const auto rename_over = [](const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(tztest::WriteFile(path + ".new", bytes));
    std::filesystem::rename(path + ".new", path);
  };
  const Case cases[] = {
      {"a new file renamed over it", rename_over, "certificate verify failed"},
      {"the system's file, a new one renamed over it", rename_over, "certificate verify failed",
       true},
      {"rewritten in place to the same size, its write time put back",
       [](const std::string& path, const std::string& bytes) {
         const auto written = std::filesystem::last_write_time(path);
         std::FILE* f = std::fopen(path.c_str(), "r+b");
         ASSERT_NE(f, nullptr);
         EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
         std::fclose(f);
         std::filesystem::last_write_time(path, written);
       },
       "certificate verify failed"},
      {"removed",
       [](const std::string& path, const std::string&) { std::filesystem::remove(path); },
       "cannot load the trusted certificates"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(tztest::WriteFile(dir / ("ca" + std::to_string(i) + ".pem"), trusted));
  }
  const std::string no_certificates = dir.Sub("no-certificates");
  WaitUntilSettled();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string ca = dir / ("ca" + std::to_string(i) + ".pem");
    if (cases[i].system) {
      setenv("SSL_CERT_FILE", ca.c_str(), 1);
      setenv("SSL_CERT_DIR", no_certificates.c_str(), 1);
    }
    const std::string ca_file = cases[i].system ? "" : ca;
    const auto before = Open(server.port(), ca_file);
    ASSERT_TRUE(before->connected()) << before->lastError;
    const size_t kept = TlsContextsKept();
    cases[i].change(ca, stranger);
    const auto after = Open(server.port(), ca_file);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    EXPECT_FALSE(after->connected());
    EXPECT_NE(after->lastError.find(cases[i].errorPart), std::string::npos) << after->lastError;
    EXPECT_EQ(TlsContextsKept(), kept - 1);  // the stale one is gone, nothing new kept
    EXPECT_TRUE(Answered(*before));
  }
}

// The pass phrase is part of what a context is kept for: a wrong one fails even after the right
// one opened the same key.
TEST(TlsContext, EveryPassPhraseIsCheckedAgainstTheKey) {
  tztest::ScratchDir dir;
  const ContextPtr context = ServerContext(dir.Sub("peer"), TLS1_3_VERSION);
  ScriptedServer server([&](int fd, int) { Serve(context.get(), fd); });
  const std::string client = dir / "client.pem", key = dir / "client.key";
  tztest::MakeCertificate(client, dir / "plain.key");
  {
    std::FILE* in = std::fopen((dir / "plain.key").c_str(), "r");
    ASSERT_NE(in, nullptr);
    EVP_PKEY* pkey = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    ASSERT_NE(pkey, nullptr);
    std::FILE* out = std::fopen(key.c_str(), "w");
    ASSERT_NE(out, nullptr);
    char phrase[] = "secret";
    EXPECT_EQ(PEM_write_PrivateKey(out, pkey, EVP_aes_128_cbc(), nullptr, 0, nullptr, phrase), 1);
    std::fclose(out);
    EVP_PKEY_free(pkey);
  }
  WaitUntilSettled();
  const std::string ca = dir / "peer/cert.pem";
  const auto opened = Open(server.port(), ca, client, key, "secret");
  ASSERT_TRUE(opened->connected()) << opened->lastError;
  for (const char* phrase : {"wrong", "", "secret\n", "secre"}) {
    SCOPED_TRACE(phrase);
    const auto refused = Open(server.port(), ca, client, key, phrase);
    EXPECT_FALSE(refused->connected());
    EXPECT_NE(refused->lastError.find("cannot load the private key " + key), std::string::npos)
        << refused->lastError;
  }
  const size_t made = TlsContextsMade();
  const auto again = Open(server.port(), ca, client, key, "secret");
  ASSERT_TRUE(again->connected()) << again->lastError;
  EXPECT_EQ(TlsContextsMade(), made);
  EXPECT_EQ(SSL_get_SSL_CTX(opened->tls.get()), SSL_get_SSL_CTX(again->tls.get()));
  EXPECT_TRUE(Answered(*opened));
  EXPECT_TRUE(Answered(*again));
}
