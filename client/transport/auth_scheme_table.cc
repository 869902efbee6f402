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
