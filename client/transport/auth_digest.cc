// Digest authentication with MD5 and MD5-sess.
#include "transport/auth_digest.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "transport/http_protocol.h"

void ReadDigestChallenge(const AuthParams& params, TzAuthInfo& auth) {
  auth.realm = AuthParam(params, "REALM");
  auth.domain = AuthParam(params, "DOMAIN");
  auth.nonce = AuthParam(params, "NONCE");
  auth.opaque = AuthParam(params, "OPAQUE");
  auth.stale = false;
  if (NormalizedUpper(AuthParam(params, "STALE")) == "TRUE") {
    auth.stale = true;
    auth.nonceCount = 1;
  }
  const auto algorithm = params.find("ALGORITHM");
  auth.algorithm = NormalizedUpper(algorithm == params.end() ? "MD5" : algorithm->second);
  auth.qop = Normalized(AuthParam(params, "QOP"));
  if (!auth.qop.empty()) auth.qop = "auth";
  auth.cnonce.clear();
}

std::string NewDigestClientNonce() {
  // Random rather than derived from the clock, so a server cannot predict it.
  uint8_t bytes[4] = {};
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(bytes, &now, sizeof bytes);
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return hex;
}

namespace {

// Text from the connect string or the server placed inside the header: a line break there
// would end the header.
std::string HeaderText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

}  // namespace

std::string BuildDigestAnswer(std::string_view firstLine, TzAuthInfo& auth,
                              std::string_view freshClientNonce) {
  if (auth.user.empty() || auth.nonce.empty()) return std::string();
  if (auth.nonceCount == 0) auth.nonceCount = 1;
  if (auth.cnonce.empty()) auth.cnonce = std::string(freshClientNonce);
  std::string ha1 = Md5Hex(auth.user + ":" + auth.realm + ":" + auth.password);
  if (auth.algorithm == "MD5-SESS") ha1 = Md5Hex(ha1 + ":" + auth.nonce + ":" + auth.cnonce);

  // Method up to the first blank, uri up to the next: an absolute URI through a proxy, and
  // host:port for a CONNECT.
  const size_t blank = firstLine.find(' ');
  const std::string_view method = firstLine.substr(0, blank);
  std::string_view uri;
  if (blank != std::string_view::npos) {
    uri = firstLine.substr(blank + 1);
    uri = uri.substr(0, uri.find(' '));
  }
  const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));

  char nc[16];
  std::snprintf(nc, sizeof nc, "%08x", static_cast<unsigned>(auth.nonceCount));
  const bool with_qop = !auth.qop.empty();
  const std::string response =
      with_qop ? Md5Hex(ha1 + ":" + auth.nonce + ":" + nc + ":" + auth.cnonce + ":" + auth.qop +
                        ":" + ha2)
               : Md5Hex(ha1 + ":" + auth.nonce + ":" + ha2);

  // Pieces in a fixed order, separated by ", " (some servers do not take a blank before the
  // comma); nc is the only value without quotes.
  std::string value = "Digest username=\"" + HeaderText(auth.user);
  value += "\", realm=\"" + HeaderText(auth.realm);
  value += "\", nonce=\"" + HeaderText(auth.nonce);
  value += "\", uri=\"";
  value += HeaderText(uri);
  if (with_qop) {
    value += "\", cnonce=\"" + HeaderText(auth.cnonce);
    value += "\", nc=";
    value += nc;
    value += ", qop=\"" + auth.qop;
  }
  value += "\", response=\"" + response + "\"";
  if (!auth.opaque.empty()) value += ", opaque=\"" + HeaderText(auth.opaque) + "\"";
  if (!auth.algorithm.empty()) value += ", algorithm=\"" + HeaderText(auth.algorithm) + "\"";
  if (with_qop) ++auth.nonceCount;
  return value;
}

void ReadDigestAuthenticationInfo(const AuthParams& params, TzAuthInfo& auth) {
  const auto next = params.find("NEXTNONCE");
  if (next == params.end()) return;
  auth.nonce = next->second;
  auth.nonceCount = 1;
}

namespace {

class DigestScheme : public TzAuthScheme {
 public:
  int id() const override { return auth_scheme::kDigest; }
  std::string_view word() const override { return "DIGEST"; }
  bool ReadChallenge(const TzProtocol&, std::string_view challenge,
                     TzAuthInfo& auth) const override {
    std::string word, rest;
    SplitChallenge(challenge, word, rest);
    ReadDigestChallenge(ParseAuthParams(rest), auth);
    return true;
  }
  bool BuildAnswer(TzProtocol& message, TzAuthInfo& auth, TzAuthSide, std::string& value,
                   std::string&) const override {
    const std::string first_line = message.parts.empty() ? std::string() : message.parts[0]->firstLine;
    value = BuildDigestAnswer(first_line, auth, auth.cnonce.empty() ? NewDigestClientNonce() : "");
    return true;
  }
  void ReadAuthenticationInfo(std::string_view info, TzAuthInfo& auth) const override {
    ReadDigestAuthenticationInfo(ParseAuthParams(TrimBlanksView(info)), auth);
  }
};

}  // namespace

const TzAuthScheme& DigestAuthScheme() {
  static const DigestScheme scheme;
  return scheme;
}
