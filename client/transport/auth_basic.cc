// Basic authentication.
#include "transport/auth_basic.h"

void ReadBasicChallenge(const AuthParams& params, TzAuthInfo& auth) {
  auth.realm = AuthParam(params, "REALM");
  auth.domain.clear();
  auth.nonce.clear();
  auth.opaque.clear();
  auth.stale = false;
  auth.algorithm = "MD5";
  auth.qop.clear();
  auth.nonceCount = 1;
  auth.cnonce.clear();
}

std::string BuildBasicAnswer(const TzAuthInfo& auth) {
  if (auth.user.empty()) return std::string();
  return "Basic " + Base64Encode(auth.user + ":" + auth.password);
}
