// The pool of connections and the exchange loop of one connection: reconnects, interim
// answers, authentication passes, and the pass limit.
#include "transport/connection.h"

#include <chrono>

#include "base/platform.h"
#include "base/text.h"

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

bool IsTimeOut(int result) {
  return result == socket_error::kTimedOut + socket_result::kIoErrorBase;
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
  TzLock lock(useLock);
  ++useCount;
  lastUse = NowSeconds();
}

void TzHttpConnection::DropUse() {
  TzLock lock(useLock);
  if (useCount > 0) {
    --useCount;
    lastUse = NowSeconds();
  }
}

bool TzHttpConnection::InUse() {
  TzLock lock(useLock);
  return useCount != 0;
}

bool TzHttpConnection::IdleExpired() { return IdleExpired(NowSeconds()); }

bool TzHttpConnection::IdleExpired(int64_t now) {
  TzLock lock(useLock);
  return idleLimit != 0 && now - lastUse > idleLimit;
}

bool TzHttpConnection::Reconnect(int seconds) {
  return socket.Connect(host.c_str(), port, seconds);
}

// Sends the request; a connection the server has closed (or one never opened) is connected
// again, and once more after a pause with a short limit. 1, or 0 when the request cannot go.
int TzHttpConnection::SendRequest() {
  if (request.Send() == 1) return 1;
  if (!Reconnect(connectTimeOut)) return 0;
  if (request.Send() == 1) return 1;
  platform::SleepMilliseconds(kRetryPauseMilliseconds);
  if (!Reconnect(kLastRetryConnectSeconds)) return 0;
  return request.Send() == 1 ? 1 : 0;
}

int TzHttpConnection::Exchange(bool useTempFiles, int64_t tempFileThreshold,
                               const std::string& tempDirectory, std::string& errorText) {
  errorText.clear();
  if (tunnel) {
    return ExchangeThroughTunnel(useTempFiles, tempFileThreshold, tempDirectory, errorText);
  }
  TzLock lock(mutex);
  const auto network_failure = [&] {
    if (errorText.empty()) errorText = socket.lastError;
    return 0;
  };
  const auto receive = [&] {
    return response.Receive(0, useTempFiles, tempFileThreshold, tempDirectory);
  };
  bool proxy_tried = false, host_tried = false;
  for (int pass = 1;; ++pass) {
    if (pass > kMaxExchangePasses) {
      errorText = "too many passes";
      return 0;
    }
    response.Reset();
    if (!AddAuthHeaders(request, proxyAuth, TzAuthSide::kProxy, errorText)) return -2;
    if (!AddAuthHeaders(request, hostAuth, TzAuthSide::kServer, errorText)) return -1;
    if (SendRequest() != 1) return network_failure();
    // Anything but a complete answer is a failure: a wait can also end with a positive code
    // (a pending socket error e gives e - 10000).
    int rc = receive();
    if (rc != 1) {
      // A silent server is not asked again: the request may already be running there.
      if (IsTimeOut(rc)) {
        socket.Close();
        errorText = "no answer within the reply time limit";
        return 0;
      }
      if (!Reconnect(connectTimeOut) || request.Send() != 1 || receive() != 1) {
        return network_failure();
      }
    }
    std::string status = StatusOf(response);
    for (int interim = 0; Contains(status, "100 CONTINUE") && interim < kMaxExchangePasses;
         ++interim) {
      response.Reset();
      if (receive() != 1) return network_failure();
      status = StatusOf(response);
    }
    if (Contains(status, "403 FORBIDDEN")) {
      errorText = response.parts[0]->firstLine;
      return 0;
    }
    if (IsChallenge(response, TzAuthSide::kProxy)) {
      if (!AnswerChallenge(response, proxyAuth, TzAuthSide::kProxy, proxy_tried, errorText)) {
        return -2;
      }
      proxy_tried = true;
    } else {
      // An answer whose sender did not prove itself is not handed on.
      if (!VerifyFinalAnswer(response, proxyAuth, TzAuthSide::kProxy, errorText)) {
        socket.Close();
        return -2;
      }
      proxyAuth.scheme = auth_scheme::kNone;
      ParseAuthenticationInfo(response, proxyAuth, TzAuthSide::kProxy);
      if (!IsChallenge(response, TzAuthSide::kServer)) {
        if (!VerifyFinalAnswer(response, hostAuth, TzAuthSide::kServer, errorText)) {
          socket.Close();
          return -1;
        }
        hostAuth.scheme = auth_scheme::kNone;
        ParseAuthenticationInfo(response, hostAuth, TzAuthSide::kServer);
        // The next exchange must not write into a connection the server is closing.
        if (AsksClose(response)) socket.Close();
        return 1;
      }
      if (!AnswerChallenge(response, hostAuth, TzAuthSide::kServer, host_tried, errorText)) {
        return -1;
      }
      host_tried = true;
    }
    if (AsksClose(response)) socket.Close();
  }
}

