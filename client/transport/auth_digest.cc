// Digest authentication with MD5, SHA-256 and SHA-512-256 (OpenSSL EVP).
#include "transport/auth_digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/file_util.h"
#include "base/text.h"
#include "transport/http_protocol.h"

namespace {

// One row of the table below: the upper-case name that FindAlgorithm compares exactly, the EVP
// constructor that DigestHex and DigestBodyHash hash with, and the rank.
struct DigestAlgorithm {
  std::string_view name;  // upper-case, as stored in the state
  const EVP_MD* (*md)();
  // The rank that DigestChallengeStrength returns, from 1 (MD5) to 6, so 0 is left to mean a
  // challenge that cannot be answered.
  int strength;
};

// Known algorithms, weakest first.
constexpr DigestAlgorithm kAlgorithms[] = {
    {"MD5", EVP_md5, 1},
    {"MD5-SESS", EVP_md5, 2},
    {"SHA-256", EVP_sha256, 3},
    {"SHA-256-SESS", EVP_sha256, 4},
    {"SHA-512-256", EVP_sha512_256, 5},
    {"SHA-512-256-SESS", EVP_sha512_256, 6},
};

// Exact, case-sensitive match, so callers pass the upper-case form: "sha-256" gives nullptr, while
// "SHA-256" gives the third entry.
const DigestAlgorithm* FindAlgorithm(std::string_view upper) {
  for (const DigestAlgorithm& algorithm : kAlgorithms) {
    if (algorithm.name == upper) return &algorithm;
  }
  return nullptr;
}

// A challenge without an algorithm parameter counts as MD5; the value goes through NormalizedUpper
// so that FindAlgorithm's exact comparison can match it.
std::string AlgorithmOf(const AuthParams& params) {
  const auto found = params.find("ALGORITHM");
  return NormalizedUpper(found == params.end() ? "MD5" : found->second);
}

// "auth" when offered, else "auth-int" when offered, else "" (also for no qop at all); `known`
// false when a qop list names only options this client does not know.
std::string QopOf(const AuthParams& params, bool& known) {
  known = true;
  const std::string list = AuthParam(params, "QOP");
  bool auth = false, auth_int = false, any = false;
  size_t start = 0;
  // The <= runs one extra step for the last item and also for an empty list: with list "" the
  // option is empty, any stays false and known stays true. For "auth-int, auth" both flags are set
  // and "auth" wins.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string option = NormalizedUpper(std::string_view(list).substr(start, comma - start));
    if (!option.empty()) any = true;
    if (option == "AUTH") auth = true;
    if (option == "AUTH-INT") auth_int = true;
    start = comma + 1;
  }
  if (auth) return "auth";
  if (auth_int) return "auth-int";
  // Reached with no known option: known turns false only when some non-empty option was listed,
  // e.g. "token".
  known = !any;
  return std::string();
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Two lower-case hex digits per byte, high nibble first: byte 0xA5 gives "a5", and a 32-byte
// SHA-256 digest gives 64 characters.
std::string HexOf(const unsigned char* bytes, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

// A quoted-string of the header: a double quote or a backslash inside gets a backslash, and a
// line break (which would end the header) is dropped.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Skipped before the escape check, so a"b followed by a line break becomes "a\"b".
    if (c == '\r' || c == '\n') continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// E.g. algorithm=SHA-256-SESS with qop="auth" gives 4, no algorithm and no qop gives 1, and
// qop="token" gives 0 whatever the algorithm.
int DigestChallengeStrength(const AuthParams& params) {
  const DigestAlgorithm* algorithm = FindAlgorithm(AlgorithmOf(params));
  bool qop_known = false;
  (void)QopOf(params, qop_known);
  return algorithm != nullptr && qop_known ? algorithm->strength : 0;
}

bool ReadDigestChallenge(const AuthParams& params, TzAuthInfo& auth) {
  // A challenge this file cannot answer leaves the state untouched.
  if (DigestChallengeStrength(params) == 0) return false;
  auth.realm = AuthParam(params, "REALM");
  auth.domain = AuthParam(params, "DOMAIN");
  auth.nonce = AuthParam(params, "NONCE");
  auth.opaque = AuthParam(params, "OPAQUE");
  auth.stale = false;
  // Only a stale challenge restarts the nonce count; otherwise nonceCount keeps its value across
  // challenges.
  if (NormalizedUpper(AuthParam(params, "STALE")) == "TRUE") {
    auth.stale = true;
    auth.nonceCount = 1;
  }
  auth.algorithm = AlgorithmOf(params);
  bool qop_known = false;
  auth.qop = QopOf(params, qop_known);
  // Cleared so that the next answer takes a fresh client nonce, since BuildDigestAnswer keeps a
  // stored one.
  auth.cnonce.clear();
  return true;
}

// Empty for an unknown or lower-case name, or when EVP_Digest fails.
std::string DigestHex(std::string_view algorithm, std::string_view data) {
  const DigestAlgorithm* known = FindAlgorithm(algorithm);
  if (known == nullptr) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, known->md(), nullptr) != 1) {
    return std::string();
  }
  return HexOf(digest, length);
}

