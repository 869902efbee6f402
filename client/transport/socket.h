// The client end of one TCP connection (IPv4) to the server or to an HTTP proxy, optionally in
// TLS: connect with a time limit and a retry while the peer refuses, blocking reads and writes
// in bounded pieces, a wait for readability, and a plain-text log of every byte moved.
// Used by one thread at a time: the one holding the owning pooled connection.
#ifndef TZC_TRANSPORT_SOCKET_H_
#define TZC_TRANSPORT_SOCKET_H_

#include <cstdint>
#include <cstdio>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct ssl_method_st SSL_METHOD;

// Result codes of the socket operations besides counts.
namespace socket_result {
inline constexpr int kNotConnected = -1;
inline constexpr int kBadArgument = -2;
// A read or write that failed with socket error e returns e + kIoErrorBase; a wait that failed
// (or a pending socket error) returns e + kWaitErrorBase. Errors carry the Winsock numbers on
// every platform.
inline constexpr int kIoErrorBase = -20000;
inline constexpr int kWaitErrorBase = -10000;
}  // namespace socket_result

// Winsock numbers of the socket errors the transport reports.
namespace socket_error {
inline constexpr int kWouldBlock = 10035;
inline constexpr int kConnectionReset = 10054;
inline constexpr int kNotConnected = 10057;
inline constexpr int kTimedOut = 10060;
inline constexpr int kConnectionRefused = 10061;
inline constexpr int kHostUnreachable = 10065;
// The system error number as a Winsock number (one small table; unknown errors keep their
// own number above 10000 so they stay distinct).
int FromErrno(int error);
}  // namespace socket_error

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
  // StartTls. A name that does not resolve fails at once. False on failure, the socket closed.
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
  // fails with the time-out error.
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
  // Counts the connections this socket has closed, so that bytes read ahead on one are never
  // taken for bytes of the next.
  uint64_t generation = 0;
  // Why the last Connect or StartTls failed, for the caller's error text.
  std::string lastError;

 private:
  int WaitFor(bool write, int milliseconds);
  void LogWrite(const char* masked, int length);
  bool FailTls(const std::string& what);
};

// A copy of outgoing bytes with every credential replaced by '*': the values of the headers
// Authorization, Proxy-Authorization, Tz_Password, Tz_New_Password and Tz_New_Password_Confirm
// (to the end of the line) and of the query fields TZ_PASSWORD, TZ_NEW_PASSWORD and
// TZ_NEW_PASSWORD_CONFIRM (to the next '&' or blank). The length never changes.
std::string MaskCredentials(const char* data, int length);

#endif  // TZC_TRANSPORT_SOCKET_H_
