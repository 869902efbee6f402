// The authentication schemes the transport knows. A scheme is added by its own file and one
// entry in the built-in list below.
#include "base/text.h"
#include "transport/auth_basic.h"
#include "transport/auth_digest.h"
#include "transport/auth_params.h"
#include "transport/auth_scheme.h"
#include "transport/auth_sso.h"

std::vector<const TzAuthScheme*>& AuthSchemes() {
  static std::vector<const TzAuthScheme*> schemes = {
      &BasicAuthScheme(), &DigestAuthScheme(), &SsoAuthScheme(auth_scheme::kNtlm),
      &SsoAuthScheme(auth_scheme::kNegotiate), &SsoAuthScheme(auth_scheme::kKerberos)};
  return schemes;
}

const TzAuthScheme* FindAuthScheme(int id) {
  for (const TzAuthScheme* scheme : AuthSchemes()) {
    if (scheme->id() == id) return scheme;
  }
  return nullptr;
}

const TzAuthScheme* FindAuthSchemeByWord(std::string_view challenge) {
  // The whole first word names the scheme ("BasicX" is not Basic).
  std::string word, rest;
  SplitChallenge(challenge, word, rest);
  for (const TzAuthScheme* scheme : AuthSchemes()) {
    if (word == scheme->word()) return scheme;
  }
  return nullptr;
}

int AuthChallengeRank(std::string_view challenge) {
  int best = 0;
  for (const std::string& one : SplitChallenges(challenge)) {
    std::string word, rest;
    SplitChallenge(one, word, rest);
    int rank = 0;
    switch (AuthSchemeOfWord(word)) {
      case auth_scheme::kBasic:
        rank = 10;
        break;
      case auth_scheme::kDigest: {
        const int strength = DigestChallengeStrength(ParseAuthParams(rest));
        rank = strength == 0 ? 0 : 20 + strength;
        break;
      }
      case auth_scheme::kNtlm:
        rank = 30;
        break;
      case auth_scheme::kKerberos:
        rank = 40;
        break;
      case auth_scheme::kNegotiate:
        rank = 50;
        break;
      default:  // a scheme a test added answers, below every other
        rank = FindAuthSchemeByWord(one) != nullptr ? 1 : 0;
        break;
    }
    if (rank > best) best = rank;
  }
  return best;
}
