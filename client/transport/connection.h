// The pool of server connections and one pooled connection: its socket, the message it sends
// and the one it receives, and the authentication state of the server and proxy sides.
//
// How the server exchange uses a connection (see PrepareConnection in connection_target.h for
// how it gets one):
//
//   TzHttpConnection* c = PrepareConnection(pool, held, settings, target);
//   c->request.Reset(); ... build the message (http_protocol.h) ...
//   std::string errorText;
//   const TzStatus rc = c->Exchange(true, request.maxMessageSize, request.tempDir, errorText);
//   // kOk: the final answer is in c->response (read it, then c->response.Reset()).
//   // kNetworkFailure: the network, a 403 answer or too many passes (errorText may say why);
//   // kHostAuthFailed / kProxyAuthFailed: authentication towards the server / the proxy
//   // failed (errorText says why).
//
// Exchange takes the connection's lock for the whole exchange; the caller holds the request's
// lock (lock order: request, then connection).
#ifndef TZC_TRANSPORT_CONNECTION_H_
#define TZC_TRANSPORT_CONNECTION_H_

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "base/lock.h"
#include "transport/auth_info.h"
#include "transport/http_protocol.h"
#include "transport/socket.h"

// A free connection unused for longer than this many seconds is dropped by the next Purge.
inline constexpr int kConnectionIdleLimitSeconds = 200;
// No exchange takes more passes than this (authentication rounds and retries together).
inline constexpr int kMaxExchangePasses = 10;
// Connect time limit of the last reconnect attempt of a pass.
inline constexpr int kLastRetryConnectSeconds = 5;
inline constexpr int kRetryPauseMilliseconds = 1000;
// Interim answers (1xx but 101) skipped before the final one: a server may say "still working"
// a few times, but not keep the caller reading interim heads for ever.
inline constexpr int kMaxInterimAnswers = 10;
// The body of a proxy's answer to CONNECT (an error page with a challenge) is read into memory
// up to this size; a larger one fails the tunnel and closes the connection.
inline constexpr uint64_t kMaxProxyAnswerBody = 64 * 1024;

// TLS files of a connection that the server text does not carry: trusted certificates and a
// client key kept apart from its certificate (connect-string keys CaFile and KeyFile).
struct TzConnectionFiles {
  std::string caFile;
  std::string keyFile;
};

class TzHttpConnection : public TzObject {
 public:
  TzHttpConnection();
  // Closes the socket under the connection's lock and forgets both authentication states.
  ~TzHttpConnection() override;

  // Sends `request` and receives the final answer into `response`, through reconnects,
  // interim answers and authentication passes (at most 10), directly or through a CONNECT
  // tunnel of the proxy (`tunnel`, TLS running inside it to the server). kOk: a final answer is
  // in `response`; kNetworkFailure: the network, a 403 answer or too many passes;
  // kHostAuthFailed: authentication towards the server failed; kProxyAuthFailed: towards the
  // proxy. Bodies of tempFileThreshold bytes or more
  // go to temporary files in tempDirectory when useTempFiles is set. errorText receives the
  // authentication layer's message, or why the exchange failed, in words.
  //
  // The connection carries another message only after a complete answer, delimited by its own
  // bytes and read to its end with nothing left over; any failure, time-out or out-of-memory
  // closes it (then `response` is Reset). Set response.maxParts before the call when the
  // answer may be multipart; it is cleared afterwards.
  //
  // With a control (the request's cancel and progress), every wait of the exchange asks it at
  // least every 100 ms whether to go on, the bytes sent and received are reported to it (the
  // total: the message being sent, then the answer once its head gives its length), and it gets
  // the last report when the exchange ends. A stop fails the exchange (kNetworkFailure) at once,
  // without a retry, and closes the connection; the control says why.
  [[nodiscard]] TzStatus Exchange(bool useTempFiles, int64_t tempFileThreshold,
                                  const std::string& tempDirectory, std::string& errorText,
                                  TzTransferControl* control = nullptr);

