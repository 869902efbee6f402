// Where a request's connection goes: the server text of the connect string ("host:port", or
// "PROXY::http://proxy:port(user;password)::host:port") read into the server and proxy
// addresses and the tunnelling mode.
#ifndef TZC_TRANSPORT_CONNECTION_TARGET_H_
#define TZC_TRANSPORT_CONNECTION_TARGET_H_

#include <string>
#include <string_view>

struct TzConnectionTarget {
  std::string serverHost;
  int serverPort = 1081;
  bool proxied = false;
  bool proxyTls = false;  // https:// proxy
  std::string proxyHost;
  int proxyPort = 4480;
  std::string proxyUser;
  std::string proxyPassword;
  int mode = 0;  // 0 direct, 1 through a proxy, 2 tunnelled through a proxy with TLS

  const std::string& connectHost() const { return proxied ? proxyHost : serverHost; }
  int connectPort() const { return proxied ? proxyPort : serverPort; }
};

TzConnectionTarget ReadConnectionTarget(std::string_view server, bool ssl);

#endif  // TZC_TRANSPORT_CONNECTION_TARGET_H_
