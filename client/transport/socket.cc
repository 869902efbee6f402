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
#include "base/transfer_control.h"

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
      // Kept distinct as 10000 + the number, within the range every result code can carry.
      return error > 0 && error <= socket_result::kMaxErrorNumber - 10000 ? 10000 + error
                                                                          : kUnknown;
  }
}

std::string Describe(int winsock) {
  switch (winsock) {
    case kConnectionReset:
      return "connection reset by the peer";
    case kTimedOut:
      return "timed out";
    case kConnectionRefused:
      return "connection refused";
    case kHostUnreachable:
      return "host unreachable";
    case kNotConnected:
      return "not connected";
    case 10050:
      return "network down";
    case 10051:
      return "network unreachable";
    case 10053:
      return "connection aborted";
    case 10055:
      return "no buffer space";
    case 10064:
      return "host down";
    case 11001:
      return "host not found";
    default:
      return "socket error " + std::to_string(winsock);
  }
}

}  // namespace socket_error

namespace {

using Clock = std::chrono::steady_clock;

// Winsock numbers of a failed name resolution: no such host, and a temporary failure.
constexpr int kWinsockHostNotFound = 11001;
constexpr int kWinsockTryAgain = 11002;

// Waits until the descriptor is readable (or writable); 1 ready, 0 time-out, -1 failure with
// errno set. A negative limit waits without limit. With a control the wait goes in slices that
// ask it whether to go on: a stop is -1 with errno ECANCELED.
int PollFor(int handle, bool write, int milliseconds, TzTransferControl* control) {
  pollfd p{handle, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  const auto start = Clock::now();
  for (;;) {
    int slice = milliseconds;
    if (control != nullptr) {
      if (!control->KeepWaiting()) {
        errno = ECANCELED;
        return -1;
      }
      if (milliseconds < 0) {
        slice = kControlSliceMilliseconds;
      } else {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (spent >= milliseconds) return 0;
        slice = static_cast<int>(
            std::min<int64_t>(milliseconds - spent, kControlSliceMilliseconds));
      }
    }
    const int rc = poll(&p, 1, slice);
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0 && control != nullptr) continue;  // the slice ended: ask again
    return rc < 0 ? -1 : (rc == 0 ? 0 : 1);
  }
}

int ReplyMilliseconds(int seconds) {
  if (seconds <= 0) return -1;
  return seconds > 2000000 ? 2000000000 : seconds * 1000;
}

// One receive of at most `length` bytes: the count, 0 when the peer closed, -1 with errno set
// (ETIMEDOUT when nothing came within the reply limit, ECANCELED when the control stopped it).
int RawReceive(int handle, char* buffer, int length, int reply_seconds,
               TzTransferControl* control) {
  // Bytes already waiting are taken at once; only an empty socket is waited for (at most the
  // reply limit), so a body streaming in costs one call per piece rather than two.
  const int flags = reply_seconds > 0 || control != nullptr ? MSG_DONTWAIT : 0;
  for (;;) {
    const ssize_t n = recv(handle, buffer, static_cast<size_t>(length), flags);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (flags == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    const int ready = PollFor(handle, false, ReplyMilliseconds(reply_seconds), control);
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return -1;
  }
}

// One send of up to `length` bytes: the count sent (at least 1), or -1 with errno set. Never
// raises SIGPIPE.
int RawSend(int handle, const char* data, int length, int reply_seconds,
            TzTransferControl* control) {
  for (;;) {
    const ssize_t n = send(handle, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // The peer is not taking bytes: wait for room, at most the reply limit.
    const int ready = PollFor(handle, true, ReplyMilliseconds(reply_seconds), control);
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return -1;
  }
}

// The BIO through which TLS reaches the socket; its data is the TzSocket.
int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  auto* socket = static_cast<TzSocket*>(BIO_get_data(bio));
  return RawSend(socket->handle, data, length, socket->replyTimeOut, socket->control);
}

int BioRead(BIO* bio, char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  auto* socket = static_cast<TzSocket*>(BIO_get_data(bio));
  const int n = RawReceive(socket->handle, buffer, length, socket->replyTimeOut, socket->control);
  // The end of the TCP stream is remembered, so that the TLS layer asking whether the
  // transport has ended hears the truth and can tell a cut stream from a closed session.
  if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return n;
}

long BioControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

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

// Empties the TLS library's error queue of this thread into one line of reasons (each once,
// oldest first, at most a few hundred bytes), so that nothing stays behind for a later call
// and nothing is printed anywhere.
std::string DrainTlsErrors() {
  std::string text;
  for (unsigned long error; (error = ERR_get_error()) != 0;) {
    std::string reason;
    if (const char* r = ERR_reason_error_string(error); r != nullptr) {
      reason = r;
    } else {
      char buffer[256];
      ERR_error_string_n(error, buffer, sizeof buffer);
      reason = buffer;
    }
    if (text.find(reason) != std::string::npos || text.size() > 400) continue;
    if (!text.empty()) text += "; ";
    text += reason;
  }
  return text;
}

// Whether a certificate refusal is about the name rather than the issuer.
bool IsNameMismatch(long verify) {
  return verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH ||
         verify == X509_V_ERR_EMAIL_MISMATCH;
}

bool IsUnknownAuthority(long verify) {
  return verify == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         verify == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         verify == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         verify == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
         verify == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE ||
         verify == X509_V_ERR_CERT_UNTRUSTED;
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
  lastStatus = SocketStatus::kOk;
  lastErrno = 0;
  if (host == nullptr) {
    lastStatus = SocketStatus::kBadArgument;
    lastError = "no host";
    return false;
  }
  if (connected()) {
    Close();
    if (connected()) return false;
  }
  peer_ = std::string(host) + ":" + std::to_string(port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
      if (found != nullptr) freeaddrinfo(found);
      lastStatus = SocketStatus::kIoError;
      lastErrno = rc == EAI_AGAIN ? kWinsockTryAgain : kWinsockHostNotFound;
      std::string reason = std::string("cannot resolve ") + host;
      if (rc != 0) reason += std::string(" (") + gai_strerror(rc) + ")";
      return FailConnect(std::move(reason));
    }
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  const int limit = timeLimitSeconds <= 0 ? kDefaultConnectSeconds : timeLimitSeconds;
  const Clock::time_point start = Clock::now();
  int fd = -1;
  for (;;) {
    if (control != nullptr && !control->KeepWaiting()) {
      lastStatus = SocketStatus::kIoError;
      lastErrno = socket_error::FromErrno(ECANCELED);
      return FailConnect(std::string(StopReasonText(control->stopReason())));
    }
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lastStatus = SocketStatus::kIoError;
      lastErrno = socket_error::FromErrno(errno);
      return FailConnect("cannot create a socket: " + socket_error::Describe(lastErrno));
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    int error = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        // The wait is the full limit each time, not what remains of it.
        const int ready = PollFor(fd, true, limit * 1000, control);
        const int poll_error = errno;
        socklen_t size = sizeof error;
        if (ready == 0) {
          close(fd);
          lastStatus = SocketStatus::kTimedOut;
          lastErrno = socket_error::kTimedOut;
          return FailConnect("connect timed out after " + std::to_string(limit) + " s");
        }
        if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
          lastErrno = socket_error::FromErrno(ready < 0 ? poll_error : errno);
          close(fd);
          lastStatus = SocketStatus::kWaitError;
          if (ready < 0 && poll_error == ECANCELED) {
            return FailConnect(std::string(StopReasonText(control->stopReason())));
          }
          return FailConnect("connect failed: " + socket_error::Describe(lastErrno));
        }
      }
    }
    if (error == 0) break;
    close(fd);
    lastErrno = socket_error::FromErrno(error);
    if (error != ECONNREFUSED) {
      lastStatus = error == ETIMEDOUT ? SocketStatus::kTimedOut : SocketStatus::kIoError;
      return FailConnect("cannot connect: " + socket_error::Describe(lastErrno));
    }
    platform::SleepMilliseconds(kRefusalRetryMilliseconds);
    if (Clock::now() - start >= std::chrono::seconds(limit)) {
      lastStatus = SocketStatus::kIoError;
      return FailConnect("connection refused");
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  // Heads and bodies of large messages go out in separate writes; do not hold them back.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  handle = fd;
  verifyHost = host;
  lastErrno = 0;
  return StartTls();
}

bool TzSocket::FailConnect(std::string reason) {
  lastError = std::move(reason);
  if (lastStatus == SocketStatus::kOk) lastStatus = SocketStatus::kIoError;
  if (!logFile.empty()) LogBytes(("\n->***ERROR Connect " + peer_ + " " + lastError).c_str(), -1);
  Close();
  return false;
}

bool TzSocket::FailTls(const std::string& what) {
  const std::string queue = DrainTlsErrors();
  lastStatus = SocketStatus::kIoError;
  lastErrno = SSL_ERROR_SSL;
  return FailConnect("TLS: " + (queue.empty() ? what : what + ": " + queue));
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
    const int error = SSL_get_error(tls, rc);
    const int system_error = errno;
    const long verify = SSL_get_verify_result(tls);
    if (verify != X509_V_OK) {
      std::string reason =
          std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
      if (IsNameMismatch(verify)) {
        reason += " (the certificate is not for " + verifyHost + ")";
      } else if (IsUnknownAuthority(verify)) {
        reason += caFile.empty() ? " (its issuer is not in the system's trusted certificates)"
                                 : " (its issuer is not in CaFile " + caFile + ")";
      }
      DrainTlsErrors();
      lastStatus = SocketStatus::kIoError;
      lastErrno = SSL_ERROR_SSL;
      return FailConnect("TLS: " + reason);
    }
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      // The transport failed under the handshake: a time-out, a reset, or the end of the stream.
      lastStatus = system_error == ETIMEDOUT ? SocketStatus::kTimedOut : SocketStatus::kIoError;
      lastErrno = system_error != 0 ? socket_error::FromErrno(system_error)
                                    : socket_error::kConnectionReset;
      return FailConnect(
          system_error != 0
              ? "TLS: handshake failed: " + socket_error::Describe(lastErrno)
              : std::string("TLS: handshake failed: the server closed the connection"));
    }
    if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      DrainTlsErrors();
      lastStatus = SocketStatus::kIoError;
      lastErrno = socket_error::kConnectionReset;
      return FailConnect("TLS: handshake failed: the server closed the connection");
    }
    return FailTls("handshake failed");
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

