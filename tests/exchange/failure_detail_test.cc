// Why a connection or an answer failed, as the caller sees it: connect and TLS failures keep
// REQUEST 104 "Network error" with the server as info and say why in ERROR_INFO DETAIL, with
// nothing written on standard error; a TLS stream that ends without close_notify is never taken
// for the end of a close-delimited answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "scripted_server.h"
#include "test_files.h"
#include "tls_peer.h"
#include "transport/socket.h"
#include "tzc.h"

namespace {

using test_peer::ScriptedServer;
using test_peer::TlsPeer;
using tztest::ReadFile;
using tztest::Scratch;
using tztest::WriteFile;

// Everything written on file descriptor 2 while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { Restore(); }
  std::string Take() {
    Restore();
    return ReadFile(path_);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

class Request {
 public:
  explicit Request(const std::string& connect) : handle_(TzOpenRequest(connect.c_str())) {
    EXPECT_NE(handle_, 0);
  }
  ~Request() { TzCloseRequest(handle_); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  int Run(const std::string& command) {
    return TzCommand(handle_, command.c_str(), nullptr, -1, nullptr);
  }
  std::string Error(const char* field) {
    std::vector<char> out(4096);
    const std::string command =
        std::string("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| TZ_VAR=|e| ERROR_STRING=|") + field + "|";
    TzCommand(handle_, command.c_str(), out.data(), static_cast<int>(out.size()), nullptr);
    return out.data();
  }

 private:
  TzHandle handle_;
};

// A TLS server that answers every request with a small multipart-free answer; the connection
// is left without close_notify when `notify` is false.
ScriptedServer::Script TlsAnswer(const TlsPeer& peer, std::string answer, bool notify) {
  return [&peer, answer = std::move(answer), notify](int fd, int) {
    test_peer::SslPtr ssl = peer.Accept(fd);
    if (!ssl) return;
    if (TlsPeer::ReadRequest(ssl.get()).empty()) return;
    TlsPeer::Send(ssl.get(), answer);
    if (notify) SSL_shutdown(ssl.get());
  };
}

TEST(FailureDetail, ConnectFailuresKeepTheCodeAndSayWhy) {
  const std::string dir = Scratch("connect_failures");
  TlsPeer peer(Scratch("connect_failures_peer"));    // a certificate for 127.0.0.1
  TlsPeer other(Scratch("connect_failures_other"));  // another authority, trusted instead
  ScriptedServer tls(TlsAnswer(peer, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true));
  test_peer::BlackHole hole;
  const std::string tls_port = std::to_string(tls.port());
  struct Case {
    const char* name;
    std::string server;
    std::string more;
    std::string detail;  // DETAIL starts with this
  };
  const Case cases[] = {
      {"nothing listens", "127.0.0.1:" + std::to_string(test_peer::UnusedPort()),
       "ConnectionTimeOut=|1|", "connection refused"},
      {"unknown host", "no-such-host.invalid:1081", "", "cannot resolve no-such-host.invalid"},
      {"connect never answered", "127.0.0.1:" + std::to_string(hole.port()),
       "ConnectionTimeOut=|1|", "connect timed out after 1 s"},
      {"certificate for another name", "localhost:" + tls_port,
       "Ssl=|yes| CaFile=|" + peer.certificate + "|",
       "TLS: certificate verify failed: hostname mismatch (the certificate is not for localhost)"},
      {"certificate of an unknown authority", "127.0.0.1:" + tls_port,
       "Ssl=|yes| CaFile=|" + other.certificate + "|",
       "TLS: certificate verify failed: self-signed certificate (its issuer is not in CaFile " +
           other.certificate + ")"},
  };
  StderrCapture capture(dir + "/stderr");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request("Server=|" + c.server + "| " + c.more);
    EXPECT_EQ(request.Run("TZ_CMD=|SHOP:ORDERS:LIST|"), 0);
    EXPECT_EQ(request.Error("CODE"), "104");
    EXPECT_EQ(request.Error("CLASS"), "REQUEST");
    EXPECT_EQ(request.Error("INFO"), c.server);
    EXPECT_EQ(request.Error("DESCRIPTION"), "Network error");
    const std::string detail = request.Error("DETAIL");
    EXPECT_EQ(detail.rfind(c.detail, 0), 0u) << detail;
  }
  // The library prints nothing, TLS error queue included: it is all in DETAIL.
  EXPECT_EQ(capture.Take(), "");
}

TEST(FailureDetail, TheSocketLogRecordsAConnectFailure) {
  const std::string dir = Scratch("connect_log");
  const std::string log = dir + "/socket.log";
  const std::string server = "127.0.0.1:" + std::to_string(test_peer::UnusedPort());
  Request request("Server=|" + server + "| ConnectionTimeOut=|1| SocketLog=|" + log + "|");
  EXPECT_EQ(request.Run("TZ_CMD=|SHOP:ORDERS:LIST|"), 0);
  EXPECT_NE(ReadFile(log).find("->***ERROR Connect " + server + " connection refused"),
            std::string::npos)
      << ReadFile(log);
}

// The same TLS answer, delimited by the end of the connection, with and without close_notify:
// at the socket, and as the answer of an XML command.
TEST(FailureDetail, ATlsStreamCutWithoutCloseNotifyIsNotAnEnd) {
  const std::string dir = Scratch("tls_cut");
  TlsPeer peer(dir);
  const std::string body = "<answer>" + std::string(3000, 'x') + "</answer>";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/xml\r\n\r\n" + body;

  for (const bool notify : {true, false}) {
    SCOPED_TRACE(notify ? "with close_notify" : "without close_notify");
    ScriptedServer server(TlsAnswer(peer, answer, notify));
    // At the socket: the bytes, then either the end or a refusal to call it one.
    TzSocket s;
    s.useTls = true;
    s.caFile = peer.certificate;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5)) << s.lastError;
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(s.Write(request.data(), static_cast<int>(request.size())), TzStatus::kOk);
    std::string got(answer.size() + 100, '\0');
    int n = 0;
    const TzStatus read = s.Read(got.data(), static_cast<int>(got.size()), false, n);
    if (notify) {
      EXPECT_EQ(read, TzStatus::kOk);
      EXPECT_EQ(n, static_cast<int>(answer.size()));
    } else {
      EXPECT_EQ(read, TzStatus::kTruncated);
      EXPECT_EQ(s.last.status, TzStatus::kTruncated);
      EXPECT_EQ(s.lastError, "TLS: connection closed without close_notify");
      EXPECT_FALSE(s.connected());
    }

    // As an XML answer: stored with close_notify; refused (and XMLOUT untouched) without.
    const std::string in = dir + "/in.xml", out = dir + "/out.xml";
    WriteFile(in, "<order/>");
    WriteFile(out, "before");
    Request r("Server=|127.0.0.1:" + std::to_string(server.port()) + "| Ssl=|yes| CaFile=|" +
              peer.certificate + "| ConnectionTimeOut=|2| ReplyTimeOut=|10|");
    ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|XMLIN| TYPE=|FILE| FILENAME=|" + in + "|"),
              1);
    ASSERT_EQ(
        r.Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|XMLOUT| TYPE=|FILE| FILENAME=|" + out + "|"), 1);
    const int rc = r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND|");
    if (notify) {
      EXPECT_EQ(rc, 1) << r.Error("DETAIL");
      EXPECT_EQ(ReadFile(out), body);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(r.Error("CODE"), "104");
      EXPECT_EQ(r.Error("DETAIL"), "TLS: connection closed without close_notify");
      EXPECT_EQ(ReadFile(out), "before");
    }
  }
}

}  // namespace