  // Closes the connection because the caller refused the answer just received (it did not
  // fit the request): what follows on it cannot be trusted to be in step.
  void Abandon();

  // Whether a request holds the connection (the pool's Acquire and Release count the uses).
  bool InUse();
  bool IdleExpired();
  bool IdleExpired(int64_t now);

  int64_t lastUse = 0;  // seconds since the epoch; guarded by useLock_
  std::string host = "127.0.0.1";
  uint16_t port = 1081;
  int connectTimeOut = 10;
  int idleLimit = kConnectionIdleLimitSeconds;
  bool tls = false;
  bool tunnel = false;
  int mode = 0;
  std::string targetHost;
  int targetPort = 1081;
  std::string certificateFile;
  std::string keyPassword;
  TzConnectionFiles files;
  // The fingerprint of the credentials its requests authenticate with, towards the server and
  // the proxy (CredentialKey in connection_target.h). NTLM, Negotiate and Kerberos authenticate
  // the TCP connection rather than each message, and a CONNECT tunnel stays open once the proxy
  // let it through: the pool hands the connection only to requests with the same credentials.
  std::string credentialKey;
  TzSocket socket;
  TzHttpProtocol request;
  TzHttpProtocol response;
  TzAuthInfo hostAuth;
  TzAuthInfo proxyAuth;

 private:
  // The use count lives here alone and only the pool changes it: Acquire adds a use, Release
  // takes one away (under the pool's lock, then useLock_: the lock order).
  friend class TzHttpConnectionList;
  void AddUse();
  void DropUse();
  TzMutex useLock_;
  int useCount_ TZ_GUARDED_BY(useLock_) = 0;

  bool Reconnect(int seconds);
  bool SendRequest();
  TzStatus ExchangeDirect(bool useTempFiles, int64_t tempFileThreshold,
                          const std::string& tempDirectory, std::string& errorText);
  TzStatus ExchangeThroughTunnel(bool useTempFiles, int64_t tempFileThreshold,
                                 const std::string& tempDirectory, std::string& errorText);
  TzStatus OpenTunnel(bool& proxyTried, std::string& errorText);
  TzStatus ReadAnswer(TzHttpProtocol& answer, bool useTempFiles, int64_t tempFileThreshold,
                      const std::string& tempDirectory, std::string& errorText);
  TzStatus TakeAnswer(bool proxyInPath, bool& proxyTried, bool& hostTried, bool& anotherPass,
                      std::string& errorText);
  bool InStep(const TzHttpProtocol& answer);
  void DropIfOutOfStep();
};

class TzHttpConnectionList : public TzObject {
 public:
  TzHttpConnectionList() = default;
  ~TzHttpConnectionList() override;

  // A free connection with exactly these settings (the target too in tunnel mode) and the same
  // credential key, else a new one (not yet connected); its use count raised. certificateSpec
  // is "file;passphrase". Null when no connection can be made.
  TzHttpConnection* Acquire(const std::string& host, int port, int connectTimeOut, bool tls,
                            int mode, const std::string& targetHost, int targetPort,
                            const std::string& certificateSpec, const TzConnectionFiles& files = {},
                            const std::string& credentialKey = {});
  // One use fewer; the connection stays in the pool.
  void Release(TzHttpConnection* connection);
  // Deletes free connections idle for longer than their limit.
  void Purge();
  // Deletes every free connection, however recently used, its socket closed: none of them,
  // nor the identity a server bound to it, outlives the release of the library. Connections
  // that a request holds stay.
  void DropFree();
  size_t size();

  std::list<std::unique_ptr<TzHttpConnection>> connections TZ_GUARDED_BY(mutex);

 private:
  // Deletes the free connections (only those idle for too long when onlyIdleExpired is set).
  void DropFreeIf(bool onlyIdleExpired);
};

// Seconds since the epoch, the clock of lastUse.
int64_t NowSeconds();

#endif  // TZC_TRANSPORT_CONNECTION_H_
