// The authentication schemes the transport knows. A scheme is added by its own file and one
// entry in the built-in list below. No scheme is built in yet: every challenge goes unanswered.
#include "base/text.h"
#include "transport/auth_scheme.h"

std::vector<const TzAuthScheme*>& AuthSchemes() {
  static std::vector<const TzAuthScheme*> schemes = {};
  return schemes;
}

const TzAuthScheme* FindAuthScheme(int id) {
  for (const TzAuthScheme* scheme : AuthSchemes()) {
    if (scheme->id() == id) return scheme;
  }
  return nullptr;
}

const TzAuthScheme* FindAuthSchemeByWord(std::string_view challenge) {
  const std::string upper = NormalizedUpper(challenge);
  for (const TzAuthScheme* scheme : AuthSchemes()) {
    if (upper.starts_with(scheme->word())) return scheme;
  }
  return nullptr;
}
