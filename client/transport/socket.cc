// TzSocket on POSIX sockets: connect with a time limit and a retry while refused, reads,
// writes and waits. Plain and TLS traffic both go through two small functions (RawReceive,
// RawSend) so that the reply time limit and the protection against SIGPIPE hold for both:
// TLS (socket_tls.cc) reaches the socket through a BIO of our own built on them.
#include "transport/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/platform.h"
#include "base/server_text.h"
#include "base/transfer_control.h"
#include "transport/socket_internal.h"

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
      return error > 0 && error <= kMaxErrorNumber - 10000 ? 10000 + error : kUnknown;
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

// The number the socket log shows for a TLS stream cut without close_notify.
constexpr int kTruncatedLogNumber = -90;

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
        slice =
            static_cast<int>(std::min<int64_t>(milliseconds - spent, kControlSliceMilliseconds));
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

}  // namespace

namespace socket_internal {

int RawReceive(int handle, char* buffer, int length, int replySeconds, TzTransferControl* control) {
  // Bytes already waiting are taken at once; only an empty socket is waited for (at most the
  // reply limit), so a body streaming in costs one call per piece rather than two.
  const int flags = replySeconds > 0 || control != nullptr ? MSG_DONTWAIT : 0;
  for (;;) {
    const ssize_t n = recv(handle, buffer, static_cast<size_t>(length), flags);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (flags == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    const int ready = PollFor(handle, false, ReplyMilliseconds(replySeconds), control);
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return -1;
  }
}

int RawSend(int handle, const char* data, int length, int replySeconds,
            TzTransferControl* control) {
  for (;;) {
    const ssize_t n = send(handle, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // The peer is not taking bytes: wait for room, at most the reply limit.
    const int ready = PollFor(handle, true, ReplyMilliseconds(replySeconds), control);
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return -1;
  }
}

}  // namespace socket_internal

using socket_internal::DrainTlsErrors;
using socket_internal::RawReceive;
using socket_internal::RawSend;
using socket_internal::TlsRetry;

namespace {

struct Endpoint {
  sockaddr_storage address{};
  socklen_t size = 0;
};

// The addresses of `host` (a name, an IPv4 address or an IPv6 address without brackets), IPv4
// and IPv6 alike, in the resolver's order and each once. Returns 0 or the resolver's error.
int Resolve(const char* host, int port, std::vector<Endpoint>& endpoints) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host, service.c_str(), &hints, &found);
  if (rc != 0) {
    if (found != nullptr) freeaddrinfo(found);
    return rc;
  }
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
        a->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    Endpoint endpoint;
    std::memcpy(&endpoint.address, a->ai_addr, a->ai_addrlen);
    endpoint.size = static_cast<socklen_t>(a->ai_addrlen);
    bool seen = false;
    for (const Endpoint& e : endpoints) {
      seen = seen ||
             (e.size == endpoint.size && std::memcmp(&e.address, &endpoint.address, e.size) == 0);
    }
    if (!seen) endpoints.push_back(endpoint);
  }
  freeaddrinfo(found);
  return endpoints.empty() ? EAI_NONAME : 0;
}

}  // namespace

TzSocket::~TzSocket() { Close(); }

