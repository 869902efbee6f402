// The pool of connections and the exchange loop of one connection: reconnects, interim
// answers, authentication passes, and the pass limit.
#include "transport/connection.h"

#include <chrono>
#include <new>

#include "base/platform.h"
#include "base/server_text.h"
#include "base/text.h"
#include "base/transfer_control.h"
#include "transport/socket_os.h"

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// The upper-cased status line of a received message; empty when there is none.
std::string StatusOf(const TzHttpProtocol& message) {
  if (message.parts.empty()) return {};
  std::string status = message.parts[0]->firstLine;
  ToUpperText(status);
  return status;
}

bool Contains(const std::string& text, std::string_view what) {
  return text.find(what) != std::string::npos;
}

// Bytes, or the peer's close, already waiting on the socket (none is waited for).
bool BytesWaiting(const TzSocket& socket) { return socket.Readable(); }

// A failed answer is asked for again on a new connection when the server took the request
// but sent nothing at all (a kept connection it had closed). Not after a time-out (the request
// may be running there), nor once any byte of an answer arrived, interim answers included (the
// server ran, or is running, the request: sending it again would run it twice).
bool MayAskAgain(const TzHttpProtocol& answer, TzStatus result) {
  return result != TzStatus::kTimedOut && result != TzStatus::kNoMemory && answer.received == 0;
}

// The peer said it closes the connection after this answer.
bool AsksClose(const TzHttpProtocol& message) {
  return Contains(NormalizedUpper(message.GetHeader("CONNECTION")), "CLOSE");
}

}  // namespace

TzHttpConnection::TzHttpConnection() : lastUse(NowSeconds()) {
  request.socket = &socket;
  response.socket = &socket;
}

TzHttpConnection::~TzHttpConnection() {
  TzLock lock(mutex);
  socket.Close();
  hostAuth.Reset();
  proxyAuth.Reset();
}

void TzHttpConnection::AddUse() {
  TzLock lock(useLock_);
  ++useCount_;
  lastUse = NowSeconds();
}

void TzHttpConnection::DropUse() {
  TzLock lock(useLock_);
  if (useCount_ > 0) {
    --useCount_;
    lastUse = NowSeconds();
  }
}

bool TzHttpConnection::InUse() {
  TzLock lock(useLock_);
  return useCount_ != 0;
}

bool TzHttpConnection::IdleExpired() { return IdleExpired(NowSeconds()); }

bool TzHttpConnection::IdleExpired(int64_t now) {
  TzLock lock(useLock_);
  return idleLimit != 0 && now - lastUse > idleLimit;
}

bool TzHttpConnection::Reconnect(int seconds) {
  return socket.Connect(host.c_str(), port, seconds);
}

void TzHttpConnection::Abandon() {
  TzLock lock(mutex);
  socket.Close();
}

// Bytes (or the peer's close) waiting on a connection that is between messages mean it is out
// of step: they answer nothing that was asked.
bool TzHttpConnection::InStep(const TzHttpProtocol& answer) {
  return answer.delimited && !answer.HasUnreadBytes() && !AsksClose(answer) && socket.connected() &&
         !BytesWaiting(socket);
}

void TzHttpConnection::DropIfOutOfStep() {
  if (socket.connected() && BytesWaiting(socket)) socket.Close();
}

// Sends the request; a connection the server has closed (or one never opened) is connected
// again, and once more after a pause with a short limit. False when the request cannot go.
bool TzHttpConnection::SendRequest() {
  if (request.Send() == TzStatus::kOk) return true;
  if (!Reconnect(connectTimeOut)) return false;
  if (request.Send() == TzStatus::kOk) return true;
  if (socket.control == nullptr) {
    platform::SleepMilliseconds(kRetryPauseMilliseconds);
  } else if (!socket.control->Sleep(kRetryPauseMilliseconds)) {
    return false;
  }
  if (!Reconnect(kLastRetryConnectSeconds)) return false;
  return request.Send() == TzStatus::kOk;
}

