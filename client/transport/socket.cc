// TzSocket on POSIX sockets and OpenSSL 3. Plain and TLS traffic both go through two small
// functions (RawReceive, RawSend) so that the reply time limit and the protection against
// SIGPIPE hold for both: TLS reaches the socket through a BIO of our own built on them.
#include "transport/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/file_util.h"
#include "base/platform.h"
#include "base/random.h"
#include "base/text.h"

namespace socket_error {

int FromErrno(int error) {
  switch (error) {
    case EAGAIN:
      return kWouldBlock;
    case EINPROGRESS:
      return 10036;
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
      return 10024;
    case ENOTSOCK:
      return 10038;
    case EMSGSIZE:
      return 10040;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
    case EPIPE:
      return kConnectionReset;
    case ENOBUFS:
      return 10055;
    case ENOTCONN:
      return kNotConnected;
    case ESHUTDOWN:
      return 10058;
    case ETIMEDOUT:
      return kTimedOut;
    case ECONNREFUSED:
      return kConnectionRefused;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return kHostUnreachable;
    default:
      return error > 0 && error < 10000 ? 10000 + error : error;
  }
}

}  // namespace socket_error

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the descriptor is readable (or writable); 1 ready, 0 time-out, -1 failure with
// errno set. A negative limit waits without limit.
int PollFor(int handle, bool write, int milliseconds) {
  pollfd p{handle, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  for (;;) {
    const int rc = poll(&p, 1, milliseconds);
    if (rc < 0 && errno == EINTR) continue;
    return rc < 0 ? -1 : (rc == 0 ? 0 : 1);
  }
}

int ReplyMilliseconds(int seconds) {
  if (seconds <= 0) return -1;
  return seconds > 2000000 ? 2000000000 : seconds * 1000;
}

// One receive of at most `length` bytes: the count, 0 when the peer closed, -1 with errno set
// (ETIMEDOUT when nothing came within the reply limit).
int RawReceive(int handle, char* buffer, int length, int reply_seconds) {
  // Bytes already waiting are taken at once; only an empty socket is waited for (at most the
  // reply limit), so a body streaming in costs one call per piece rather than two.
  const int flags = reply_seconds > 0 ? MSG_DONTWAIT : 0;
  for (;;) {
    const ssize_t n = recv(handle, buffer, static_cast<size_t>(length), flags);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (flags == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    const int ready = PollFor(handle, false, ReplyMilliseconds(reply_seconds));
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return -1;
  }
}

// One send of up to `length` bytes: the count sent (at least 1), or -1 with errno set. Never
// raises SIGPIPE.
int RawSend(int handle, const char* data, int length, int reply_seconds) {
  for (;;) {
    const ssize_t n = send(handle, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // The peer is not taking bytes: wait for room, at most the reply limit.
    const int ready = PollFor(handle, true, ReplyMilliseconds(reply_seconds));
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return -1;
  }
}

// The BIO through which TLS reaches the socket; its data is the TzSocket.
int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  auto* socket = static_cast<TzSocket*>(BIO_get_data(bio));
  return RawSend(socket->handle, data, length, socket->replyTimeOut);
}

int BioRead(BIO* bio, char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  auto* socket = static_cast<TzSocket*>(BIO_get_data(bio));
  return RawReceive(socket->handle, buffer, length, socket->replyTimeOut);
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tz socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioControl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

// The one-time start-up of the TLS library, under its own (leaf) lock.
void InitTlsOnce() {
  static std::mutex lock;
  static bool done = false;
  std::lock_guard<std::mutex> guard(lock);
  if (done) return;
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  done = true;
}

// Hands the key's pass phrase to the TLS library. An encrypted key without a pass phrase
// fails instead of prompting on the host program's terminal.
int PassPhrase(char* buffer, int size, int, void* data) {
  const auto* phrase = static_cast<const std::string*>(data);
  if (phrase == nullptr || phrase->empty() || size <= 0) return 0;
  const int n = static_cast<int>(std::min<size_t>(phrase->size(), static_cast<size_t>(size)));
  std::memcpy(buffer, phrase->data(), static_cast<size_t>(n));
  return n;
}

bool IsIpv4Literal(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

std::string TlsErrorText() {
  const unsigned long error = ERR_peek_last_error();
  if (error == 0) return {};
  char text[256];
  ERR_error_string_n(error, text, sizeof text);
  return text;
}

// Whether a failed TLS call only asks to be repeated.
bool TlsRetry(int error) {
  return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ||
         error == SSL_ERROR_WANT_X509_LOOKUP || error == SSL_ERROR_WANT_CONNECT;
}

}  // namespace

TzSocket::~TzSocket() {
  Close();
  if (logStream != nullptr) std::fclose(logStream);
}

bool TzSocket::Connect(const char* host, int port, int timeLimitSeconds) {
  lastError.clear();
  if (host == nullptr) {
    lastError = "no host";
    return false;
  }
  if (connected()) {
    Close();
    if (connected()) return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
      lastError = std::string("cannot resolve host ") + host;
      return false;
    }
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  const int limit = timeLimitSeconds <= 0 ? kDefaultConnectSeconds : timeLimitSeconds;
  const Clock::time_point start = Clock::now();
  int fd = -1;
  for (;;) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lastError = std::string("cannot create a socket: ") + std::strerror(errno);
      return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    int error = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        // The wait is the full limit each time, not what remains of it.
        const int ready = PollFor(fd, true, limit * 1000);
        socklen_t size = sizeof error;
        if (ready <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
          lastError = ready == 0 ? "connect timed out" : "connect failed";
          close(fd);
          return false;
        }
      }
    }
    if (error == 0) break;
    close(fd);
    if (error != ECONNREFUSED) {
      lastError = std::string("cannot connect: ") + std::strerror(error);
      return false;
    }
    platform::SleepMilliseconds(kRefusalRetryMilliseconds);
    if (Clock::now() - start >= std::chrono::seconds(limit)) {
      lastError = "connection refused";
      return false;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  // Heads and bodies of large messages go out in separate writes; do not hold them back.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  handle = fd;
  verifyHost = host;
  if (!StartTls()) {
    Close();
    return false;
  }
  return true;
}

bool TzSocket::FailTls(const std::string& what) {
  const std::string detail = TlsErrorText();
  lastError = detail.empty() ? what : what + ": " + detail;
  ERR_clear_error();
  Close();
  return false;
}

bool TzSocket::StartTls() {
  if (!useTls) return true;
  if (!connected()) {
    lastError = "not connected";
    return false;
  }
  InitTlsOnce();
  ERR_clear_error();
  if (tls != nullptr) SSL_free(tls);
  if (tlsContext != nullptr) SSL_CTX_free(tlsContext);
  tls = nullptr;
  tlsMethod = TLS_client_method();
  tlsContext = SSL_CTX_new(tlsMethod);
  if (tlsContext == nullptr) return FailTls("cannot create a TLS context");
  SSL_CTX_set_options(tlsContext, SSL_OP_ALL);
  SSL_CTX_set_min_proto_version(tlsContext, TLS1_2_VERSION);
  SSL_CTX_set_default_passwd_cb(tlsContext, PassPhrase);
  SSL_CTX_set_default_passwd_cb_userdata(tlsContext, &keyPassword);
  if (!certificateFile.empty()) {
    if (SSL_CTX_use_certificate_file(tlsContext, certificateFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      ERR_clear_error();
      if (SSL_CTX_use_certificate_file(tlsContext, certificateFile.c_str(), SSL_FILETYPE_ASN1) != 1) {
        return FailTls("cannot load the client certificate " + certificateFile);
      }
    }
    const std::string& key = keyFile.empty() ? certificateFile : keyFile;
    if (SSL_CTX_use_PrivateKey_file(tlsContext, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      ERR_clear_error();
      if (SSL_CTX_use_PrivateKey_file(tlsContext, key.c_str(), SSL_FILETYPE_ASN1) != 1) {
        return FailTls("cannot load the private key " + key);
      }
    }
    if (SSL_CTX_check_private_key(tlsContext) != 1) {
      return FailTls("the private key does not match the client certificate");
    }
  }
  SSL_CTX_set_verify(tlsContext, SSL_VERIFY_PEER, nullptr);
  if (!caFile.empty()) {
    if (SSL_CTX_load_verify_locations(tlsContext, caFile.c_str(), nullptr) != 1) {
      return FailTls("cannot load the trusted certificates " + caFile);
    }
  } else if (SSL_CTX_set_default_verify_paths(tlsContext) != 1) {
    return FailTls("cannot load the system's trusted certificates");
  }
  tls = SSL_new(tlsContext);
  BIO* bio = SocketBioMethod() != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
  if (tls == nullptr || bio == nullptr) {
    if (bio != nullptr) BIO_free(bio);
    return FailTls("cannot create a TLS connection");
  }
  BIO_set_data(bio, this);
  SSL_set_bio(tls, bio, bio);
  SSL_set_connect_state(tls);
  // The certificate must be for the host we meant to reach, by name or by address.
  if (verifyHost.empty()) return FailTls("no host name to verify the server certificate against");
  if (IsIpv4Literal(verifyHost)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), verifyHost.c_str());
  } else {
    SSL_set1_host(tls, verifyHost.c_str());
    SSL_set_tlsext_host_name(tls, verifyHost.c_str());
  }
  // A fixed 33-character text, then a random number and the process id.
  static constexpr char kSeedText[] = "tzclientrandomseedtextforthetlsok";
  static_assert(sizeof kSeedText - 1 == 33);
  char seed[64];
  const int seed_length =
      std::snprintf(seed, sizeof seed, "%s%08x_%08x", kSeedText,
                    static_cast<unsigned>(TzRandom()), static_cast<unsigned>(platform::ProcessId()));
  RAND_seed(seed, seed_length);
  const int rc = SSL_connect(tls);
  if (rc != 1) {
    const long verify = SSL_get_verify_result(tls);
    std::string what = "TLS handshake with " + verifyHost + " failed";
    if (verify != X509_V_OK) {
      what += std::string(": certificate refused (") + X509_verify_cert_error_string(verify) + ")";
    }
    ERR_print_errors_fp(stderr);
    return FailTls(what);
  }
  return true;
}

void TzSocket::Close() {
  if (connected()) {
    if (tls != nullptr && SSL_is_init_finished(tls)) {
      SSL_shutdown(tls);
    }
    shutdown(handle, SHUT_RDWR);
    close(handle);
    handle = -1;
    ++generation;
  }
  if (tls != nullptr) SSL_free(tls);
  if (tlsContext != nullptr) SSL_CTX_free(tlsContext);
  tls = nullptr;
  tlsContext = nullptr;
  ERR_clear_error();
}

int TzSocket::Read(char* buffer, int length, bool partial) {
  if (!connected()) return socket_result::kNotConnected;
  if (buffer == nullptr) return socket_result::kBadArgument;
  if (length <= 0) return 0;
  char line[80];
  int got = 0;
  while (got < length) {
    const int want = std::min(length - got, kReadPiece);
    int n = 0;
    if (tls != nullptr) {
      for (;;) {
        n = SSL_read(tls, buffer + got, want);
        if (n > 0) break;
        const int error = SSL_get_error(tls, n);
        if (TlsRetry(error)) continue;
        const int system_error = errno;
        const bool closed = error == SSL_ERROR_ZERO_RETURN ||
                            (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && n == 0);
        if (closed) {
          n = 0;
          break;
        }
        const int code = error == SSL_ERROR_SYSCALL ? socket_error::FromErrno(system_error) : error;
        lastError = "TLS read failed: " + TlsErrorText();
        ERR_clear_error();
        std::snprintf(line, sizeof line, "\n->***ERROR Read error1 %d", code);
        LogBytes(line, -1);
        // After a fatal TLS error (a refused client certificate arrives here with TLS 1.3)
        // the session cannot carry anything more.
        if (error == SSL_ERROR_SSL) Close();
        return code + socket_result::kIoErrorBase;
      }
    } else {
      n = RawReceive(handle, buffer + got, want, replyTimeOut);
      if (n < 0) {
        const int code = socket_error::FromErrno(errno);
        std::snprintf(line, sizeof line, "\n->***ERROR Read error1 %d", code);
        LogBytes(line, -1);
        return code + socket_result::kIoErrorBase;
      }
    }
    if (n == 0) {
      LogBytes("\n->*** Read nothing received (socket closed by peer)", -1);
      return got;
    }
    if (!logFile.empty()) {
      std::snprintf(line, sizeof line, "\n->***READ Numbytes = %d\n", n);
      LogBytes(line, -1);
      LogBytes(buffer + got, n);
    }
    got += n;
    if (partial) return got;
  }
  return got;
}

int TzSocket::Write(const char* data, int length) {
  if (!connected()) return socket_result::kNotConnected;
  if (data == nullptr) return socket_result::kBadArgument;
  if (length <= 0) return 1;
  // The log gets a copy with the credentials masked; the bytes sent stay as they are.
  std::string masked;
  if (!logFile.empty()) masked = MaskCredentials(data, length);
  char line[80];
  for (int offset = 0; offset < length;) {
    const int block = std::min(kWriteBlock, length - offset);
    for (int sent = 0; sent < block;) {
      int n;
      int code = 0;
      if (tls != nullptr) {
        for (;;) {
          n = SSL_write(tls, data + offset + sent, block - sent);
          if (n > 0) break;
          const int error = SSL_get_error(tls, n);
          if (TlsRetry(error)) continue;
          // A send that makes no progress ends the write as a failure, like any other.
          code = error == SSL_ERROR_SYSCALL && errno != 0 ? socket_error::FromErrno(errno) : error;
          lastError = "TLS write failed: " + TlsErrorText();
          ERR_clear_error();
          break;
        }
      } else {
        n = RawSend(handle, data + offset + sent, block - sent, replyTimeOut);
        if (n <= 0) code = socket_error::FromErrno(n < 0 ? errno : ECONNRESET);
      }
      if (n <= 0) {
        std::snprintf(line, sizeof line, "\n->***ERROR Write %d", code);
        LogBytes(line, -1);
        return code + socket_result::kIoErrorBase;
      }
      if (!logFile.empty()) {
        std::snprintf(line, sizeof line, "\n->***WRITE Numbytes = %d\n", n);
        LogBytes(line, -1);
        LogBytes(masked.data() + offset + sent, n);
      }
      sent += n;
    }
    offset += block;
  }
  return 1;
}

int TzSocket::WaitFor(bool write, int milliseconds) {
  const int ready = PollFor(handle, write, milliseconds);
  if (ready < 0) return socket_error::FromErrno(errno) + socket_result::kWaitErrorBase;
  if (ready == 0) return 0;
  int pending = 0;
  socklen_t size = sizeof pending;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
    return socket_error::FromErrno(errno) + socket_result::kWaitErrorBase;
  }
  return pending == 0 ? 1 : socket_error::FromErrno(pending) + socket_result::kWaitErrorBase;
}

int TzSocket::WaitReadable(int seconds, int microseconds) {
  if (!connected()) return socket_result::kNotConnected;
  if (tls != nullptr && SSL_pending(tls) > 0) return 1;
  if (seconds == 0 && microseconds == 0) {
    // "Without limit" is bounded by the reply time limit when one is set: a silent server
    // then gives the time-out error rather than "nothing yet", which callers would retry.
    const int ready = WaitFor(false, ReplyMilliseconds(replyTimeOut));
    if (ready == 0) return socket_error::kTimedOut + socket_result::kIoErrorBase;
    return ready;
  }
  const int64_t ms = static_cast<int64_t>(seconds) * 1000 + (microseconds + 999) / 1000;
  return WaitFor(false, ms > 2000000000 ? 2000000000 : static_cast<int>(ms));
}

int TzSocket::WaitWritable() { return connected() ? 1 : socket_result::kNotConnected; }

void TzSocket::LogBytes(const char* bytes, int64_t length) {
  if (logFile.empty() || bytes == nullptr) return;
  if (length < 0) length = static_cast<int64_t>(std::strlen(bytes));
  if (length == 0) return;
  if (logStream == nullptr) {
    logStream = OpenFileShared(logFile, "at");
    if (logStream == nullptr) return;
  }
  std::fwrite(bytes, 1, static_cast<size_t>(length), logStream);
  std::fflush(logStream);
}

std::string MaskCredentials(const char* data, int length) {
  std::string copy(data, static_cast<size_t>(length));
  static constexpr std::string_view kHeaders[] = {"Authorization:", "Proxy-Authorization:",
                                                  "Tz_Password:", "Tz_New_Password:",
                                                  "Tz_New_Password_Confirm:"};
  static constexpr std::string_view kFields[] = {"&TZ_PASSWORD=", "&TZ_NEW_PASSWORD=",
                                                 "&TZ_NEW_PASSWORD_CONFIRM="};
  const std::string_view text(copy);
  for (size_t line = 0; line < copy.size();) {
    for (std::string_view name : kHeaders) {
      if (text.size() - line >= name.size() && EqualsNoCase(text.substr(line, name.size()), name)) {
        size_t at = line + name.size();
        while (at < copy.size() && copy[at] == ' ') ++at;
        for (; at < copy.size() && copy[at] != '\r' && copy[at] != '\n'; ++at) copy[at] = '*';
        break;
      }
    }
    const size_t next = copy.find('\n', line);
    if (next == std::string::npos) break;
    line = next + 1;
  }
  for (std::string_view field : kFields) {
    size_t from = 0;
    for (;;) {
      const size_t hit = FindNoCase(std::string_view(copy).substr(from), field);
      if (hit == std::string_view::npos) break;
      size_t at = from + hit + field.size();
      for (; at < copy.size() && copy[at] != '&' && copy[at] != ' ' && copy[at] != '\r' &&
             copy[at] != '\n';
           ++at) {
        copy[at] = '*';
      }
      from = at;
    }
  }
  return copy;
}