bool TzSocket::Connect(const char* host, int port, int timeLimitSeconds) {
  lastError.clear();
  last.status = TzStatus::kOk;
  last.number = 0;
  if (host == nullptr) {
    last.status = TzStatus::kBadArgument;
    lastError = "no host";
    return false;
  }
  if (connected()) {
    Close();
    if (connected()) return false;
  }
  peer_ = JoinHostPort(host, port);
  std::vector<Endpoint> endpoints;
  if (const int rc = Resolve(host, port, endpoints); rc != 0) {
    last.status = TzStatus::kIoError;
    last.number = rc == EAI_AGAIN ? kWinsockTryAgain : kWinsockHostNotFound;
    return FailConnect(std::string("cannot resolve ") + host + " (" + gai_strerror(rc) + ")");
  }
  const int limit = timeLimitSeconds <= 0 ? kDefaultConnectSeconds : timeLimitSeconds;
  const Clock::time_point start = Clock::now();
  int fd = -1;
  for (;;) {
    // Each address in the resolver's order; the first that accepts wins. Only when every
    // address refused is the whole round tried again, until the limit.
    bool all_refused = true;
    std::string failure;
    for (const Endpoint& endpoint : endpoints) {
      if (control != nullptr && !control->KeepWaiting()) {
        last.status = TzStatus::kIoError;
        last.number = socket_error::FromErrno(ECANCELED);
        return FailConnect(std::string(StopReasonText(control->stopReason())));
      }
      fd = socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        last.status = TzStatus::kIoError;
        last.number = socket_error::FromErrno(errno);
        return FailConnect("cannot create a socket: " + socket_error::Describe(last.number));
      }
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
      int error = 0;
      if (connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.size) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
          // The wait is the full limit each time, not what remains of it.
          const int ready = PollFor(fd, true, limit * 1000, control);
          const int poll_error = errno;
          socklen_t size = sizeof error;
          if (ready == 0) {
            close(fd);
            fd = -1;
            all_refused = false;
            last.status = TzStatus::kTimedOut;
            last.number = socket_error::kTimedOut;
            failure = "connect timed out after " + std::to_string(limit) + " s";
            continue;
          }
          if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            last.number = socket_error::FromErrno(ready < 0 ? poll_error : errno);
            close(fd);
            fd = -1;
            last.status = TzStatus::kWaitError;
            if (ready < 0 && poll_error == ECANCELED) {
              return FailConnect(std::string(StopReasonText(control->stopReason())));
            }
            return FailConnect("connect failed: " + socket_error::Describe(last.number));
          }
        }
      }
      if (error == 0) break;
      close(fd);
      fd = -1;
      if (error == ECONNREFUSED) {
        if (all_refused) last.number = socket_error::FromErrno(error);
      } else {
        all_refused = false;
        last.number = socket_error::FromErrno(error);
        last.status = error == ETIMEDOUT ? TzStatus::kTimedOut : TzStatus::kIoError;
        failure = "cannot connect: " + socket_error::Describe(last.number);
      }
    }
    if (fd >= 0) break;
    if (!all_refused) return FailConnect(std::move(failure));
    platform::SleepMilliseconds(kRefusalRetryMilliseconds);
    if (Clock::now() - start >= std::chrono::seconds(limit)) {
      last.status = TzStatus::kIoError;
      return FailConnect("connection refused");
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  // Heads and bodies of large messages go out in separate writes; do not hold them back.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  handle = fd;
  verifyHost = host;
  last.number = 0;
  return StartTls();
}

bool TzSocket::FailConnect(std::string reason) {
  lastError = std::move(reason);
  if (last.status == TzStatus::kOk) last.status = TzStatus::kIoError;
  if (!logFile.empty()) LogBytes(("\n->***ERROR Connect " + peer_ + " " + lastError).c_str(), -1);
  Close();
  return false;
}

void TzSocket::Close() {
  if (connected()) {
    if (tls != nullptr && SSL_is_init_finished(tls.get())) {
      SSL_shutdown(tls.get());
    }
    shutdown(handle, SHUT_RDWR);
    close(handle);
    handle = -1;
    ++generation;
  }
  tls.reset();
  tlsContext.reset();
  gatherTls = false;
  std::string().swap(tlsGathered);
  if (pendingSession_ != nullptr) {
    SSL_SESSION_free(pendingSession_);
    pendingSession_ = nullptr;
  }
  tlsEstablished_ = false;
  ERR_clear_error();
}

