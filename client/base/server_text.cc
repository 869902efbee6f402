// Splitting a server text into proxy, host and port.
#include "base/server_text.h"

#include "base/text.h"

namespace {

// The first occurrence of `what` at or after `from` that is not inside "[...]" (an IPv6 literal
// is written in brackets and may itself contain "::" and ':').
size_t FindOutsideBrackets(std::string_view text, std::string_view what, size_t from) {
  // Brackets do not nest: after a '[' every character up to the next ']' is skipped, and an
  // unclosed '[' hides the rest of the text, giving npos. For "[::1]:1081" from 0, indexes 1 to 4
  // are skipped and the ':' at index 5 is returned.
  bool inside = false;
  for (size_t i = from; i < text.size(); ++i) {
    if (inside) {
      if (text[i] == ']') inside = false;
      continue;
    }
    if (text[i] == '[') {
      inside = true;
      continue;
    }
    if (text.substr(i, what.size()) == what) return i;
  }
  return std::string_view::npos;
}

}  // namespace

TzHostPort SplitHostPort(std::string_view text) {
  TzHostPort result;
  // With no colon, substr(0, npos) keeps the whole text as the host and hasPort stays false.
  const size_t colon = FindOutsideBrackets(text, ":", 0);
  result.host = text.substr(0, colon);
  if (colon != std::string_view::npos) {
    result.hasPort = true;
    result.port = text.substr(colon + 1);
  }
  return result;
}

std::string_view HostWithoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string JoinHostPort(std::string_view host, int port) {
  std::string text;
  // Any ':' marks an IPv6 address, so ("::1", 1081) gives "[::1]:1081" and ("gate", 80) gives
  // "gate:80".
  if (host.find(':') != std::string_view::npos) {
    text.append("[").append(host).append("]");
  } else {
    text.append(host);
  }
  return text + ":" + std::to_string(port);
}

TzServerTextPieces SplitServerText(std::string_view text) {
  TzServerTextPieces pieces;
  size_t server_from = 0;
  if (FindNoCase(text, "PROXY::") != std::string_view::npos) {
    const size_t after = text.size() >= 7 ? 7 : text.size();
    // For "PROXY::gate:8080::[::1]:1081" the search starts at 7 and stops at the "::" after
    // "gate:8080", so the bracketed "::" of the host is never taken.
    const size_t split = FindOutsideBrackets(text, "::", after);
    if (split != std::string_view::npos) {
      pieces.proxySpec = text.substr(after, split - after);
      server_from = split + 2;
    } else {
      // Without a closing "::" the proxy part stays empty and the server part starts right after
      // the prefix.
      server_from = after;
    }
  }
  const TzHostPort server = SplitHostPort(text.substr(server_from));
  // SplitHostPort's host always starts at the beginning of the text it is given, so its offset in
  // the full text is where that text started.
  pieces.hostOffset = server_from;
  pieces.host = server.host;
  pieces.hasPort = server.hasPort;
  pieces.port = server.port;
  return pieces;
}
