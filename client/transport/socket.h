// The client end of one TCP connection (IPv4) to the server or to an HTTP proxy, optionally in
// TLS: connect with a time limit and a retry while the peer refuses, blocking reads and writes
// in bounded pieces, a wait for readability, and a plain-text log of every byte moved.
// Used by one thread at a time: the one holding the owning pooled connection.
#ifndef TZC_TRANSPORT_SOCKET_H_
#define TZC_TRANSPORT_SOCKET_H_

#include <cstdint>
#include <cstdio>
#include <string>

class TzTransferControl;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct ssl_method_st SSL_METHOD;

// What a socket operation ended with (an orderly end of the stream by the peer is no failure:
// a read returns the count it has). The operations return ints (counts, 1, 0 or a negative
// code, see socket_result) for their callers; the socket also keeps the status of its last
// failure (lastStatus) with the operating-system or TLS error number beside it (lastErrno),
// never folded into one number that could read as a count.
enum class SocketStatus : uint8_t {
  kOk,            // done (a count, "ready", "sent")
  kTimedOut,      // nothing within the time limit
  kNotConnected,  // no connection
  kBadArgument,   // a null buffer
  kTruncated,     // the TLS stream ended without close_notify: what came may be cut short
  kIoError,       // a receive or send failed: lastErrno is the Winsock number (or TLS category)
  kWaitError,     // a wait failed or the socket reports a pending error (lastErrno)
};

// Result codes of the socket operations besides counts. Every failure is strictly negative:
//   -1 .. -99         named results (-1, -2 and -90 .. -99 the socket's; the message layer
//                     above uses -3 .. -89 for its own)
//   -19999 .. -101    a read or write failed with error number e (1 .. kMaxErrorNumber):
//                     e + kIoErrorBase (a reset, 10054, gives -9946)
//   -39999 .. -20101  a wait failed, or the socket reports a pending error e:
//                     e + kWaitErrorBase (a pending refusal, 10061, gives -29939)
// Error numbers outside 1 .. kMaxErrorNumber are reported as socket_error::kUnknown, so no
// number can move a code out of its range (into a count, "ready", or a named result).
namespace socket_result {
inline constexpr int kNotConnected = -1;
inline constexpr int kBadArgument = -2;
inline constexpr int kTruncated = -90;
inline constexpr int kIoErrorBase = -20000;
inline constexpr int kWaitErrorBase = -40000;
inline constexpr int kMaxErrorNumber = 19899;

// The code of a failed read or write, or of a failed wait, with error number `e`.
constexpr int IoError(int e);
constexpr int WaitError(int e);
// The error number a code carries; 0 for codes that carry none.
constexpr int ErrorNumber(int code) {
  if (code <= kIoErrorBase + kMaxErrorNumber && code > kIoErrorBase) return code - kIoErrorBase;
  if (code <= kWaitErrorBase + kMaxErrorNumber && code > kWaitErrorBase) {
    return code - kWaitErrorBase;
  }
  return 0;
}
// The status a result code stands for (counts and 1 are kOk; 0 is a time-out of a wait).
constexpr SocketStatus StatusOf(int code);
}  // namespace socket_result

// Winsock numbers of the socket errors the transport reports.
namespace socket_error {
// No meaning of its own: an error number that has no place in the table below.
inline constexpr int kUnknown = 10000;
inline constexpr int kWouldBlock = 10035;
inline constexpr int kConnectionReset = 10054;
inline constexpr int kNotConnected = 10057;
inline constexpr int kTimedOut = 10060;
inline constexpr int kConnectionRefused = 10061;
inline constexpr int kHostUnreachable = 10065;
// The system error number as a Winsock number (one small table; other errors become 10000 +
// their number so they stay distinct). Always within 1 .. socket_result::kMaxErrorNumber.
int FromErrno(int error);
// A short reason in words for a Winsock number ("connection reset by peer").
std::string Describe(int winsock);
}  // namespace socket_error

namespace socket_result {
constexpr int IoError(int e) {
  return (e >= 1 && e <= kMaxErrorNumber ? e : socket_error::kUnknown) + kIoErrorBase;
}
constexpr int WaitError(int e) {
  return (e >= 1 && e <= kMaxErrorNumber ? e : socket_error::kUnknown) + kWaitErrorBase;
}
constexpr SocketStatus StatusOf(int code) {
  if (code > 0) return SocketStatus::kOk;
  if (code == 0) return SocketStatus::kTimedOut;
  if (code == kNotConnected) return SocketStatus::kNotConnected;
  if (code == kBadArgument) return SocketStatus::kBadArgument;
  if (code == kTruncated) return SocketStatus::kTruncated;
  if (code == IoError(socket_error::kTimedOut)) return SocketStatus::kTimedOut;
  if (code > kIoErrorBase && code <= kIoErrorBase + kMaxErrorNumber) return SocketStatus::kIoError;
  if (code > kWaitErrorBase && code <= kWaitErrorBase + kMaxErrorNumber) {
    return SocketStatus::kWaitError;
  }
  return SocketStatus::kIoError;
}
// The ranges cannot meet: the largest number keeps a code below every named result, and the
// smallest keeps a wait code below every read or write code.
static_assert(IoError(kMaxErrorNumber) < kTruncated - 10);
static_assert(IoError(1) > WaitError(kMaxErrorNumber));
static_assert(WaitError(1) > INT32_MIN);
static_assert(IoError(0) < 0 && IoError(-5) < 0 && IoError(1 << 30) < 0 && WaitError(-1) < 0);
static_assert(IoError(10054) == -9946);
}  // namespace socket_result