// Reads the final answer to the message just sent into `answer`: interim answers (1xx but 101)
// are skipped, at most kMaxInterimAnswers of them, and all heads share one deadline of the reply
// limit counted from now. kOk, or why not with errorText saying why in words.
TzStatus TzHttpConnection::ReadAnswer(TzHttpProtocol& answer, bool useTempFiles,
                                      int64_t tempFileThreshold, const std::string& tempDirectory,
                                      std::string& errorText) {
  const int limit = socket.replyTimeOut;
  const int64_t deadline = limit > 0 ? SteadyMilliseconds() + int64_t{limit} * 1000 : 0;
  uint64_t before = 0;  // bytes of the interim answers already read
  for (int interim = 0;; ++interim) {
    answer.answerDeadline = deadline;
    const TzStatus rc = answer.Receive(0, useTempFiles, tempFileThreshold, tempDirectory);
    answer.received += before;
    before = answer.received;
    if (rc != TzStatus::kOk) {
      errorText = answer.failure;
      return rc == TzStatus::kNothingYet ? TzStatus::kPeerClosed : rc;
    }
    const int status = StatusCodeOf(answer.parts[0]->firstLine);
    if (status >= 200) return TzStatus::kOk;
    if (status < 0) {
      errorText = "not an HTTP answer: " + answer.parts[0]->firstLine.substr(0, 40);
    } else if (status == 101) {
      errorText = "unexpected 101 Switching Protocols";
    } else if (interim >= kMaxInterimAnswers) {
      errorText = "more than " + std::to_string(kMaxInterimAnswers) + " interim answers";
    } else {
      continue;
    }
    answer.Reset();
    return TzStatus::kNoMemory;
  }
}

// What a final answer means for the exchange: kOk done, or the exchange's failure; with
// anotherPass set, a challenge was taken and the request goes again. proxyInPath: the proxy
// sees this answer (false inside a tunnel).
TzStatus TzHttpConnection::TakeAnswer(bool proxyInPath, bool& proxyTried, bool& hostTried,
                                      bool& anotherPass, std::string& errorText) {
  anotherPass = false;
  const std::string status = StatusOf(response);
  if (Contains(status, "403 FORBIDDEN")) {
    errorText = response.parts[0]->firstLine;
    return TzStatus::kNetworkFailure;
  }
  if (proxyInPath && IsChallenge(response, TzAuthSide::kProxy)) {
    if (!AnswerChallenge(response, proxyAuth, TzAuthSide::kProxy, proxyTried, errorText)) {
      return TzStatus::kProxyAuthFailed;
    }
    proxyTried = true;
    anotherPass = true;
    return TzStatus::kOk;
  }
  if (proxyInPath) {
    // An answer whose sender did not prove itself is not handed on.
    if (!VerifyFinalAnswer(response, proxyAuth, TzAuthSide::kProxy, errorText)) {
      return TzStatus::kProxyAuthFailed;
    }
    proxyAuth.scheme = auth_scheme::kNone;
    ParseAuthenticationInfo(response, proxyAuth, TzAuthSide::kProxy);
  }
  if (!IsChallenge(response, TzAuthSide::kServer)) {
    if (!VerifyFinalAnswer(response, hostAuth, TzAuthSide::kServer, errorText)) {
      return TzStatus::kHostAuthFailed;
    }
    hostAuth.scheme = auth_scheme::kNone;
    ParseAuthenticationInfo(response, hostAuth, TzAuthSide::kServer);
    return TzStatus::kOk;
  }
  if (!AnswerChallenge(response, hostAuth, TzAuthSide::kServer, hostTried, errorText)) {
    return TzStatus::kHostAuthFailed;
  }
  hostTried = true;
  anotherPass = true;
  return TzStatus::kOk;
}

