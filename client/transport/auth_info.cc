// What every authentication scheme shares: the standard headers of each pass, the 401/407 test
// and handing challenges and answers to the scheme named.
#include "transport/auth_info.h"

#include "base/text.h"
#include "transport/auth_scheme.h"
#include "transport/http_protocol.h"

TzAuthInfo::~TzAuthInfo() { delete schemeState; }

void TzAuthInfo::Reset() {
  scheme = auth_scheme::kNone;
  user.clear();
  password.clear();
  realm.clear();
  domain.clear();
  nonce.clear();
  opaque.clear();
  stale = false;
  algorithm = "MD5";
  qop.clear();
  nonceCount = 1;
  cnonce.clear();
  principal.clear();
  delete schemeState;
  schemeState = nullptr;
}

bool AddAuthHeaders(TzProtocol& protocol, TzAuthInfo& auth, TzAuthSide side,
                    std::string& errorText) {
  errorText.clear();
  protocol.SetHeader("User-Agent", "Tamzo");
  protocol.SetHeader("Connection", "Keep-Alive");
  protocol.SetHeader("Proxy-Connection", "Keep-Alive");
  if (auth.scheme == auth_scheme::kNone) return true;
  const TzAuthScheme* scheme = FindAuthScheme(auth.scheme);
  if (scheme == nullptr) {
    errorText = "unknown authentication scheme";
    return false;
  }
  std::string value;
  if (!scheme->BuildAnswer(protocol, auth, side, value, errorText)) return false;
  if (!value.empty()) {
    protocol.SetHeader(side == TzAuthSide::kServer ? "Authorization" : "Proxy-Authorization",
                       value);
  }
  return true;
}

bool IsChallenge(const TzProtocol& response, TzAuthSide side) {
  return NormalizedUpper(response.target).find(side == TzAuthSide::kServer ? "401" : "407") !=
         std::string::npos;
}

bool ParseChallenge(const TzProtocol& response, TzAuthInfo& auth, TzAuthSide side) {
  const std::string challenge = response.GetHeader(
      side == TzAuthSide::kServer ? "WWW-AUTHENTICATE" : "PROXY-AUTHENTICATE");
  const TzAuthScheme* scheme = FindAuthSchemeByWord(challenge);
  if (scheme == nullptr) return false;
  if (auth.scheme == auth_scheme::kNone && auth.schemeState != nullptr) {
    auth.schemeState->NewExchange();
  }
  auth.scheme = scheme->id();
  return scheme->ReadChallenge(response, challenge, auth);
}

bool VerifyFinalAnswer(const TzProtocol& response, TzAuthInfo& auth, TzAuthSide side,
                       std::string& errorText) {
  if (auth.scheme == auth_scheme::kNone) return true;
  const TzAuthScheme* scheme = FindAuthScheme(auth.scheme);
  if (scheme == nullptr) return true;
  std::string challenge = response.GetHeader(
      side == TzAuthSide::kServer ? "WWW-AUTHENTICATE" : "PROXY-AUTHENTICATE");
  // Only a value of the scheme in use is its last word; anything else is no proof at all.
  if (FindAuthSchemeByWord(challenge) != scheme) challenge.clear();
  return scheme->ReadFinalAnswer(response, challenge, auth, errorText);
}

void ParseAuthenticationInfo(const TzProtocol& response, TzAuthInfo& auth, TzAuthSide side) {
  if (auth.scheme != auth_scheme::kDigest) return;
  const TzAuthScheme* scheme = FindAuthScheme(auth.scheme);
  const std::string info = response.GetHeader(
      side == TzAuthSide::kServer ? "AUTHENTICATION-INFO" : "PROXY-AUTHENTICATION-INFO");
  if (scheme != nullptr && !info.empty()) scheme->ReadAuthenticationInfo(info, auth);
}