int TzSocket::Failed(SocketStatus status, int number, std::string reason) {
  lastStatus = status;
  lastErrno = number;
  lastError = std::move(reason);
  switch (status) {
    case SocketStatus::kNotConnected:
      return socket_result::kNotConnected;
    case SocketStatus::kBadArgument:
      return socket_result::kBadArgument;
    case SocketStatus::kTruncated:
      return socket_result::kTruncated;
    case SocketStatus::kTimedOut:
      return socket_result::IoError(socket_error::kTimedOut);
    case SocketStatus::kWaitError:
      return socket_result::WaitError(number);
    default:
      return socket_result::IoError(number);
  }
}

// The reason of a receive or send that timed out or failed with Winsock number `winsock`.
std::string TzSocket::TransferReason(const char* what, int winsock) const {
  if (control != nullptr && control->stopReason() != TzStopReason::kNone) {
    return std::string(StopReasonText(control->stopReason()));
  }
  if (winsock == socket_error::kTimedOut) {
    return std::string(what) + " timed out: nothing within ReplyTimeOut (" +
           std::to_string(replyTimeOut) + " s)";
  }
  return std::string(what) + " failed: " + socket_error::Describe(winsock);
}

int TzSocket::Read(char* buffer, int length, bool partial) {
  if (!connected()) return Failed(SocketStatus::kNotConnected, 0, "not connected");
  if (buffer == nullptr) return Failed(SocketStatus::kBadArgument, 0, "no buffer");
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
        // Only close_notify ends a TLS session in order. A stream that simply stops (the
        // library reports an unexpected end, or a system error without one) may have been cut
        // by anyone on the path: what came so far cannot be taken as complete.
        if (error == SSL_ERROR_ZERO_RETURN) {
          n = 0;
          break;
        }
        const bool cut = (error == SSL_ERROR_SSL &&
                          ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
                         (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && system_error == 0);
        const std::string queue = DrainTlsErrors();
        int result;
        if (cut) {
          result =
              Failed(SocketStatus::kTruncated, 0, "TLS: connection closed without close_notify");
        } else if (error == SSL_ERROR_SYSCALL && system_error != 0) {
          const int code = socket_error::FromErrno(system_error);
          result =
              Failed(system_error == ETIMEDOUT ? SocketStatus::kTimedOut : SocketStatus::kIoError,
                     code, TransferReason("receive", code));
        } else {
          result = Failed(SocketStatus::kIoError, error,
                          "TLS: receive failed" + (queue.empty() ? std::string() : ": " + queue));
        }
        std::snprintf(line, sizeof line, "\n->***ERROR Read error1 %d",
                      lastErrno != 0 ? lastErrno : result);
        LogBytes(line, -1);
        // After a fatal TLS error (a refused client certificate arrives here with TLS 1.3, a
        // cut stream too) the session cannot carry anything more.
        if (error == SSL_ERROR_SSL || cut) Close();
        return result;
      }
    } else {
      n = RawReceive(handle, buffer + got, want, replyTimeOut, control);
      if (n < 0) {
        const int system_error = errno;
        const int code = socket_error::FromErrno(system_error);
        std::snprintf(line, sizeof line, "\n->***ERROR Read error1 %d", code);
        LogBytes(line, -1);
        return Failed(system_error == ETIMEDOUT ? SocketStatus::kTimedOut : SocketStatus::kIoError,
                      code, TransferReason("receive", code));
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
    if (control != nullptr && !control->Moved(n)) return Stopped("Read");
    if (partial) return got;
  }
  return got;
}