TzStatus TzHttpConnection::Exchange(bool useTempFiles, int64_t tempFileThreshold,
                                    const std::string& tempDirectory, std::string& errorText,
                                    TzTransferControl* control) {
  errorText.clear();
  TzLock lock(mutex);
  // The control is the caller's for this exchange only: the socket forgets it on every way out.
  struct ControlAttached {
    TzSocket& socket;
    ~ControlAttached() { socket.control = nullptr; }
  } attached{socket};
  socket.control = control;
  if (control != nullptr) control->BeginExchange();
  TzStatus rc = TzStatus::kNetworkFailure;
  try {
    rc = tunnel ? ExchangeThroughTunnel(useTempFiles, tempFileThreshold, tempDirectory, errorText)
                : ExchangeDirect(useTempFiles, tempFileThreshold, tempDirectory, errorText);
  } catch (const std::bad_alloc&) {
    // Whatever was half read is dropped with the connection; the request stays usable.
    errorText = "out of memory";
    rc = TzStatus::kNetworkFailure;
  }
  if (rc != TzStatus::kOk) {
    if (errorText.empty()) errorText = socket.lastError;
    socket.Close();
    response.Reset();
    // An authentication half done (or refused) belonged to the connection just closed.
    hostAuth.ConnectionLost();
    proxyAuth.ConnectionLost();
  } else if (!InStep(response)) {
    socket.Close();
  }
  response.maxParts = 0;
  if (control != nullptr) control->FinishExchange(rc == TzStatus::kOk);
  return rc;
}

TzStatus TzHttpConnection::ExchangeDirect(bool useTempFiles, int64_t tempFileThreshold,
                                          const std::string& tempDirectory,
                                          std::string& errorText) {
  bool proxy_tried = false, host_tried = false;
  for (int pass = 1;; ++pass) {
    if (pass > kMaxExchangePasses) {
      errorText = "too many passes";
      return TzStatus::kNetworkFailure;
    }
    response.Reset();
    if (!AddAuthHeaders(request, proxyAuth, TzAuthSide::kProxy, errorText)) {
      return TzStatus::kProxyAuthFailed;
    }
    if (!AddAuthHeaders(request, hostAuth, TzAuthSide::kServer, errorText)) {
      return TzStatus::kHostAuthFailed;
    }
    DropIfOutOfStep();
    if (!SendRequest()) {
      errorText = socket.lastError.empty() ? "cannot send the request" : socket.lastError;
      return TzStatus::kNetworkFailure;
    }
    TzStatus rc = ReadAnswer(response, useTempFiles, tempFileThreshold, tempDirectory, errorText);
    if (rc != TzStatus::kOk && MayAskAgain(response, rc)) {
      // A kept connection that the server had closed: once more on a new one.
      if (!Reconnect(connectTimeOut) || request.Send() != TzStatus::kOk) {
        if (!socket.lastError.empty()) errorText = socket.lastError;
        return TzStatus::kNetworkFailure;
      }
      errorText.clear();
      rc = ReadAnswer(response, useTempFiles, tempFileThreshold, tempDirectory, errorText);
    }
    if (rc != TzStatus::kOk) return TzStatus::kNetworkFailure;
    bool another_pass = false;
    const TzStatus taken = TakeAnswer(true, proxy_tried, host_tried, another_pass, errorText);
    if (!another_pass) return taken;
    if (!InStep(response)) socket.Close();
  }
}

TzStatus TzHttpConnection::ExchangeThroughTunnel(bool useTempFiles, int64_t tempFileThreshold,
                                                 const std::string& tempDirectory,
                                                 std::string& errorText) {
  bool proxy_tried = false, host_tried = false;
  socket.useTls = true;
  for (int pass = 1;; ++pass) {
    if (pass > kMaxExchangePasses) {
      errorText = "too many passes";
      return TzStatus::kNetworkFailure;
    }
    response.Reset();
    if (!AddAuthHeaders(request, hostAuth, TzAuthSide::kServer, errorText)) {
      return TzStatus::kHostAuthFailed;
    }
    DropIfOutOfStep();
    if (request.Send() != TzStatus::kOk) {
      if (const TzStatus opened = OpenTunnel(proxy_tried, errorText); opened != TzStatus::kOk) {
        return opened;
      }
    }
    if (ReadAnswer(response, useTempFiles, tempFileThreshold, tempDirectory, errorText) !=
        TzStatus::kOk) {
      return TzStatus::kNetworkFailure;
    }
    bool another_pass = false;
    const TzStatus taken = TakeAnswer(false, proxy_tried, host_tried, another_pass, errorText);
    if (!another_pass) return taken;
    if (!InStep(response)) socket.Close();
  }
}

