// Challenge values into the side's state, by scheme.
#include "transport/auth_challenge.h"

#include <string>

#include "base/text.h"
#include "transport/auth_basic.h"
#include "transport/auth_digest.h"
#include "transport/auth_params.h"
#include "transport/auth_sso.h"

bool ReadChallengeValue(std::string_view value, std::string_view dataHash, TzAuthInfo& auth) {
  std::string word, rest;
  SplitChallenge(value, word, rest);
  // An unknown scheme is not answered with Basic: that would send the password in clear to a
  // peer that never asked for it.
  const int scheme = AuthSchemeOfWord(word);
  if (scheme == auth_scheme::kNone) return false;
  auth.scheme = scheme;
  switch (scheme) {
    case auth_scheme::kBasic:
      ReadBasicChallenge(ParseAuthParams(rest), auth);
      return true;
    case auth_scheme::kDigest:
      ReadDigestChallenge(ParseAuthParams(rest), auth);
      return true;
    default:
      return ReadSsoChallenge(rest, dataHash, auth);
  }
}

void ReadAuthenticationInfoValue(std::string_view value, TzAuthInfo& auth) {
  if (auth.scheme != auth_scheme::kDigest) return;
  ReadDigestAuthenticationInfo(ParseAuthParams(TrimBlanksView(value)), auth);
}