int TzSocket::Write(const char* data, int length) {
  if (!connected()) return Failed(SocketStatus::kNotConnected, 0, "not connected");
  if (data == nullptr) return Failed(SocketStatus::kBadArgument, 0, "no data");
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
      SocketStatus status = SocketStatus::kIoError;
      std::string reason;
      if (tls != nullptr) {
        for (;;) {
          n = SSL_write(tls, data + offset + sent, block - sent);
          if (n > 0) break;
          const int error = SSL_get_error(tls, n);
          if (TlsRetry(error)) continue;
          const int system_error = errno;
          const std::string queue = DrainTlsErrors();
          // A send that makes no progress ends the write as a failure, like any other.
          if (error == SSL_ERROR_SYSCALL && system_error != 0) {
            code = socket_error::FromErrno(system_error);
            if (system_error == ETIMEDOUT) status = SocketStatus::kTimedOut;
            reason = TransferReason("send", code);
          } else {
            code = error;
            reason = "TLS: send failed" + (queue.empty() ? std::string() : ": " + queue);
          }
          break;
        }
      } else {
        n = RawSend(handle, data + offset + sent, block - sent, replyTimeOut, control);
        if (n <= 0) {
          const int system_error = n < 0 ? errno : ECONNRESET;
          code = socket_error::FromErrno(system_error);
          if (system_error == ETIMEDOUT) status = SocketStatus::kTimedOut;
          reason = TransferReason("send", code);
        }
      }
      if (n <= 0) {
        std::snprintf(line, sizeof line, "\n->***ERROR Write %d", code);
        LogBytes(line, -1);
        return Failed(status, code, std::move(reason));
      }
      if (!logFile.empty()) {
        std::snprintf(line, sizeof line, "\n->***WRITE Numbytes = %d\n", n);
        LogBytes(line, -1);
        LogBytes(masked.data() + offset + sent, n);
      }
      sent += n;
      if (control != nullptr && !control->Moved(n)) return Stopped("Write");
    }
    offset += block;
  }
  return 1;
}

