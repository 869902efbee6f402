// Basic authentication.
#include "transport/auth_basic.h"

// Every Digest field is reset here, nonceCount included, which a later Digest challenge only
// resets when it is stale.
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
  // With no user there is no value at all, rather than "Basic " followed by an encoded lone colon.
  if (auth.user.empty()) return std::string();
  return "Basic " + Base64Encode(auth.user + ":" + auth.password);
}

namespace {

class BasicScheme : public TzAuthScheme {
 public:
  int id() const override { return auth_scheme::kBasic; }
  std::string_view word() const override { return "BASIC"; }
  // Always accepts the challenge: the scheme word is split off and dropped, and only the realm is
  // read from the rest.
  bool ReadChallenge(const TzProtocol&, std::string_view challenge,
                     TzAuthInfo& auth) const override {
    std::string word, rest;
    SplitChallenge(challenge, word, rest);
    ReadBasicChallenge(ParseAuthParams(rest), auth);
    return true;
  }
  bool BuildAnswer(TzProtocol&, TzAuthInfo& auth, TzAuthSide, std::string& value,
                   std::string&) const override {
    value = BuildBasicAnswer(auth);
    return true;
  }
};

}  // namespace

const TzAuthScheme& BasicAuthScheme() {
  static const BasicScheme scheme;
  return scheme;
}