// The first part contributes its body alone; each further part contributes its first line, headers
// and blank line with CRLF endings, then its body. A body kept in a file is streamed. Returns
// false with hash empty on an unknown algorithm, an EVP failure, a file that does not open or a
// read error.
bool DigestBodyHash(std::string_view algorithm, const TzProtocol& message, std::string& hash) {
  hash.clear();
  const DigestAlgorithm* known = FindAlgorithm(algorithm);
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (known == nullptr || context == nullptr ||
      EVP_DigestInit_ex(context.get(), known->md(), nullptr) != 1) {
    return false;
  }
  const auto update = [&](std::string_view bytes) {
    return EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) == 1;
  };
  const auto update_body = [&](const TzData& part) {
    if (part.bodyFile.empty()) return update(part.BodyBytes());
    TzFilePtr file(OpenFileShared(part.bodyFile, "rb"));
    if (file == nullptr) return false;
    char buffer[64 * 1024];
    bool ok = true;
    // Reads in 64 KiB chunks until fread returns 0; ferror then tells a read error apart from the
    // end of the file.
    for (size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
      ok = update(std::string_view(buffer, n));
    }
    return ok && std::ferror(file.get()) == 0;
  };
  for (size_t i = 0; i < message.parts.size(); ++i) {
    const TzData& part = *message.parts[i];
    if (i > 0) {  // a further part goes out whole: its head, then its body
      std::string head = part.firstLine + "\r\n";
      for (const auto& [name, value] : part.headers) head += name + ": " + value + "\r\n";
      head += "\r\n";
      if (!update(head)) return false;
    }
    if (!update_body(part)) return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return false;
  hash = HexOf(digest, length);
  return true;
}

std::string NewDigestClientNonce() {
  // Random rather than derived from the clock, so a server cannot predict it.
  uint8_t bytes[4] = {};
  // Falls back to the first four bytes of the steady clock's tick count only when RAND_bytes
  // fails.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(bytes, &now, sizeof bytes);
  }
  // Eight hex digits plus the terminating null.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return hex;
}

