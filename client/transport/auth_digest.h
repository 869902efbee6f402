// Digest authentication (MD5 and MD5-sess, qop "auth" or none): the challenge's parameters
// into the state, the answer for one request line from the state, and the next nonce of a
// final answer.
#ifndef TZC_TRANSPORT_AUTH_DIGEST_H_
#define TZC_TRANSPORT_AUTH_DIGEST_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/auth_info.h"
#include "transport/auth_params.h"
#include "transport/auth_scheme.h"

// Realm, domain, nonce, opaque, stale (a stale nonce restarts the count), algorithm (upper-case,
// "MD5" when absent) and qop ("auth" whenever the server names any); the client nonce is
// forgotten so the next answer makes a new one.
void ReadDigestChallenge(const AuthParams& params, TzAuthInfo& auth);

// The Authorization value for the request whose start line is `firstLine` (method, blank, uri).
// Empty (no header) while there is no user or no nonce. Takes `freshClientNonce` as the client
// nonce when the state has none, and counts the nonce up after use when qop is set.
std::string BuildDigestAnswer(std::string_view firstLine, TzAuthInfo& auth,
                              std::string_view freshClientNonce);

// Eight random lower-case hexadecimal digits for a client nonce.
std::string NewDigestClientNonce();

// A next nonce in an authentication-info value replaces the nonce and restarts the count.
void ReadDigestAuthenticationInfo(const AuthParams& params, TzAuthInfo& auth);

// The scheme as the transport calls it: the uri is taken from the start line of part 0.
const TzAuthScheme& DigestAuthScheme();

#endif  // TZC_TRANSPORT_AUTH_DIGEST_H_
