// TzSocket: connect with a time limit and a retry while refused, reads, writes and waits, on
// the system's sockets (socket_os.h). Plain and TLS traffic both go through two small functions
// (RawReceive, RawSend) so that the reply time limit and the protection against SIGPIPE hold
// for both: TLS (socket_tls.cc) reaches the socket through a BIO of our own built on them.
#include "transport/socket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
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
#include "transport/socket_os.h"

namespace socket_error {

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

// The Winsock number of the calling thread's last raw receive or send (0 when it did not fail):
// what the TLS layer reads when a call of its own failed in the transport under it.
thread_local int transport_error = 0;

// Waits until the socket is readable (or writable); 1 ready, 0 time-out, -1 failure with its
// Winsock number in `error`. A negative limit waits without limit. With a control the wait goes
// in slices that ask it whether to go on: a stop is -1 with kCancelled.
int PollFor(socket_os::Handle handle, bool write, int milliseconds, TzTransferControl* control,
            int& error) {
  error = 0;
  const auto start = Clock::now();
  for (;;) {
    int slice = milliseconds;
    if (control != nullptr) {
      if (!control->KeepWaiting()) {
        error = socket_error::kCancelled;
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
    const int rc = socket_os::Poll(handle, write, slice);
    if (rc == 0 && control != nullptr) continue;  // the slice ended: ask again
    if (rc < 0) error = socket_os::LastError();
    return rc;
  }
}

int ReplyMilliseconds(int seconds) {
  if (seconds <= 0) return -1;
  return seconds > 2000000 ? 2000000000 : seconds * 1000;
}

}  // namespace

namespace socket_os {

void AddEndpoint(std::vector<Endpoint>& endpoints, const void* address, size_t size, int family) {
  if (size == 0 || size > sizeof(Endpoint::address)) return;
  Endpoint endpoint;
  std::memcpy(endpoint.address, address, size);
  endpoint.size = static_cast<int>(size);
  endpoint.family = family;
  for (const Endpoint& e : endpoints) {
    if (e.size == endpoint.size && std::memcmp(e.address, endpoint.address, size) == 0) return;
  }
  endpoints.push_back(endpoint);
}

}  // namespace socket_os

namespace socket_internal {

int TransportError() { return transport_error; }

int RawReceive(intptr_t handle, char* buffer, int length, int replySeconds,
               TzTransferControl* control) {
  transport_error = 0;
  // Bytes already waiting are taken at once; only an empty socket is waited for (at most the
  // reply limit), so a body streaming in costs one call per piece rather than two.
  const bool dont_wait = replySeconds > 0 || control != nullptr;
  for (;;) {
    const int n = socket_os::Receive(handle, buffer, length, dont_wait);
    if (n >= 0) return n;
    transport_error = socket_os::LastError();
    if (!dont_wait || transport_error != socket_error::kWouldBlock) return -1;
    int error = 0;
    const int ready = PollFor(handle, false, ReplyMilliseconds(replySeconds), control, error);
    transport_error = ready == 0 ? socket_error::kTimedOut : error;
    if (ready <= 0) return -1;
  }
}

int RawSend(intptr_t handle, const char* data, int length, int replySeconds,
            TzTransferControl* control) {
  transport_error = 0;
  for (;;) {
    const int n = socket_os::Send(handle, data, length);
    if (n >= 0) return n;
    transport_error = socket_os::LastError();
    if (transport_error != socket_error::kWouldBlock) return -1;
    // The peer is not taking bytes: wait for room, at most the reply limit.
    int error = 0;
    const int ready = PollFor(handle, true, ReplyMilliseconds(replySeconds), control, error);
    transport_error = ready == 0 ? socket_error::kTimedOut : error;
    if (ready <= 0) return -1;
  }
}

}  // namespace socket_internal

using socket_internal::DrainTlsErrors;
using socket_internal::RawReceive;
using socket_internal::RawSend;
using socket_internal::TlsRetry;
using socket_internal::TransportError;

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
  if (!platform::StartSocketLibrary()) {
    last.status = TzStatus::kIoError;
    last.number = socket_os::LastError();
    return FailConnect("cannot start the socket library: " + socket_error::Describe(last.number));
  }
  std::vector<socket_os::Endpoint> endpoints;
  std::string resolve_reason;
  if (const int rc = socket_os::Resolve(host, port, endpoints, resolve_reason); rc != 0) {
    last.status = TzStatus::kIoError;
    last.number = rc;
    return FailConnect(std::string("cannot resolve ") + host + " (" + resolve_reason + ")");
  }
  const int limit = timeLimitSeconds <= 0 ? kDefaultConnectSeconds : timeLimitSeconds;
  const Clock::time_point start = Clock::now();
  socket_os::Handle fd = socket_os::kNoSocket;
  for (;;) {
    // Each address in the resolver's order; the first that accepts wins. Only when every
    // address refused is the whole round tried again, until the limit.
    bool all_refused = true;
    std::string failure;
    for (const socket_os::Endpoint& endpoint : endpoints) {
      if (control != nullptr && !control->KeepWaiting()) {
        last.status = TzStatus::kIoError;
        last.number = socket_error::kCancelled;
        return FailConnect(std::string(StopReasonText(control->stopReason())));
      }
      fd = socket_os::Open(endpoint);
      if (fd == socket_os::kNoSocket) {
        last.status = TzStatus::kIoError;
        last.number = socket_os::LastError();
        return FailConnect("cannot create a socket: " + socket_error::Describe(last.number));
      }
      int error = 0;
      const int started = socket_os::StartConnect(fd, endpoint);
      if (started < 0) {
        error = socket_os::LastError();
      } else if (started > 0) {
        // The wait is the full limit each time, not what remains of it.
        int poll_error = 0;
        const int ready = PollFor(fd, true, limit * 1000, control, poll_error);
        if (ready == 0) {
          socket_os::Close(fd);
          fd = socket_os::kNoSocket;
          all_refused = false;
          last.status = TzStatus::kTimedOut;
          last.number = socket_error::kTimedOut;
          failure = "connect timed out after " + std::to_string(limit) + " s";
          continue;
        }
        if (ready < 0) {
          last.number = poll_error;
          socket_os::Close(fd);
          fd = socket_os::kNoSocket;
          last.status = TzStatus::kWaitError;
          if (poll_error == socket_error::kCancelled) {
            return FailConnect(std::string(StopReasonText(control->stopReason())));
          }
          return FailConnect("connect failed: " + socket_error::Describe(last.number));
        }
        error = socket_os::PendingError(fd);
      }
      if (error == 0) break;
      socket_os::Close(fd);
      fd = socket_os::kNoSocket;
      if (error == socket_error::kConnectionRefused) {
        if (all_refused) last.number = error;
      } else {
        all_refused = false;
        last.number = error;
        last.status = error == socket_error::kTimedOut ? TzStatus::kTimedOut : TzStatus::kIoError;
        failure = "cannot connect: " + socket_error::Describe(last.number);
      }
    }
    if (fd != socket_os::kNoSocket) break;
    if (!all_refused) return FailConnect(std::move(failure));
    platform::SleepMilliseconds(kRefusalRetryMilliseconds);
    if (Clock::now() - start >= std::chrono::seconds(limit)) {
      last.status = TzStatus::kIoError;
      return FailConnect("connection refused");
    }
  }
  socket_os::PrepareConnected(fd);
  handle = fd;
  verifyHost = host;
  tlsPeer = peer_;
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
    socket_os::Close(handle);
    handle = socket_os::kNoSocket;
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
        const int system_error = TransportError();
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
          const int code = system_error;
          result =
              Failed(code == socket_error::kTimedOut ? TzStatus::kTimedOut : TzStatus::kIoError,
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
        const int code = TransportError();
        std::snprintf(line, sizeof line, "\n->***ERROR Read error1 %d", code);
        LogBytes(line, -1);
        return Failed(code == socket_error::kTimedOut ? TzStatus::kTimedOut : TzStatus::kIoError,
                      code, TransferReason("receive", code));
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
          const int system_error = TransportError();
          const std::string queue = DrainTlsErrors();
          // A send that makes no progress ends the write as a failure, like any other.
          if (error == SSL_ERROR_SYSCALL && system_error != 0) {
            code = system_error;
            if (code == socket_error::kTimedOut) status = TzStatus::kTimedOut;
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
            n = -1;
            code = TransportError();
            if (code == socket_error::kTimedOut) status = TzStatus::kTimedOut;
            reason = TransferReason("send", code);
          }
          tlsGathered.clear();
        }
      } else {
        n = RawSend(handle, data + offset + sent, block - sent, replyTimeOut, control);
        if (n <= 0) {
          code = n < 0 ? TransportError() : socket_error::kConnectionReset;
          if (code == socket_error::kTimedOut) status = TzStatus::kTimedOut;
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
  const int code = socket_error::kCancelled;
  char line[80];
  std::snprintf(line, sizeof line, "\n->***ERROR %s %d", operation, code);
  LogBytes(line, -1);
  return Failed(TzStatus::kIoError, code, std::string(StopReasonText(control->stopReason())));
}

TzStatus TzSocket::WaitFor(bool write, int milliseconds) {
  int code = 0;
  const int ready = PollFor(handle, write, milliseconds, control, code);
  if (ready < 0) {
    if (code == socket_error::kCancelled) return Stopped("Wait");
    return Failed(TzStatus::kWaitError, code, "wait failed: " + socket_error::Describe(code));
  }
  if (ready == 0) return TzStatus::kNothingYet;
  code = socket_os::PendingError(handle);
  if (code == 0) return TzStatus::kOk;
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
  return socket_os::HasInput(handle);
}

TzStatus TzSocket::WriteFile(std::FILE* file, uint64_t length) {
  if (!connected()) return Failed(TzStatus::kNotConnected, 0, "not connected");
  if (file == nullptr) return Failed(TzStatus::kBadArgument, 0, "no file");
  uint64_t left = length;
  if (tls == nullptr && logFile.empty() && left > 0 &&
      (sendFileToThisMachine || !socket_os::PeerOnThisMachine(handle))) {
    // The system moves the bytes from the file's pages to the socket where it can, without
    // waiting, so that the reply limit and the control are asked while the peer takes no bytes.
    // Where it cannot, the rest goes the ordinary way from the stream's position.
    int error = 0;
    while (left > 0) {
      const int64_t n = socket_os::SendFile(handle, file, std::min<uint64_t>(left, kBulkBlock));
      if (n > 0) {
        left -= static_cast<uint64_t>(n);
        if (control != nullptr && !control->Moved(n)) return Stopped("Write");
        continue;
      }
      if (n == 0) return TzStatus::kNoMemory;  // the file is shorter than its count
      if (n == socket_os::kCannotSendFile) break;
      error = socket_os::LastError();
      if (error != socket_error::kWouldBlock) break;
      int poll_error = 0;
      const int ready = PollFor(handle, true, ReplyMilliseconds(replyTimeOut), control, poll_error);
      if (ready > 0) {
        error = 0;
        continue;
      }
      error = ready == 0 ? socket_error::kTimedOut : poll_error;
      break;
    }
    if (error == socket_error::kCancelled && control != nullptr) return Stopped("Write");
    if (error != 0) {
      return Failed(error == socket_error::kTimedOut ? TzStatus::kTimedOut : TzStatus::kIoError,
                    error, TransferReason("send", error));
    }
  }
  if (left == 0) return TzStatus::kOk;
  // Pieces of whole write blocks, so that a log shows the blocks a single write would; without
  // a log each piece is one send.
  static_assert(kBulkBlock % kWriteBlock == 0);
  constexpr size_t kPiece = kBulkBlock;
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
