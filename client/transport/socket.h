// The client end of one TCP connection (IPv4) to the server or to an HTTP proxy, optionally in
// TLS: connect with a time limit and a retry while the peer refuses, blocking reads and writes
// in bounded pieces, a wait for readability, and a plain-text log of every byte moved.
// Used by one thread at a time: the one holding the owning pooled connection.
#ifndef TZC_TRANSPORT_SOCKET_H_
#define TZC_TRANSPORT_SOCKET_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/file_util.h"
#include "base/status.h"

class TzTransferControl;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct ssl_method_st SSL_METHOD;
typedef struct ssl_session_st SSL_SESSION;

// Owners of the TLS library's handles: SSL_free and SSL_CTX_free (a connection holds a reference
// on its context, which other connections and the kept contexts may share, so the order in which
// the two go does not matter to the library).
struct TzTlsFree {
  void operator()(SSL* tls) const;
};
struct TzTlsContextFree {
  void operator()(SSL_CTX* context) const;
};
using TzTlsPtr = std::unique_ptr<SSL, TzTlsFree>;
using TzTlsContextPtr = std::unique_ptr<SSL_CTX, TzTlsContextFree>;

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
// A wait that the caller's control stopped (TzCancel, the progress function).
inline constexpr int kCancelled = 10125;
// The largest number FromErrno gives.
inline constexpr int kMaxErrorNumber = 19899;
// POSIX only: the system error number as a Winsock number (one small table; other errors
// become 10000 + their number so they stay distinct). Always within 1 .. kMaxErrorNumber.
// Windows reports Winsock numbers itself.
int FromErrno(int error);
// A short reason in words for a Winsock number ("connection reset by peer").
std::string Describe(int winsock);
}  // namespace socket_error

// Pieces in which bytes cross the socket while a socket log is kept (its lines show them): a
// receive asks for at most kReadPiece bytes, a write goes out in blocks of kWriteBlock bytes.
// Without a log a receive takes what the caller has room for, and a write goes out in blocks
// of kBulkBlock bytes (so that progress is still counted as a large body goes).
inline constexpr int kReadPiece = 4096;
inline constexpr int kWriteBlock = 16384;
inline constexpr int kBulkBlock = 1 << 20;
// A connect time limit of 0 means this many seconds.
inline constexpr int kDefaultConnectSeconds = 10;
// The pause between two connects that the peer refused.
inline constexpr int kRefusalRetryMilliseconds = 20;

class TzSocket {
 public:
  TzSocket() = default;
  ~TzSocket();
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
  // The context holding those certificates and the key is shared with other connections of the
  // same files and pass phrase while the files stay unchanged (TlsContextsMade); everything of
  // this connection (the name, the session, the socket) is set on its own TLS object.
  // A session of an earlier verified handshake with the same server and the same settings
  // (TlsSessionKey) is offered for resumption; one the handshake fails with is forgotten.
  [[nodiscard]] bool StartTls();

  // Sends TLS close notify when in TLS, shuts the connection down and closes it. Idempotent.
  void Close();

  // Reads up to `length` bytes into `buffer`, the count in `got`. With partial false it ends
  // when all have arrived or the peer closed (kOk with the count so far); with partial true
  // after the first receive. With replyTimeOut set, a receive that waits longer fails with
  // kTimedOut. A TLS stream that ends without close_notify is not a close: kTruncated, the
  // socket closed. Every failure leaves its reason in lastError and `last`.
  [[nodiscard]] TzStatus Read(char* buffer, int length, bool partial, int& got);

  // Sends every byte (in 16384-byte blocks): kOk, or why not.
  [[nodiscard]] TzStatus Write(const char* data, int length);

  // Sends `length` bytes of an open file from its current position (which moves past them);
  // without TLS and without a log, to a peer on another machine (or with
  // sendFileToThisMachine), the kernel copies them straight from the file (sendfile), else
  // they go through Write in pieces of kBulkBlock bytes. kOk; kNoMemory when the file gives fewer
  // bytes (it shrank, or cannot be read) with nothing said about the socket; else the socket's
  // failure.
  [[nodiscard]] TzStatus WriteFile(std::FILE* file, uint64_t length);

  // kOk readable, kNothingYet nothing within the limit (both 0: wait without limit, but at
  // most the reply limit, which gives kTimedOut), or why the wait failed.
  [[nodiscard]] TzStatus WaitReadable(int seconds, int microseconds);

  // kOk when connected (the socket blocks), else kNotConnected.
  [[nodiscard]] TzStatus WaitWritable();

  // Whether bytes (or the peer's close) can be read without waiting: waiting on the socket, or
  // already taken from it into the TLS library's buffer.
  bool Readable() const;

  // Appends bytes to the socket log (length -1: up to the NUL). Nothing without a log file.
  void LogBytes(const char* bytes, int64_t length);

  bool connected() const { return handle >= 0; }

