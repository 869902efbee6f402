// One HTTP authentication scheme as two pure steps, "read the challenge into the state" and
// "build the answer from the state", plus the reading of a final answer's authentication info.
// Each scheme lives in its own file and is listed in the table of auth_scheme_table.cc.
#ifndef TZC_TRANSPORT_AUTH_SCHEME_H_
#define TZC_TRANSPORT_AUTH_SCHEME_H_

#include <string>
#include <string_view>
#include <vector>

#include "transport/auth_info.h"

class TzAuthScheme {
 public:
  virtual ~TzAuthScheme() = default;
  // The scheme number (auth_scheme::k...) and the upper-case word that starts its challenge.
  virtual int id() const = 0;
  virtual std::string_view word() const = 0;
  // Reads a challenge value ("Digest realm=...") of `response` into the state. False when it
  // cannot be met.
  virtual bool ReadChallenge(const TzProtocol& response, std::string_view challenge,
                             TzAuthInfo& auth) const = 0;
  // The authorization header value for the message (its part 0 start line is final), or an
  // empty value for "no header this pass"; a scheme may set headers of its own on the message.
  // False with errorText when it cannot be built.
  virtual bool BuildAnswer(TzProtocol& message, TzAuthInfo& auth, TzAuthSide side,
                           std::string& value, std::string& errorText) const = 0;
  // Reads the scheme's challenge header of a final (not 401/407) answer, `challenge` empty
  // when it has none: a scheme that asked the server to prove itself checks the proof here.
  // False with errorText when the proof does not verify.
  virtual bool ReadFinalAnswer(const TzProtocol& response, std::string_view challenge,
                               TzAuthInfo& auth, std::string& errorText) const {
    (void)response;
    (void)challenge;
    (void)auth;
    (void)errorText;
    return true;
  }
  // Reads an authentication-info value of a final answer.
  virtual void ReadAuthenticationInfo(std::string_view info, TzAuthInfo& auth) const {
    (void)info;
    (void)auth;
  }
};

// The schemes known, in the order challenges are matched against them. Tests may add schemes
// of their own (and remove them again) while no exchange runs.
std::vector<const TzAuthScheme*>& AuthSchemes();

// The scheme with this number or challenge word, or null when none is known.
const TzAuthScheme* FindAuthScheme(int id);
const TzAuthScheme* FindAuthSchemeByWord(std::string_view challenge);

#endif  // TZC_TRANSPORT_AUTH_SCHEME_H_