int TzHttpConnection::ExchangeThroughTunnel(bool useTempFiles, int64_t tempFileThreshold,
                                            const std::string& tempDirectory,
                                            std::string& errorText) {
  errorText.clear();
  TzHttpProtocol tunnel_request, tunnel_response;
  TzLock lock(mutex);
  const auto fail = [&](int result) {
    if (errorText.empty()) errorText = socket.lastError;
    socket.Close();
    return result;
  };
  const auto receive = [&] {
    return response.Receive(0, useTempFiles, tempFileThreshold, tempDirectory);
  };
  bool proxy_tried = false, host_tried = false;
  socket.useTls = true;
  for (int pass = 1;; ++pass) {
    if (pass > kMaxExchangePasses) {
      errorText = "too many passes";
      return fail(0);
    }
    response.Reset();
    if (!AddAuthHeaders(request, hostAuth, TzAuthSide::kServer, errorText)) return fail(-1);
    if (request.Send() != 1) {
      // Open the tunnel: a plain connection to the proxy, CONNECT, then TLS to the server.
      socket.Close();
      socket.useTls = false;
      int last = 0;
      for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxExchangePasses) {
          errorText = "the proxy did not open the tunnel";
          return fail(0);
        }
        if (last != 1 && !socket.Connect(host.c_str(), port, connectTimeOut)) return fail(0);
        tunnel_request.Reset();
        tunnel_response.Reset();
        tunnel_request.socket = tunnel_response.socket = &socket;
        TzData* head = tunnel_request.AddPart();
        std::string server = request.GetHeader("Host");
        if (server.empty()) server = targetHost + ":" + std::to_string(targetPort);
        head->firstLine = "CONNECT " + server + " HTTP/1.1";
        tunnel_request.SetHeader("Host", server);
        tunnel_request.SetHeader("Content-Length", "0");
        tunnel_request.SetHeader("User-Agent", "Tamzo");
        tunnel_request.SetHeader("Connection", "Keep-Alive");
        tunnel_request.SetHeader("Proxy-Connection", "Keep-Alive");
        if (!AddAuthHeaders(tunnel_request, proxyAuth, TzAuthSide::kProxy, errorText)) {
          return fail(-2);
        }
        if (tunnel_request.Send() != 1) return fail(0);
        last = tunnel_response.Receive(0, false, 1048576, std::string());
        if (last != 1) {
          if (IsTimeOut(last)) return fail(0);
          if (!socket.Connect(host.c_str(), port, connectTimeOut) || tunnel_request.Send() != 1 ||
              (last = tunnel_response.Receive(0, false, 1048576, std::string())) != 1) {
            return fail(0);
          }
        }
        std::string status = StatusOf(tunnel_response);
        if (Contains(status, "100 CONTINUE")) {
          tunnel_response.Reset();
          if ((last = tunnel_response.Receive(0, false, 1048576, std::string())) != 1) {
            return fail(0);
          }
          status = StatusOf(tunnel_response);
        }
        if (Contains(status, "403 FORBIDDEN")) {
          errorText = tunnel_response.parts[0]->firstLine;
          return fail(0);
        }
        if (IsChallenge(tunnel_response, TzAuthSide::kProxy)) {
          if (!AnswerChallenge(tunnel_response, proxyAuth, TzAuthSide::kProxy, proxy_tried,
                               errorText)) {
            return fail(-2);
          }
          proxy_tried = true;
        } else {
          if (!VerifyFinalAnswer(tunnel_response, proxyAuth, TzAuthSide::kProxy, errorText)) {
            return fail(-2);
          }
          proxyAuth.scheme = auth_scheme::kNone;
        }
        ParseAuthenticationInfo(tunnel_response, proxyAuth, TzAuthSide::kProxy);
        status = StatusOf(tunnel_response);
        const bool closing = AsksClose(tunnel_response);
        tunnel_request.Reset();
        tunnel_response.Reset();
        if (Contains(status, "200")) {
          socket.useTls = true;
          socket.verifyHost = targetHost;
          if (!socket.StartTls()) return fail(0);
          if (request.Send() != 1) return fail(0);
          break;
        }
        // Asked again on the same connection, unless the proxy is closing it.
        if (closing) {
          socket.Close();
          last = 0;
        }
      }
    }
    if (receive() != 1) return fail(0);
    std::string status = StatusOf(response);
    if (Contains(status, "100 CONTINUE")) {
      response.Reset();
      if (receive() != 1) return fail(0);
      status = StatusOf(response);
    }
    if (Contains(status, "403 FORBIDDEN")) {
      errorText = response.parts[0]->firstLine;
      return fail(0);
    }
    if (!IsChallenge(response, TzAuthSide::kServer)) {
      if (!VerifyFinalAnswer(response, hostAuth, TzAuthSide::kServer, errorText)) return fail(-1);
      hostAuth.scheme = auth_scheme::kNone;
      ParseAuthenticationInfo(response, hostAuth, TzAuthSide::kServer);
      if (AsksClose(response)) socket.Close();
      return 1;
    }
    if (!AnswerChallenge(response, hostAuth, TzAuthSide::kServer, host_tried, errorText)) {
      return fail(-1);
    }
    host_tried = true;
    if (AsksClose(response)) socket.Close();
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
                                                const TzConnectionFiles& files) {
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

void TzHttpConnectionList::Purge() {
  TzLock lock(mutex);
  for (auto it = connections.begin(); it != connections.end();) {
    if (!(*it)->InUse() && (*it)->IdleExpired()) {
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
