// Basic authentication: the realm of the challenge, and user:password in Base64 as the answer.
#ifndef TZC_TRANSPORT_AUTH_BASIC_H_
#define TZC_TRANSPORT_AUTH_BASIC_H_

#include <string>

#include "transport/auth_info.h"
#include "transport/auth_params.h"
#include "transport/auth_scheme.h"

// Takes the realm and forgets what an earlier Digest challenge left in the state.
void ReadBasicChallenge(const AuthParams& params, TzAuthInfo& auth);

// "Basic " and the Base64 of user:password; empty (no header) when there is no user.
std::string BuildBasicAnswer(const TzAuthInfo& auth);

// The scheme as the transport calls it.
const TzAuthScheme& BasicAuthScheme();

#endif  // TZC_TRANSPORT_AUTH_BASIC_H_
