// Reading a challenge header value and an authentication-info value into a side's state,
// whatever the scheme: the scheme word picks the scheme, its file reads the rest.
#ifndef TZC_TRANSPORT_AUTH_CHALLENGE_H_
#define TZC_TRANSPORT_AUTH_CHALLENGE_H_

#include <string_view>

#include "transport/auth_info.h"

// Reads a WWW-Authenticate or Proxy-Authenticate value. `dataHash` is the response's
// Tz_authenticate_data_hash ("" when absent). Sets the scheme and its parameters; false when
// the scheme is not one the library answers, when the server refused the last token of a token
// scheme, or when the token is damaged or does not match the data hash.
[[nodiscard]] bool ReadChallengeValue(std::string_view value, std::string_view dataHash,
                                      TzAuthInfo& auth);

// Reads an Authentication-Info or Proxy-Authentication-Info value (Digest only).
void ReadAuthenticationInfoValue(std::string_view value, TzAuthInfo& auth);

#endif  // TZC_TRANSPORT_AUTH_CHALLENGE_H_
