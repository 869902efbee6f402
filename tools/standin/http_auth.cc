// HTTP authentication that the stand-in can demand before it answers (--http-auth): Basic, or
// Digest with MD5 or MD5-sess and qop "auth". Nonces are ones this server issued.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "standin.h"

namespace standin {

namespace {

// Digest nonces remembered; older ones are forgotten and then refused.
constexpr size_t kMaxNonces = 1024;

// Digest hashes are compared in lower-case hex.
std::string Md5Lower(const std::string& text) { return Lower(Md5HexUpper(text)); }

// Trimmed Base64 whose length is a multiple of 4; otherwise or on a decode error the result is
// empty, which never equals user:password since that holds a colon.
std::string Base64Decode(const std::string& text) {
  std::string in = Trim(text);
  if (in.empty() || in.size() % 4 != 0) return "";
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return "";
  size_t padding = in.size() >= 2 && in[in.size() - 2] == '=' ? 2 : in.back() == '=' ? 1 : 0;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are removed: YQ== decodes to 3
  // bytes, minus 2 for padding, leaving one.
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// name=value pairs of a Digest answer; values may be quoted.
std::map<std::string, std::string> DigestFields(const std::string& text) {
  // Names are lower-cased; a quoted value ends at the next quote, an unquoted one at the next
  // comma and is trimmed. A missing = or unclosed quote stops the scan, keeping fields read so
  // far, and a repeated name keeps its last value.
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
    size_t eq = text.find('=', at);
    if (eq == std::string::npos) break;
    std::string name = Lower(Trim(text.substr(at, eq - at)));
    at = eq + 1;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      size_t close = text.find('"', at + 1);
      if (close == std::string::npos) break;
      value = text.substr(at + 1, close - at - 1);
      at = close + 1;
    } else {
      size_t comma = text.find(',', at);
      value = Trim(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      at = comma == std::string::npos ? text.size() : comma;
    }
    out[name] = value;
  }
  return out;
}

// 16 random bytes as 32 lower-case hex digits; empty when RAND_bytes fails, and DigestOk refuses
// an empty nonce.
std::string NewNonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool DigestOk(Server& server, const httplib::Request& req, const std::string& answer) {
  const Settings& s = server.settings;
  auto f = DigestFields(answer);
  // Username, realm and uri must equal the settings and the request target exactly.
  if (f["username"] != s.http_user || f["realm"] != s.realm || f["uri"] != req.target) return false;
  {
    std::lock_guard<std::mutex> lock(server.nonce_mutex);
    bool known = false;
    // The nonce must be one of those still remembered.
    for (const std::string& nonce : server.nonces) known = known || nonce == f["nonce"];
    if (!known || f["nonce"].empty()) return false;
  }
  const bool sess = s.http_auth == "digest-sess";
  std::string ha1 = Md5Lower(s.http_user + ":" + s.realm + ":" + s.http_password);
  // For digest-sess the HA1 also covers the nonce and cnonce.
  if (sess) ha1 = Md5Lower(ha1 + ":" + f["nonce"] + ":" + f["cnonce"]);
  const std::string ha2 = Md5Lower(req.method + ":" + f["uri"]);
  std::string expected;
  // With qop only auth is taken; without it the older form without nc and cnonce is allowed for
  // plain MD5 only.
  if (f.count("qop")) {
    if (f["qop"] != "auth") return false;
    expected = Md5Lower(ha1 + ":" + f["nonce"] + ":" + f["nc"] + ":" + f["cnonce"] + ":auth:" + ha2);
  } else {
    if (sess) return false;
    expected = Md5Lower(ha1 + ":" + f["nonce"] + ":" + ha2);
  }
  // The response is compared case-insensitively.
  return Lower(f["response"]) == expected;
}

}  // namespace

// An empty http_auth setting lets every request through; the scheme is the Authorization header up
// to its first blank, in any case.
bool CheckHttpAuth(Server& server, const httplib::Request& req, httplib::Response& res) {
  const Settings& s = server.settings;
  if (s.http_auth.empty()) return true;
  const std::string answer = req.get_header_value("Authorization");
  const size_t blank = answer.find(' ');
  const std::string scheme = Lower(answer.substr(0, blank));
  const std::string rest = blank == std::string::npos ? "" : answer.substr(blank + 1);
  // Any http_auth other than basic is handled as Digest.
  if (s.http_auth == "basic") {
    if (scheme == "basic" && Base64Decode(rest) == s.http_user + ":" + s.http_password) return true;
    res.set_header("WWW-Authenticate", "Basic realm=\"" + s.realm + "\"");
  } else {
    if (scheme == "digest" && DigestOk(server, req, rest)) return true;
    // Each refusal issues and remembers a fresh nonce, so the client's next answer can use it.
    std::string nonce = NewNonce();
    {
      std::lock_guard<std::mutex> lock(server.nonce_mutex);
      server.nonces.push_back(nonce);
      if (server.nonces.size() > kMaxNonces) server.nonces.pop_front();
    }
    res.set_header("WWW-Authenticate",
                   "Digest realm=\"" + s.realm + "\", qop=\"auth\", nonce=\"" + nonce +
                       "\", opaque=\"tzstandin\", algorithm=" +
                       (s.http_auth == "digest-sess" ? "MD5-sess" : "MD5"));
  }
  // Logged as asked when no Authorization header came, else as refused; either way the answer is
  // 401.
  Log(std::string("http authentication ") + (answer.empty() ? "asked" : "refused") + " for " +
      req.target);
  res.status = 401;
  res.set_content("authentication required\n", "text/plain");
  return false;
}

}  // namespace standin
