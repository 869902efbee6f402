// The pieces of a request's server text, "[PROXY::proxy::]host[:port]": the one reader of its
// syntax, shared by the choice among alternative hosts when a request is opened and by the
// connection target read before every exchange.
#ifndef TZC_BASE_SERVER_TEXT_H_
#define TZC_BASE_SERVER_TEXT_H_

#include <cstddef>
#include <string_view>

// Views into the text given to SplitServerText (valid while it lives).
struct TzServerTextPieces {
  // The text between "PROXY::" and the next "::" ("http://gate:8080(user;pw)"); empty when the
  // text names no proxy.
  std::string_view proxySpec;
  // The host of the server, up to the first ':' after the proxy part (not trimmed), and where it
  // starts in the text.
  std::string_view host;
  size_t hostOffset = 0;
  // The text after that ':' (the port), and whether there was a ':'.
  std::string_view port;
  bool hasPort = false;
};

// Splits a server text. When an upper-cased copy contains "PROXY::", the first seven characters
// are dropped and the proxy part is the text before the first "::" that follows; the server part
// is the rest, read as host, then after its first ':' the port. Any text splits; nothing fails.
TzServerTextPieces SplitServerText(std::string_view text);

#endif  // TZC_BASE_SERVER_TEXT_H_