// Opens the tunnel (a plain connection to the proxy, CONNECT, then TLS to the server) and sends
// the request through it. kOk, or the exchange's failure.
TzStatus TzHttpConnection::OpenTunnel(bool& proxyTried, std::string& errorText) {
  TzHttpProtocol tunnel_request, tunnel_response;
  tunnel_request.socket = tunnel_response.socket = &socket;
  tunnel_response.answersConnect = true;
  tunnel_response.bodyLimit = kMaxProxyAnswerBody;
  socket.Close();
  socket.useTls = false;
  bool connected = false;
  for (int attempt = 1;; ++attempt) {
    if (attempt > kMaxExchangePasses) {
      errorText = "the proxy did not open the tunnel";
      return TzStatus::kNetworkFailure;
    }
    if (!connected && !socket.Connect(host.c_str(), port, connectTimeOut)) {
      return TzStatus::kNetworkFailure;
    }
    connected = true;
    tunnel_request.Reset();
    tunnel_response.Reset();
    TzData* head = tunnel_request.AddPart();
    std::string server = request.GetHeader("Host");
    if (server.empty()) server = JoinHostPort(targetHost, targetPort);
    head->firstLine = "CONNECT " + server + " HTTP/1.1";
    tunnel_request.SetHeader("Host", server);
    tunnel_request.SetHeader("Content-Length", "0");
    tunnel_request.SetHeader("User-Agent", "Tamzo");
    tunnel_request.SetHeader("Connection", "Keep-Alive");
    tunnel_request.SetHeader("Proxy-Connection", "Keep-Alive");
    if (!AddAuthHeaders(tunnel_request, proxyAuth, TzAuthSide::kProxy, errorText)) {
      return TzStatus::kProxyAuthFailed;
    }
    if (tunnel_request.Send() != TzStatus::kOk) {
      errorText = "cannot send CONNECT to the proxy";
      return TzStatus::kNetworkFailure;
    }
    TzStatus rc = ReadAnswer(tunnel_response, false, 0, std::string(), errorText);
    if (rc != TzStatus::kOk && MayAskAgain(tunnel_response, rc)) {
      if (!socket.Connect(host.c_str(), port, connectTimeOut) ||
          tunnel_request.Send() != TzStatus::kOk) {
        return TzStatus::kNetworkFailure;
      }
      errorText.clear();
      rc = ReadAnswer(tunnel_response, false, 0, std::string(), errorText);
    }
    if (rc != TzStatus::kOk) return TzStatus::kNetworkFailure;
    const std::string status = StatusOf(tunnel_response);
    if (Contains(status, "403 FORBIDDEN")) {
      errorText = tunnel_response.parts[0]->firstLine;
      return TzStatus::kNetworkFailure;
    }
    if (IsChallenge(tunnel_response, TzAuthSide::kProxy)) {
      if (!AnswerChallenge(tunnel_response, proxyAuth, TzAuthSide::kProxy, proxyTried, errorText)) {
        return TzStatus::kProxyAuthFailed;
      }
      proxyTried = true;
    } else {
      if (!VerifyFinalAnswer(tunnel_response, proxyAuth, TzAuthSide::kProxy, errorText)) {
        return TzStatus::kProxyAuthFailed;
      }
      proxyAuth.scheme = auth_scheme::kNone;
    }
    ParseAuthenticationInfo(tunnel_response, proxyAuth, TzAuthSide::kProxy);
    // Any 2xx opens the tunnel: the proxy reads no more HTTP on this connection.
    if (const int code = StatusCodeOf(tunnel_response.parts[0]->firstLine);
        code >= 200 && code < 300) {
      // Whatever the proxy sent behind its answer would be taken for the server's TLS.
      if (tunnel_response.HasUnreadBytes() || BytesWaiting(socket)) {
        errorText = "the proxy sent bytes after opening the tunnel";
        return TzStatus::kNetworkFailure;
      }
      socket.useTls = true;
      socket.verifyHost = targetHost;
      socket.tlsPeer = JoinHostPort(targetHost, targetPort);
      if (!socket.StartTls()) return TzStatus::kNetworkFailure;
      if (request.Send() != TzStatus::kOk) {
        errorText = "cannot send the request through the tunnel";
        return TzStatus::kNetworkFailure;
      }
      return TzStatus::kOk;
    }
    // Asked again on the same connection, unless the proxy is closing it or it is out of step.
    if (!InStep(tunnel_response)) {
      socket.Close();
      connected = false;
    }
  }
}

