// Splitting a server text into proxy, host and port.
#include "base/server_text.h"

#include "base/text.h"

TzServerTextPieces SplitServerText(std::string_view text) {
  TzServerTextPieces pieces;
  size_t server_from = 0;
  if (FindNoCase(text, "PROXY::") != std::string_view::npos) {
    const size_t after = text.size() >= 7 ? 7 : text.size();
    const size_t split = text.find("::", after);
    if (split != std::string_view::npos) {
      pieces.proxySpec = text.substr(after, split - after);
      server_from = split + 2;
    } else {
      server_from = after;
    }
  }
  const std::string_view server = text.substr(server_from);
  const size_t colon = server.find(':');
  pieces.hostOffset = server_from;
  pieces.host = server.substr(0, colon);
  if (colon != std::string_view::npos) {
    pieces.hasPort = true;
    pieces.port = server.substr(colon + 1);
  }
  return pieces;
}