// Pieces in which bytes cross the socket: a receive asks for at most kReadPiece bytes, a write
// goes out in blocks of kWriteBlock bytes.
inline constexpr int kReadPiece = 4096;
inline constexpr int kWriteBlock = 16384;
// A connect time limit of 0 means this many seconds.
inline constexpr int kDefaultConnectSeconds = 10;
// The pause between two connects that the peer refused.
inline constexpr int kRefusalRetryMilliseconds = 20;

class TzSocket {
 public:
  TzSocket() = default;
  virtual ~TzSocket();
  TzSocket(const TzSocket&) = delete;
  TzSocket& operator=(const TzSocket&) = delete;

  // Opens the TCP connection (closing any open one first), retrying every 20 ms while the peer
  // refuses until `timeLimitSeconds` (0: 10) have passed since the first attempt, then runs
  // StartTls. A name that does not resolve fails at once. False on failure, the socket closed,
  // lastError saying why in words ("connection refused", "connect timed out after 5 s",
  // "cannot resolve ...", "TLS: certificate verify failed: ...") and the socket log (when set)
  // recording it. Nothing is ever printed.
  [[nodiscard]] bool Connect(const char* host, int port, int timeLimitSeconds);

  // Starts TLS on the open connection when useTls is set (else succeeds at once): the server
  // certificate is verified against caFile (else the system's store) together with the name
  // verifyHost; a client certificate (PEM or DER) and its key are presented when
  // certificateFile is set. False on failure, the socket closed and lastError saying why.
  [[nodiscard]] bool StartTls();

  // Sends TLS close notify when in TLS, shuts the connection down and closes it. Idempotent.
  void Close();

  // Reads up to `length` bytes into `buffer`. With partial false it returns when all have
  // arrived or the peer closed (the count so far); with partial true after the first
  // receive. Negative: a result code above. With replyTimeOut set, a receive that waits longer
  // fails with the time-out error. A TLS stream that ends without close_notify is not a close:
  // kTruncated, the socket closed. Every failure leaves its reason in lastError.
  int Read(char* buffer, int length, bool partial);

  // Sends every byte (in 16384-byte blocks). 1, or a negative result code.
  int Write(const char* data, int length);

  // 1 readable, 0 nothing within the limit (both 0: wait without limit), or a negative code.
  int WaitReadable(int seconds, int microseconds);

  // 1 when connected (the socket blocks), else -1.
  int WaitWritable();

  // Appends bytes to the socket log (length -1: up to the NUL). Nothing without a log file.
  void LogBytes(const char* bytes, int64_t length);

  bool connected() const { return handle >= 0; }

  int handle = -1;
  SSL_CTX* tlsContext = nullptr;
  SSL* tls = nullptr;
  const SSL_METHOD* tlsMethod = nullptr;
  bool useTls = false;
  std::string certificateFile;
  std::string caFile;
  std::string keyFile;
  std::string keyPassword;
  std::string logFile;
  FILE* logStream = nullptr;
  // The name (or IPv4 address) the server certificate must carry; Connect sets it to the host
  // connected to, a tunnel sets it to the server behind the proxy.
  std::string verifyHost;
  // The longest wait, in seconds, for a single receive or send to make progress; 0: no limit.
  int replyTimeOut = 0;
  // The caller's cancel and progress for the exchange in progress (not owned; null between
  // exchanges). With one, every wait (connect, TLS handshake, receive, send, the pause between
  // refused connects) asks it at least every 100 ms whether to go on, every piece of bytes
  // moved is counted, and a stop fails the operation at once, the reason in lastError.
  TzTransferControl* control = nullptr;
  // Counts the connections this socket has closed, so that bytes read ahead on one are never
  // taken for bytes of the next.
  uint64_t generation = 0;
  // Why the last operation that failed did so, in words ("connection refused", "TLS:
  // certificate verify failed: ..."), for the caller's error text; Connect clears it.
  std::string lastError;
  // The status of the last failed operation and the error number beside it (a Winsock number,
  // or a TLS error category for kIoError of a TLS call); kOk and 0 until something fails.
  SocketStatus lastStatus = SocketStatus::kOk;
  int lastErrno = 0;

 private:
  int WaitFor(bool write, int milliseconds);
  bool FailConnect(std::string reason);
  bool FailTls(const std::string& what);
  // Records a failure (lastStatus, lastErrno, lastError) and returns its result code.
  int Failed(SocketStatus status, int number, std::string reason);
  // REQUIRES: control set and stopping. The failure of a read or write that it stopped.
  int Stopped(const char* operation);
  std::string TransferReason(const char* what, int winsock) const;

  // host:port of the last Connect, for the log line of a failure.
  std::string peer_;
};

// A copy of outgoing bytes with every credential replaced by '*': the values of the headers
// Authorization, Proxy-Authorization, Tz_Password, Tz_New_Password and Tz_New_Password_Confirm
// (to the end of the line) and of the query fields TZ_PASSWORD, TZ_NEW_PASSWORD and
// TZ_NEW_PASSWORD_CONFIRM (to the next '&' or blank). The length never changes.
std::string MaskCredentials(const char* data, int length);

#endif  // TZC_TRANSPORT_SOCKET_H_
