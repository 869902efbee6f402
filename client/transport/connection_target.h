// Where a request's connection goes: its server text ("host:port", or
// "PROXY::http://proxy:port(user;password)::host:port") and its TLS flag read into the host and
// port the socket connects to, the server behind a proxy, and how the proxy is used.
#ifndef TZC_TRANSPORT_CONNECTION_TARGET_H_
#define TZC_TRANSPORT_CONNECTION_TARGET_H_

#include <string>
#include <string_view>

class TzHttpConnection;
class TzHttpConnectionList;

// Default ports of the server (plain and TLS) and of a proxy.
inline constexpr int kDefaultServerPort = 1081;
inline constexpr int kDefaultTlsServerPort = 1082;
inline constexpr int kDefaultProxyPort = 4480;

namespace connection_mode {
inline constexpr int kDirect = 0;
inline constexpr int kThroughProxy = 1;  // plain requests with absolute URIs through the proxy
inline constexpr int kTunnel = 2;        // a CONNECT tunnel through the proxy, TLS inside it
}  // namespace connection_mode

struct TzConnectionTarget {
  std::string serverHost;
  int serverPort = kDefaultServerPort;
  bool proxied = false;
  bool proxyTls = false;  // https:// proxy
  std::string proxyHost;
  int proxyPort = kDefaultProxyPort;
  std::string proxyUser;
  std::string proxyPassword;
  int mode = connection_mode::kDirect;

  const std::string& connectHost() const { return proxied ? proxyHost : serverHost; }
  int connectPort() const { return proxied ? proxyPort : serverPort; }
  // TLS on the first hop: the request's flag when direct, the proxy's prefix otherwise.
  bool firstHopTls(bool ssl) const { return proxied ? proxyTls : ssl; }
};

// Reads a server text. A proxy part without an http:// or https:// prefix is ignored (the
// connection goes straight to the server); an empty host is 127.0.0.1.
TzConnectionTarget ReadConnectionTarget(std::string_view server, bool ssl);

// What a request asks of the connection for its next exchange (its connect-string settings).
struct TzConnectionSettings {
  bool ssl = false;
  int connectionTimeOut = 0;
  int replyTimeOut = 0;
  std::string certificate;  // "file;passphrase"
  std::string caFile;
  std::string keyFile;
  std::string socketLog;
  std::string ssoPrincipal;
};

// The credential key of a request's connections (TzHttpConnection::credentialKey): the SHA-256
// digest of everything that decides whom a connection authenticates as, and to which service:
// the proxy user (with its domain) and password of the server text, the SsoPrincipal setting
// (the service the server must prove to be), and whom the logged-on user's own credentials
// stand for now (the security provider's DefaultIdentity). Requests that differ in any of these
// never share a connection. The password enters only the digest.
std::string CredentialKey(const TzConnectionSettings& settings, const TzConnectionTarget& target);

// The connection for a request's next exchange: `held` when the request holds one, else one
// acquired from `pool` for the target and the request's credentials (CredentialKey) (the caller
// then holds it and gives it back to `pool`). Null when none can be had (the caller reports "Cannot
// get connection" with the connect host). The connection is brought up to date from the settings:
// socket log, reply limit, proxy credentials, the server principal, and whether the exchange runs
// through a tunnel. Runs under the lock of the request that holds the connection.
TzHttpConnection* PrepareConnection(TzHttpConnectionList& pool, TzHttpConnection* held,
                                    const TzConnectionSettings& settings,
                                    const TzConnectionTarget& target);

#endif  // TZC_TRANSPORT_CONNECTION_TARGET_H_