TzHttpConnectionList::~TzHttpConnectionList() {
  TzLock lock(mutex);
  connections.clear();
}

TzHttpConnection* TzHttpConnectionList::Acquire(const std::string& host, int port,
                                                int connectTimeOut, bool tls, int mode,
                                                const std::string& targetHost, int targetPort,
                                                const std::string& certificateSpec,
                                                const TzConnectionFiles& files,
                                                const std::string& credentialKey) {
  std::string connect_host = Normalized(host);
  if (connect_host.empty()) connect_host = "127.0.0.1";
  const size_t semicolon = certificateSpec.find(';');
  const std::string certificate_file = certificateSpec.substr(0, semicolon);
  const std::string key_password =
      semicolon == std::string::npos ? std::string() : certificateSpec.substr(semicolon + 1);
  const auto wanted_port = static_cast<uint16_t>(port);

  TzLock lock(mutex);
  TzHttpConnection* found = nullptr;
  for (const auto& c : connections) {
    if (c->host == connect_host && c->port == wanted_port && c->tls == tls && c->mode == mode &&
        c->certificateFile == certificate_file && c->keyPassword == key_password &&
        c->files.caFile == files.caFile && c->files.keyFile == files.keyFile &&
        c->credentialKey == credentialKey &&
        (mode != 2 || (c->targetHost == targetHost && c->targetPort == targetPort)) &&
        !c->InUse()) {
      found = c.get();
      break;
    }
  }
  if (found == nullptr) {
    try {
      auto c = std::make_unique<TzHttpConnection>();
      c->host = connect_host;
      c->port = wanted_port;
      c->connectTimeOut = connectTimeOut;
      c->tls = tls;
      c->mode = mode;
      c->targetHost = targetHost;
      c->targetPort = targetPort;
      c->certificateFile = certificate_file;
      c->keyPassword = key_password;
      c->files = files;
      c->credentialKey = credentialKey;
      c->socket.useTls = tls;
      c->socket.certificateFile = certificate_file;
      c->socket.keyPassword = key_password;
      c->socket.caFile = files.caFile;
      c->socket.keyFile = files.keyFile;
      found = c.get();
      connections.push_back(std::move(c));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  found->AddUse();
  return found;
}

void TzHttpConnectionList::Release(TzHttpConnection* connection) {
  if (connection == nullptr) return;
  TzLock lock(mutex);
  connection->DropUse();
}

void TzHttpConnectionList::Purge() { DropFreeIf(true); }

void TzHttpConnectionList::DropFree() { DropFreeIf(false); }

void TzHttpConnectionList::DropFreeIf(bool onlyIdleExpired) {
  TzLock lock(mutex);
  for (auto it = connections.begin(); it != connections.end();) {
    if (!(*it)->InUse() && (!onlyIdleExpired || (*it)->IdleExpired())) {
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

size_t TzHttpConnectionList::size() {
  TzLock lock(mutex);
  return connections.size();
}
