// The TLS side of a scripted loopback server: a server context on a certificate made at test
// time (tztest::MakeCertificate, for 127.0.0.1), and the handshake and request reading
// that a ScriptedServer script runs on its accepted socket.
#ifndef TZC_TESTS_EXCHANGE_TLS_PEER_H_
#define TZC_TESTS_EXCHANGE_TLS_PEER_H_

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "test_certificate.h"

namespace test_peer {

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

class TlsPeer {
 public:
  // A certificate and key for 127.0.0.1 in `dir` (cert.pem, key.pem) and a context serving it.
  explicit TlsPeer(const std::string& dir)
      : certificate(dir + "/cert.pem"), context_(SSL_CTX_new(TLS_server_method())) {
    tztest::MakeCertificate(certificate, dir + "/key.pem");
    EXPECT_EQ(SSL_CTX_use_certificate_file(context_.get(), certificate.c_str(), SSL_FILETYPE_PEM),
              1);
    EXPECT_EQ(
        SSL_CTX_use_PrivateKey_file(context_.get(), (dir + "/key.pem").c_str(), SSL_FILETYPE_PEM),
        1);
  }

  // The server end of a handshake on an accepted socket; null when the client gave up (for
  // instance because it refused the certificate). The error queue of this thread is emptied.
  SslPtr Accept(int fd) const {
    SslPtr ssl(SSL_new(context_.get()));
    SSL_set_fd(ssl.get(), fd);
    const bool ok = SSL_accept(ssl.get()) == 1;
    ERR_clear_error();
    return ok ? std::move(ssl) : nullptr;
  }

  // Reads one request (head and a body of its Content-Length); empty when the client closed.
  static std::string ReadRequest(SSL* ssl) {
    std::string data;
    char piece[4096];
    for (;;) {
      const size_t head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string lower = data.substr(0, head_end);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = lower.find("\ncontent-length:");
        const size_t want =
            at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 16, nullptr, 10);
        if (data.size() >= head_end + 4 + want) return data;
      }
      const int n = SSL_read(ssl, piece, sizeof piece);
      if (n <= 0) {
        ERR_clear_error();
        return {};
      }
      data.append(piece, static_cast<size_t>(n));
    }
  }

  static bool Send(SSL* ssl, std::string_view bytes) {
    return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }

  const std::string certificate;

 private:
  struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };
  std::unique_ptr<SSL_CTX, ContextFree> context_;
};

}  // namespace test_peer

#endif  // TZC_TESTS_EXCHANGE_TLS_PEER_H_