TzStatus TzSocket::Failed(TzStatus status, int number, std::string reason) {
  last = {status, number};
  lastError = std::move(reason);
  return status;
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

TzStatus TzSocket::Read(char* buffer, int length, bool partial, int& got) {
  got = 0;
  if (!connected()) return Failed(TzStatus::kNotConnected, 0, "not connected");
  if (buffer == nullptr) return Failed(TzStatus::kBadArgument, 0, "no buffer");
  if (length <= 0) return TzStatus::kOk;
  char line[80];
  while (got < length) {
    // The log shows receives of at most kReadPiece bytes; without it one receive takes all
    // that is waiting, up to the room left.
    const int want = logFile.empty() ? length - got : std::min(length - got, kReadPiece);
    int n = 0;
    if (tls != nullptr) {
      for (;;) {
        n = SSL_read(tls.get(), buffer + got, want);
        if (n > 0) break;
        const int error = SSL_get_error(tls.get(), n);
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
        TzStatus result;
        if (cut) {
          result = Failed(TzStatus::kTruncated, 0, "TLS: connection closed without close_notify");
        } else if (error == SSL_ERROR_SYSCALL && system_error != 0) {
          const int code = socket_error::FromErrno(system_error);
          result = Failed(system_error == ETIMEDOUT ? TzStatus::kTimedOut : TzStatus::kIoError,
                          code, TransferReason("receive", code));
        } else {
          result = Failed(TzStatus::kIoError, error,
                          "TLS: receive failed" + (queue.empty() ? std::string() : ": " + queue));
        }
        // A cut stream carries no error number; the log has always shown -90 for it.
        std::snprintf(line, sizeof line, "\n->***ERROR Read error1 %d",
                      last.number != 0 ? last.number : kTruncatedLogNumber);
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
        return Failed(system_error == ETIMEDOUT ? TzStatus::kTimedOut : TzStatus::kIoError, code,
                      TransferReason("receive", code));
      }
    }
    if (n == 0) {
      LogBytes("\n->*** Read nothing received (socket closed by peer)", -1);
      return TzStatus::kOk;
    }
    if (!logFile.empty()) {
      std::snprintf(line, sizeof line, "\n->***READ Numbytes = %d\n", n);
      LogBytes(line, -1);
      LogBytes(buffer + got, n);
    }
    got += n;
    if (control != nullptr && !control->Moved(n)) return Stopped("Read");
    if (partial) return TzStatus::kOk;
  }
  return TzStatus::kOk;
}

TzStatus TzSocket::Write(const char* data, int length) {
  if (!connected()) return Failed(TzStatus::kNotConnected, 0, "not connected");
  if (data == nullptr) return Failed(TzStatus::kBadArgument, 0, "no data");
  if (length <= 0) return TzStatus::kOk;
  // The log gets a copy with the credentials masked; the bytes sent stay as they are.
  std::string masked;
  if (!logFile.empty()) masked = MaskCredentials(data, length);
  char line[80];
  for (int offset = 0; offset < length;) {
    const int block = std::min(logFile.empty() ? kBulkBlock : kWriteBlock, length - offset);
    for (int sent = 0; sent < block;) {
      int n;
      int code = 0;
      TzStatus status = TzStatus::kIoError;
      std::string reason;
      if (tls != nullptr) {
        // Without a log the records of a long block leave in few sends, not one each.
        gatherTls = logFile.empty() && block - sent > kWriteBlock;
        for (;;) {
          n = SSL_write(tls.get(), data + offset + sent, block - sent);
          if (n > 0) break;
          const int error = SSL_get_error(tls.get(), n);
          if (TlsRetry(error)) continue;
          const int system_error = errno;
          const std::string queue = DrainTlsErrors();
          // A send that makes no progress ends the write as a failure, like any other.
          if (error == SSL_ERROR_SYSCALL && system_error != 0) {
            code = socket_error::FromErrno(system_error);
            if (system_error == ETIMEDOUT) status = TzStatus::kTimedOut;
            reason = TransferReason("send", code);
          } else {
            code = error;
            reason = "TLS: send failed" + (queue.empty() ? std::string() : ": " + queue);
          }
          break;
        }
        if (gatherTls) {
          gatherTls = false;
          if (n > 0 && !FlushTls()) {
            const int system_error = errno;
            n = -1;
            code = socket_error::FromErrno(system_error);
            if (system_error == ETIMEDOUT) status = TzStatus::kTimedOut;
            reason = TransferReason("send", code);
          }
          tlsGathered.clear();
        }
      } else {
        n = RawSend(handle, data + offset + sent, block - sent, replyTimeOut, control);
        if (n <= 0) {
          const int system_error = n < 0 ? errno : ECONNRESET;
          code = socket_error::FromErrno(system_error);
          if (system_error == ETIMEDOUT) status = TzStatus::kTimedOut;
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
  return TzStatus::kOk;
}

// The result of an operation that the control stopped after bytes had moved.
TzStatus TzSocket::Stopped(const char* operation) {
  const int code = socket_error::FromErrno(ECANCELED);
  char line[80];
  std::snprintf(line, sizeof line, "\n->***ERROR %s %d", operation, code);
  LogBytes(line, -1);
  return Failed(TzStatus::kIoError, code, std::string(StopReasonText(control->stopReason())));
}

TzStatus TzSocket::WaitFor(bool write, int milliseconds) {
  const int ready = PollFor(handle, write, milliseconds, control);
  if (ready < 0) {
    const int system_error = errno;
    const int code = socket_error::FromErrno(system_error);
    if (system_error == ECANCELED) return Stopped("Wait");
    return Failed(TzStatus::kWaitError, code, "wait failed: " + socket_error::Describe(code));
  }
  if (ready == 0) return TzStatus::kNothingYet;
  int pending = 0;
  socklen_t size = sizeof pending;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
  if (pending == 0) return TzStatus::kOk;
  const int code = socket_error::FromErrno(pending);
  return Failed(TzStatus::kWaitError, code, "connection failed: " + socket_error::Describe(code));
}

TzStatus TzSocket::WaitReadable(int seconds, int microseconds) {
  if (!connected()) return Failed(TzStatus::kNotConnected, 0, "not connected");
  // Bytes the TLS library already took from the socket are not seen by a wait on it.
  if (tls != nullptr && SSL_has_pending(tls.get()) == 1) return TzStatus::kOk;
  if (seconds == 0 && microseconds == 0) {
    // "Without limit" is bounded by the reply time limit when one is set: a silent server
    // then gives the time-out error rather than "nothing yet", which callers would retry.
    const TzStatus ready = WaitFor(false, ReplyMilliseconds(replyTimeOut));
    if (ready == TzStatus::kNothingYet) {
      return Failed(TzStatus::kTimedOut, socket_error::kTimedOut,
                    TransferReason("receive", socket_error::kTimedOut));
    }
    return ready;
  }
  const int64_t ms = static_cast<int64_t>(seconds) * 1000 + (microseconds + 999) / 1000;
  return WaitFor(false, ms > 2000000000 ? 2000000000 : static_cast<int>(ms));
}

TzStatus TzSocket::WaitWritable() {
  return connected() ? TzStatus::kOk : Failed(TzStatus::kNotConnected, 0, "not connected");
}

bool TzSocket::Readable() const {
  if (!connected()) return false;
  if (tls != nullptr && SSL_has_pending(tls.get()) == 1) return true;
  pollfd p{handle, POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

TzStatus TzSocket::WriteFile(std::FILE* file, uint64_t length) {
  if (!connected()) return Failed(TzStatus::kNotConnected, 0, "not connected");
  if (file == nullptr) return Failed(TzStatus::kBadArgument, 0, "no file");
  uint64_t left = length;
  if (tls == nullptr && logFile.empty() && left > 0) {
    // The kernel moves the bytes from the file's pages to the socket, at the stream's position
    // (a stream just opened holds nothing read ahead). The socket does not block meanwhile,
    // so that the reply limit and the control are asked while the peer takes no bytes.
    const int fd = fileno(file);
    off_t offset = ftello(file);
    const int flags = fcntl(handle, F_GETFL, 0);
    const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (blocking) fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    bool short_file = false;
    while (left > 0 && fd >= 0 && offset >= 0) {
      const ssize_t n = sendfile(handle, fd, &offset, std::min<uint64_t>(left, kBulkBlock));
      if (n > 0) {
        left -= static_cast<uint64_t>(n);
        if (control != nullptr && !control->Moved(n)) {
          error = ECANCELED;
          break;
        }
        continue;
      }
      if (n == 0) {
        short_file = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        const int ready = PollFor(handle, true, ReplyMilliseconds(replyTimeOut), control);
        if (ready > 0) continue;
        error = ready == 0 ? ETIMEDOUT : errno;
        break;
      }
      // A file the kernel cannot send from goes the ordinary way, if nothing went yet.
      if ((errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) && left == length) break;
      error = errno;
      break;
    }
    if (blocking) fcntl(handle, F_SETFL, flags);
    if (offset >= 0 && fseeko(file, offset, SEEK_SET) != 0) short_file = true;
    if (error == ECANCELED && control != nullptr) {
      return Stopped("Write");
    }
    if (error != 0) {
      const int code = socket_error::FromErrno(error);
      return Failed(error == ETIMEDOUT ? TzStatus::kTimedOut : TzStatus::kIoError, code,
                    TransferReason("send", code));
    }
    if (short_file) return TzStatus::kNoMemory;
  }
  if (left == 0) return TzStatus::kOk;
  // Pieces of whole write blocks, so that a log shows the blocks a single write would.
  constexpr size_t kPiece = 16 * static_cast<size_t>(kWriteBlock);
  std::unique_ptr<char[]> piece(new (std::nothrow) char[kPiece]);
  if (piece == nullptr) return TzStatus::kNoMemory;
  while (left > 0) {
    const size_t n = std::fread(piece.get(), 1, std::min<uint64_t>(left, kPiece), file);
    if (n == 0) return TzStatus::kNoMemory;
    if (const TzStatus rc = Write(piece.get(), static_cast<int>(n)); rc != TzStatus::kOk) return rc;
    left -= n;
  }
  return TzStatus::kOk;
}