// The result of an operation that the control stopped after bytes had moved.
int TzSocket::Stopped(const char* operation) {
  const int code = socket_error::FromErrno(ECANCELED);
  char line[80];
  std::snprintf(line, sizeof line, "\n->***ERROR %s %d", operation, code);
  LogBytes(line, -1);
  return Failed(SocketStatus::kIoError, code, std::string(StopReasonText(control->stopReason())));
}

int TzSocket::WaitFor(bool write, int milliseconds) {
  const int ready = PollFor(handle, write, milliseconds, control);
  if (ready < 0) {
    const int system_error = errno;
    const int code = socket_error::FromErrno(system_error);
    if (system_error == ECANCELED) return Stopped("Wait");
    return Failed(SocketStatus::kWaitError, code, "wait failed: " + socket_error::Describe(code));
  }
  if (ready == 0) return 0;
  int pending = 0;
  socklen_t size = sizeof pending;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
  if (pending == 0) return 1;
  const int code = socket_error::FromErrno(pending);
  return Failed(SocketStatus::kWaitError, code,
                "connection failed: " + socket_error::Describe(code));
}

int TzSocket::WaitReadable(int seconds, int microseconds) {
  if (!connected()) return Failed(SocketStatus::kNotConnected, 0, "not connected");
  if (tls != nullptr && SSL_pending(tls) > 0) return 1;
  if (seconds == 0 && microseconds == 0) {
    // "Without limit" is bounded by the reply time limit when one is set: a silent server
    // then gives the time-out error rather than "nothing yet", which callers would retry.
    const int ready = WaitFor(false, ReplyMilliseconds(replyTimeOut));
    if (ready == 0) {
      return Failed(SocketStatus::kTimedOut, socket_error::kTimedOut,
                    TransferReason("receive", socket_error::kTimedOut));
    }
    return ready;
  }
  const int64_t ms = static_cast<int64_t>(seconds) * 1000 + (microseconds + 999) / 1000;
  return WaitFor(false, ms > 2000000000 ? 2000000000 : static_cast<int>(ms));
}

int TzSocket::WaitWritable() {
  return connected() ? 1 : Failed(SocketStatus::kNotConnected, 0, "not connected");
}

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
