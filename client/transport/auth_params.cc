// Challenge words and parameters, Base64 and failure names for the authentication schemes.
#include "transport/auth_params.h"

#include <openssl/evp.h>

#include "base/text.h"
#include "transport/auth_info.h"

void SplitChallenge(std::string_view value, std::string& word, std::string& rest) {
  value = TrimBlanksView(value);
  // Only a space separates the scheme from its rest, not a tab. With no space, find gives npos, so
  // substr keeps the whole value as the word and rest stays empty: "  ntlm  " gives word "NTLM",
  // rest "".
  const size_t blank = value.find(' ');
  word = NormalizedUpper(value.substr(0, blank));
  rest = blank == std::string_view::npos ? std::string() : std::string(value.substr(blank + 1));
}

// The comparison is exact, so the word must already be upper-case as SplitChallenge leaves it;
// "Basic" as written in a header gives kNone.
int AuthSchemeOfWord(std::string_view word) {
  if (word == "BASIC") return auth_scheme::kBasic;
  if (word == "DIGEST") return auth_scheme::kDigest;
  if (word == "NTLM") return auth_scheme::kNtlm;
  if (word == "NEGOTIATE") return auth_scheme::kNegotiate;
  if (word == "KERBEROS") return auth_scheme::kKerberos;
  return auth_scheme::kNone;
}

namespace {

// Adds one comma-free item to the map; operator[] lets a later duplicate name replace the earlier
// value.
void AddParam(std::string_view item, AuthParams& params) {
  const size_t equals = item.find('=');
  std::string name = NormalizedUpper(item.substr(0, equals));
  // Drops items such as "=x" or the empty text between two adjacent commas.
  if (name.empty()) return;
  std::string_view value =
      equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
  value = TrimBlanksView(value);
  // An unquoted value is kept as is, except that a stray closing quote is stripped: `a"` becomes
  // `a`.
  if (value.empty() || value.front() != '"') {
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
    params[std::move(name)] = std::string(value);
    return;
  }
  // A quoted string: a backslash takes the next character as it is (realm="a\"b" is a"b), and
  // the value ends at the closing quote (or, unbalanced, at the end of the item).
  std::string unquoted;
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '"') break;
    // A backslash in the last position has nothing to escape and is kept as a literal backslash.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    unquoted += value[i];
  }
  params[std::move(name)] = std::move(unquoted);
}

}  // namespace

// The quote state only decides where items end; unquoting is left to AddParam. The backslash skip
// applies only inside quotes, so `a\,b` outside quotes still splits at the comma.
AuthParams ParseAuthParams(std::string_view text) {
  AuthParams params;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (text[i] == '\\' && quoted) {
      ++i;  // a quoted pair: the next character cannot close the quote
    } else if (text[i] == ',' && !quoted) {
      AddParam(text.substr(start, i - start), params);
      start = i + 1;
    }
  }
  // start never exceeds the size, so the last item is always passed, even when it is empty. Empty
  // text or a trailing comma therefore yields an empty item, which AddParam drops.
  if (start <= text.size()) AddParam(text.substr(start), params);
  return params;
}

std::vector<std::string> SplitChallenges(std::string_view value) {
  // Items at the commas outside quoted strings.
  std::vector<std::string_view> items;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '"') {
      quoted = !quoted;
    } else if (value[i] == '\\' && quoted) {
      ++i;
    } else if (value[i] == ',' && !quoted) {
      items.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  // Unlike ParseAuthParams, an empty tail after a trailing comma is not kept.
  if (start < value.size()) items.push_back(value.substr(start));
  // An item whose first word is neither followed by "=" nor holds one opens a challenge
  // ("Scheme", "Scheme param=...", "Scheme token68"); any other item ("name=value",
  // "name = value") is a parameter of the challenge before it.
  std::vector<std::string> challenges;
  for (std::string_view item : items) {
    item = TrimBlanksView(item);
    if (item.empty()) continue;
    const size_t blank = item.find(' ');
    const std::string_view word = item.substr(0, blank);
    const std::string_view after =
        blank == std::string_view::npos ? std::string_view() : TrimBlanksView(item.substr(blank));
    // For `Basic realm="x", Digest nonce="n", qop=auth`, the item "qop=auth" has '=' in its word
    // and joins Digest. "Negotiate abc==" opens a challenge, because its word has no '=' and its
    // rest does not start with one.
    const bool parameter =
        word.find('=') != std::string_view::npos || (!after.empty() && after.front() == '=');
    // The first item always opens a challenge, even when it looks like a parameter.
    if (challenges.empty() || !parameter) {
      challenges.emplace_back(item);
    } else {
      challenges.back() += ", ";
      challenges.back() += item;
    }
  }
  return challenges;
}

// Keys are stored upper-case, so callers must look names up in upper case ("REALM", not "realm").
std::string AuthParam(const AuthParams& params, const std::string& name) {
  const auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

std::string Base64Encode(std::string_view bytes) {
  // 4 * ceil(n/3) characters: 5 bytes give 4 * ((5 + 2) / 3) = 8.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  // Empty input returns empty text without calling OpenSSL.
  if (text.empty()) return text;
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  text.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return text;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  // Unpadded Base64 is rejected: a 6-character text fails here.
  if (text.size() % 4 != 0) return false;
  for (char c : text) {
    // Only the standard alphabet is accepted, so blanks and the URL-safe '-' and '_' fail.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  size_t padding = 0;
  while (padding < text.size() && padding < 2 && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  // '=' is only allowed as the padding at the end.
  if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos) return false;
  if (text.empty()) return true;
  std::string decoded(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  // EVP_DecodeBlock counts 3 bytes per quad, including the zero bytes that padding stands for, so
  // the padding is subtracted. An 8-character text with one '=' yields 6 from OpenSSL and keeps 5
  // bytes.
  if (length < 0 || static_cast<size_t>(length) < padding) return false;
  decoded.resize(static_cast<size_t>(length) - padding);
  bytes = std::move(decoded);
  return true;
}

// Returns string literals, which the caller neither owns nor frees.
const char* SecurityErrorName(uint32_t status) {
  switch (status) {
    case sec_status::kInsufficientMemory:
      return "SEC_E_INSUFFICIENT_MEMORY";
    case sec_status::kInvalidHandle:
      return "SEC_E_INVALID_HANDLE";
    case sec_status::kUnsupportedFunction:
      return "SEC_E_UNSUPPORTED_FUNCTION";
    case sec_status::kTargetUnknown:
      return "SEC_E_TARGET_UNKNOWN";
    case sec_status::kInternalError:
      return "SEC_E_INTERNAL_ERROR";
    case sec_status::kInvalidToken:
      return "SEC_E_INVALID_TOKEN";
    case sec_status::kLogonDenied:
      return "SEC_E_LOGON_DENIED";
    case sec_status::kNoCredentials:
      return "SEC_E_NO_CREDENTIALS";
    case sec_status::kNoAuthenticatingAuthority:
      return "SEC_E_NO_AUTHENTICATING_AUTHORITY";
    case sec_status::kWrongPrincipal:
      return "SEC_E_WRONG_PRINCIPAL";
    case sec_status::kTimeSkew:
      return "SEC_E_TIME_SKEW";
    default:
      return "Unknown";
  }
}