std::string BuildDigestAnswer(std::string_view firstLine, TzAuthInfo& auth,
                              std::string_view freshClientNonce, std::string_view bodyHash) {
  // Without a user or a nonce there is nothing to answer, and an empty value is returned.
  if (auth.user.empty() || auth.nonce.empty()) return std::string();
  const DigestAlgorithm* algorithm = FindAlgorithm(auth.algorithm);
  if (algorithm == nullptr) return std::string();  // never answered with another algorithm
  const std::string_view name = algorithm->name;
  // A count of 0 is taken as 1, so the first nc sent is never 00000000.
  if (auth.nonceCount == 0) auth.nonceCount = 1;
  // A stored cnonce is kept across answers, so freshClientNonce is used only for the first answer
  // after a challenge cleared it.
  if (auth.cnonce.empty()) auth.cnonce = std::string(freshClientNonce);
  std::string ha1 = DigestHex(name, auth.user + ":" + auth.realm + ":" + auth.password);
  // For a -SESS algorithm HA1 is hashed once more with the nonce and cnonce, so it changes with
  // each server nonce.
  if (name.ends_with("-SESS")) ha1 = DigestHex(name, ha1 + ":" + auth.nonce + ":" + auth.cnonce);

  // Method up to the first blank, uri up to the next: an absolute URI through a proxy, and
  // host:port for a CONNECT.
  const size_t blank = firstLine.find(' ');
  // E.g. "GET /a?b=1 HTTP/1.1" gives method GET and uri /a?b=1, and "CONNECT host:443 HTTP/1.1"
  // gives uri host:443. A line with no blank gives the whole line as method and an empty uri.
  const std::string_view method = firstLine.substr(0, blank);
  std::string_view uri;
  if (blank != std::string_view::npos) {
    uri = firstLine.substr(blank + 1);
    uri = uri.substr(0, uri.find(' '));
  }
  std::string a2 = std::string(method) + ":" + std::string(uri);
  // Only auth-int binds the body hash into A2; BuildAnswer computes that hash just for this qop.
  if (auth.qop == "auth-int") a2 += ":" + std::string(bodyHash);
  const std::string ha2 = DigestHex(name, a2);

  char nc[16];
  // Eight lower-case hex digits: nonceCount 26 gives 0000001a.
  std::snprintf(nc, sizeof nc, "%08x", static_cast<unsigned>(auth.nonceCount));
  const bool with_qop = !auth.qop.empty();
  // With a qop the response also covers nc, cnonce and qop; without one it is computed over HA1,
  // nonce and HA2 only.
  const std::string response = with_qop
                                   ? DigestHex(name, ha1 + ":" + auth.nonce + ":" + nc + ":" +
                                                         auth.cnonce + ":" + auth.qop + ":" + ha2)
                                   : DigestHex(name, ha1 + ":" + auth.nonce + ":" + ha2);

  // Pieces in a fixed order, separated by ", " (some servers do not take a blank before the
  // comma); nc is the only value without quotes. Quoted values carry their escapes, so the
  // server reads back exactly the realm, nonce and opaque it sent.
  std::string value = "Digest username=" + Quoted(auth.user);
  value += ", realm=" + Quoted(auth.realm);
  value += ", nonce=" + Quoted(auth.nonce);
  value += ", uri=" + Quoted(uri);
  if (with_qop) {
    value += ", cnonce=" + Quoted(auth.cnonce);
    value += ", nc=";
    value += nc;
    value += ", qop=" + Quoted(auth.qop);
  }
  // The response is hex only, so it is quoted directly without Quoted.
  value += ", response=\"" + response + "\"";
  if (!auth.opaque.empty()) value += ", opaque=" + Quoted(auth.opaque);
  // auth.algorithm matched the table above, so it is sent as its upper-case name.
  value += ", algorithm=" + Quoted(auth.algorithm);
  // The count advances only when nc was sent, so the next answer on the same nonce uses the next
  // number.
  if (with_qop) ++auth.nonceCount;
  return value;
}

// Only nextnonce is read: a new nonce replaces the old one and restarts the count at 1; without it
// the state is unchanged.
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
    return ReadDigestChallenge(ParseAuthParams(rest), auth);
  }
  bool BuildAnswer(TzProtocol& message, TzAuthInfo& auth, TzAuthSide, std::string& value,
                   std::string& errorText) const override {
    const std::string first_line =
        message.parts.empty() ? std::string() : message.parts[0]->firstLine;
    std::string body_hash;
    // The body is hashed only for auth-int; a body that cannot be read fails the answer with
    // errorText set.
    if (auth.qop == "auth-int" && !DigestBodyHash(auth.algorithm, message, body_hash)) {
      errorText = "the request body cannot be read for Digest auth-int";
      return false;
    }
    // A fresh nonce is drawn only when none is stored, since BuildDigestAnswer ignores it
    // otherwise.
    value = BuildDigestAnswer(first_line, auth, auth.cnonce.empty() ? NewDigestClientNonce() : "",
                              body_hash);
    return true;
  }
  void ReadAuthenticationInfo(std::string_view info, TzAuthInfo& auth) const override {
    ReadDigestAuthenticationInfo(ParseAuthParams(TrimBlanksView(info)), auth);
  }
};

}  // namespace

// A function-local static, built on the first call, so every caller gets the same instance.
const TzAuthScheme& DigestAuthScheme() {
  static const DigestScheme scheme;
  return scheme;
}
