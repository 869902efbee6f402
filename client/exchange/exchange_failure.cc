// What the request reports when a message to the server cannot be exchanged.
#include "exchange/exchange_failure.h"

// Copies the text, keeping only what comes before the first semicolon inside each pair of
// parentheses and marking the cut with ";***". For example "host(user;pw):80" becomes
// "host(user;***):80", "(user)" stays as it is, and an unclosed "(u;p" becomes "(u;***" with no
// closing parenthesis added.
std::string ServerTextWithoutSecrets(std::string_view server) {
  std::string out;
  size_t at = 0;
  while (at < server.size()) {
    const size_t open = server.find('(', at);
    if (open == std::string_view::npos) break;
    const size_t close = server.find(')', open);
    const size_t end = close == std::string_view::npos ? server.size() : close;
    const std::string_view inside = server.substr(open + 1, end - open - 1);
    const size_t semicolon = inside.find(';');
    out.append(server.substr(at, open + 1 - at));
    out.append(inside.substr(0, semicolon));
    if (semicolon != std::string_view::npos) out += ";***";
    if (close != std::string_view::npos) out += ')';
    at = close == std::string_view::npos ? server.size() : close + 1;
  }
  if (at < server.size()) out.append(server.substr(at));
  return out;
}

void SetExchangeFailure(TzError& error, int result, const TzConnectionTarget& target,
                        std::string_view server, std::string_view error_text,
                        TzStopReason stop) {
  // The stop is tested before the result code, so a stopped exchange is reported as interrupted
  // whatever the code says.
  if (stop != TzStopReason::kNone) {
    error.SetLocal("REQUEST", request_error::kInterrupted, ServerTextWithoutSecrets(server));
    error.detail.assign(StopReasonText(stop));
    return;
  }
  if (result == -2) {
    // Names the proxy by its connect host, not by the server text, so the proxy's credentials
    // cannot appear in it.
    error.SetLocal("REQUEST", request_error::kProxyAuth,
                   target.connectHost() + " - " + std::string(error_text));
  } else if (result == -1) {
    error.SetLocal("REQUEST", request_error::kHostAuth,
                   ServerTextWithoutSecrets(server) + " - " + std::string(error_text));
  } else {
    error.SetLocal("REQUEST", request_error::kNetwork, ServerTextWithoutSecrets(server));
  }
  // Each of the three result branches ends here. The stop branch has already returned with its own
  // detail.
  error.detail.assign(error_text);
}
