// Reading the server text into a connection target, and preparing the connection of an exchange.
#include "transport/connection_target.h"

#include <openssl/crypto.h>

#include <atomic>

#include "base/server_text.h"
#include "base/text.h"
#include "transport/auth_digest.h"
#include "transport/auth_sso.h"
#include "transport/connection.h"

namespace {

// Each piece with its length in front, so that no two lists of pieces read the same.
void AppendPiece(std::string& text, std::string_view piece) {
  text += std::to_string(piece.size());
  text += ':';
  text += piece;
}

}  // namespace

TzConnectionTarget ReadConnectionTarget(std::string_view serverText, bool ssl) {
  TzConnectionTarget target;
  const std::string server = Normalized(serverText);
  const TzServerTextPieces pieces = SplitServerText(server);

  target.serverPort = ssl ? kDefaultTlsServerPort : kDefaultServerPort;
  target.serverHost.assign(HostWithoutBrackets(TrimBlanksView(pieces.host)));
  if (pieces.hasPort) target.serverPort = ParseDecimal(pieces.port);
  if (target.serverHost.empty()) target.serverHost = "127.0.0.1";

  std::string_view address = pieces.proxySpec;
  const size_t paren = address.find('(');
  if (paren != std::string_view::npos) {
    std::string_view credentials = address.substr(paren + 1);
    address = address.substr(0, paren);
    credentials = credentials.substr(0, credentials.find(')'));
    const size_t semicolon = credentials.find(';');
    target.proxyUser.assign(TrimBlanksView(credentials.substr(0, semicolon)));
    if (semicolon != std::string_view::npos) {
      target.proxyPassword.assign(TrimBlanksView(credentials.substr(semicolon + 1)));
    }
  }
  address = TrimBlanksView(address);
  if (!address.empty()) {
    const std::string upper = NormalizedUpper(address);
    size_t prefix = 0;
    if (upper.find("HTTP://") != std::string::npos) {
      prefix = upper.find("HTTP://") + 7;
    } else if (upper.find("HTTPS://") != std::string::npos) {
      prefix = upper.find("HTTPS://") + 8;
      target.proxyTls = true;
    }
    if (prefix != 0) {
      target.proxied = true;
      const std::string_view proxy = address.substr(prefix);
      const TzHostPort proxy_address = SplitHostPort(proxy);
      target.proxyHost.assign(HostWithoutBrackets(TrimBlanksView(proxy_address.host)));
      if (proxy_address.hasPort) target.proxyPort = ParseDecimal(proxy_address.port);
    }
  }
  if (target.proxied) {
    target.mode = ssl ? connection_mode::kTunnel : connection_mode::kThroughProxy;
  }
  return target;
}

std::string CredentialKey(const TzConnectionSettings& settings, const TzConnectionTarget& target) {
  const std::string_view user = target.proxied ? target.proxyUser : std::string_view();
  const std::string_view password = target.proxied ? target.proxyPassword : std::string_view();
  const std::string identity = SecurityProvider().DefaultIdentity();
  std::string text = "credentials 1;";
  // Room for all of it at once: no copy of the password is left behind in a freed buffer.
  text.reserve(text.size() + 4 * 24 + user.size() + password.size() + settings.ssoPrincipal.size() +
               identity.size());
  AppendPiece(text, user);
  AppendPiece(text, password);
  // Without the setting the principal is the server's HTTP service: the connection's host, or
  // its target in tunnel mode, already tells it apart (plain requests through a proxy go to
  // several servers on one connection, as the proxy sees them all alike).
  AppendPiece(text, settings.ssoPrincipal);
  AppendPiece(text, identity);
  std::string key = DigestHex("SHA-256", text);
  OPENSSL_cleanse(text.data(), text.size());
  if (key.empty()) {
    // No digest: a key of its own, so the connection is shared with no other request.
    static std::atomic<uint64_t> unshared{0};
    key = "unshared " + std::to_string(++unshared);
  }
  return key;
}

TzHttpConnection* PrepareConnection(TzHttpConnectionList& pool, TzHttpConnection* held,
                                    const TzConnectionSettings& settings,
                                    const TzConnectionTarget& target) {
  TzHttpConnection* connection = held;
  if (connection == nullptr) {
    TzConnectionFiles files;
    files.caFile = settings.caFile;
    files.keyFile = settings.keyFile;
    connection = pool.Acquire(target.connectHost(), target.connectPort(),
                              settings.connectionTimeOut, target.firstHopTls(settings.ssl),
                              target.mode, target.serverHost, target.serverPort,
                              settings.certificate, files, CredentialKey(settings, target));
    if (connection == nullptr) return nullptr;
  }
  connection->socket.logFile = settings.socketLog;
  connection->socket.replyTimeOut = settings.replyTimeOut;
  connection->proxyAuth.user = target.proxyUser;
  connection->proxyAuth.password = target.proxyPassword;
  // Token schemes name the service they authenticate to: the SsoPrincipal setting, else the
  // HTTP service of the host; the proxy's own HTTP service for the proxy side.
  connection->hostAuth.principal =
      settings.ssoPrincipal.empty() ? "HTTP@" + target.serverHost : settings.ssoPrincipal;
  connection->proxyAuth.principal = target.proxied ? "HTTP@" + target.proxyHost : std::string();
  connection->tunnel = target.proxied && settings.ssl;
  return connection;
}
