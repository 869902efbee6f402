// The pieces of a request's server text, "[PROXY::proxy::]host[:port]": the one reader of its
// syntax, shared by the choice among alternative hosts when a request is opened and by the
// connection target read before every exchange.
#ifndef TZC_BASE_SERVER_TEXT_H_
#define TZC_BASE_SERVER_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

// Views into the text given to SplitServerText (valid while it lives).
struct TzServerTextPieces {
  // The text between "PROXY::" and the next "::" ("http://gate:8080(user;pw)"); empty when the
  // text names no proxy.
  std::string_view proxySpec;
  // The host of the server, up to the first ':' after the proxy part that is not inside brackets
  // (not trimmed; an IPv6 literal keeps its brackets, "[::1]"), and where it starts in the text.
  std::string_view host;
  size_t hostOffset = 0;
  // The text after that ':' (the port), and whether there was a ':'.
  std::string_view port;
  bool hasPort = false;
};

// Splits a server text. When an upper-cased copy contains "PROXY::", the first seven characters
// are dropped and the proxy part is the text before the first "::" that follows; the server part
// is the rest, read as host, then after its first ':' the port. A ':' or "::" inside brackets
// belongs to an IPv6 literal ("[::1]:1081") and splits nothing. Any text splits; nothing fails.
TzServerTextPieces SplitServerText(std::string_view text);

// "host[:port]" split at its first ':' outside brackets. Views into `text`.
struct TzHostPort {
  std::string_view host;
  std::string_view port;
  bool hasPort = false;
};
TzHostPort SplitHostPort(std::string_view text);

// "[::1]" -> "::1"; any other text unchanged.
std::string_view HostWithoutBrackets(std::string_view host);

// "host:port" as a URL or a Host header writes it: an IPv6 address in brackets ("[::1]:1081").
std::string JoinHostPort(std::string_view host, int port);

#endif  // TZC_BASE_SERVER_TEXT_H_