  // The system's socket (a descriptor, or a Winsock SOCKET); -1 when closed.
  intptr_t handle = -1;
  TzTlsContextPtr tlsContext;
  TzTlsPtr tls;
  const SSL_METHOD* tlsMethod = nullptr;
  bool useTls = false;
  std::string certificateFile;
  std::string caFile;
  std::string keyFile;
  std::string keyPassword;
  std::string logFile;
  TzFilePtr logStream;
  // The name (or IPv4 address) the server certificate must carry; Connect sets it to the host
  // connected to, a tunnel sets it to the server behind the proxy.
  std::string verifyHost;
  // host:port of the TLS peer, which names its sessions: Connect sets it to the host and port
  // connected to, a tunnel to the server behind the proxy.
  std::string tlsPeer;
  // Whether a file body goes straight from the file's pages to a peer on this machine too.
  // By default it is read and sent in pieces there: the receiver would otherwise copy the
  // file's pages itself, from memory no cache holds, which slows a receiver that reads in
  // small pieces more than it saves the sender. A peer elsewhere copies from its own buffers.
  bool sendFileToThisMachine = false;
  // The longest wait, in seconds, for a single receive or send to make progress; 0: no limit.
  int replyTimeOut = 0;
  // The caller's cancel and progress for the exchange in progress (not owned; null between
  // exchanges). With one, every wait (connect, TLS handshake, receive, send, the pause between
  // refused connects) asks it at least every 100 ms whether to go on, every piece of bytes
  // moved is counted, and a stop fails the operation at once, the reason in lastError.
  TzTransferControl* control = nullptr;
  // While set, the TLS records of a write are gathered in tlsGathered and sent together by
  // FlushTls (false: a send failed, errno saying why; what was gathered is dropped).
  bool gatherTls = false;
  std::string tlsGathered;
  bool FlushTls();
  // Counts the connections this socket has closed, so that bytes read ahead on one are never
  // taken for bytes of the next.
  uint64_t generation = 0;
  // Why the last operation that failed did so, in words ("connection refused", "TLS:
  // certificate verify failed: ..."), for the caller's error text; Connect clears it.
  std::string lastError;
  // The status of the last failed operation and the error number beside it (a Winsock number,
  // or a TLS error category for kIoError of a TLS call); kOk and 0 until something fails.
  TzResult last;

 private:
  TzStatus WaitFor(bool write, int milliseconds);
  bool FailConnect(std::string reason);
  bool FailTls(const std::string& what);
  // Records a failure (last, lastError) and returns its status.
  TzStatus Failed(TzStatus status, int number, std::string reason);
  // The key under which the sessions of this connection are kept: the peer connected to, the
  // TLS peer (the server behind a proxy, with its port), the name verified, the trusted
  // certificates and the client certificate and key.
  std::string TlsSessionKey() const;
  // Keeps a session the TLS library hands over once the handshake is verified and complete.
  static int KeepTlsSession(SSL* tls, SSL_SESSION* session);
  // REQUIRES: control set and stopping. The failure of a read or write that it stopped.
  TzStatus Stopped(const char* operation);
  std::string TransferReason(const char* what, int winsock) const;

  // host:port of the last Connect, for the log line of a failure and the session key.
  std::string peer_;
  // A session handed over before the handshake was complete, kept once it is; the handshake
  // of the TLS connection completed (its certificate verified).
  SSL_SESSION* pendingSession_ = nullptr;
  bool tlsEstablished_ = false;
};

// Sessions of verified TLS handshakes kept for resumption by new connections of this process
// (at most kMaxTlsSessions servers, one session each): how many are kept, and forgetting them
// all.
inline constexpr size_t kMaxTlsSessions = 64;
size_t TlsSessionsKept();
void ForgetTlsSessions();

// Client TLS contexts (the trusted certificates, the client certificate and its key, loaded)
// are kept for new connections of this process, one per set of files and pass phrase, and used
// again only while none of those files has changed since (at most kMaxTlsContexts, the least
// recently used goes): how many have been made since the process started, and how many are kept.
// One made from a file written less than kTlsFileSettleSeconds before serves its connection
// only, since a file's times move in ticks and a rewrite within one could go unseen.
inline constexpr size_t kMaxTlsContexts = 8;
inline constexpr int kTlsFileSettleSeconds = 2;
size_t TlsContextsMade();
size_t TlsContextsKept();

// A copy of outgoing bytes with every credential replaced by '*': the values of the headers
// Authorization, Proxy-Authorization, Tz_Password, Tz_New_Password and Tz_New_Password_Confirm
// (to the end of the line) and of the query fields TZ_PASSWORD, TZ_NEW_PASSWORD and
// TZ_NEW_PASSWORD_CONFIRM (to the next '&' or blank). The length never changes.
std::string MaskCredentials(const char* data, int length);

#endif  // TZC_TRANSPORT_SOCKET_H_
