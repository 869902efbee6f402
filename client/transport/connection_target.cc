// Reading the server text into a connection target.
#include "transport/connection_target.h"

#include "base/text.h"

namespace {

// "host:port" with the port after the first colon; the host trimmed.
void SplitHostPort(std::string_view spec, std::string& host, int& port) {
  const size_t colon = spec.find(':');
  if (colon == std::string_view::npos) {
    host.assign(TrimBlanksView(spec));
    return;
  }
  host.assign(TrimBlanksView(spec.substr(0, colon)));
  port = ParseDecimal(spec.substr(colon + 1));
}

}  // namespace

TzConnectionTarget ReadConnectionTarget(std::string_view server_text, bool ssl) {
  TzConnectionTarget target;
  std::string server = Normalized(server_text);
  std::string_view rest = server;
  std::string_view proxy_spec;
  if (NormalizedUpper(server).find("PROXY::") != std::string::npos) {
    rest = rest.size() >= 7 ? rest.substr(7) : std::string_view();
    const size_t split = rest.find("::");
    if (split != std::string_view::npos) {
      proxy_spec = rest.substr(0, split);
      rest = rest.substr(split + 2);
    }
  }

  target.serverPort = ssl ? 1082 : 1081;
  SplitHostPort(rest, target.serverHost, target.serverPort);
  if (target.serverHost.empty()) target.serverHost = "127.0.0.1";

  std::string_view address = proxy_spec;
  const size_t paren = proxy_spec.find('(');
  if (paren != std::string_view::npos) {
    address = proxy_spec.substr(0, paren);
    std::string_view credentials = proxy_spec.substr(paren + 1);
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
    if (upper.starts_with("HTTP://")) {
      prefix = 7;
    } else if (upper.starts_with("HTTPS://")) {
      prefix = 8;
      target.proxyTls = true;
    }
    if (prefix != 0) {
      target.proxied = true;
      SplitHostPort(address.substr(prefix), target.proxyHost, target.proxyPort);
    }
  }
  target.mode = !target.proxied ? 0 : (ssl ? 2 : 1);
  return target;
}
