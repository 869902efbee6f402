// Digest authentication (MD5, SHA-256 and SHA-512-256, each also in its -sess form; qop "auth",
// "auth-int" or none): the challenge's parameters into the state, the answer for one request
// from the state, and the next nonce of a final answer.
#ifndef TZC_TRANSPORT_AUTH_DIGEST_H_
#define TZC_TRANSPORT_AUTH_DIGEST_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/auth_info.h"
#include "transport/auth_params.h"
#include "transport/auth_scheme.h"

class TzProtocol;

// How strong a Digest challenge is for this client: 0 when it cannot be answered (an algorithm
// or a qop it does not know), else higher for the stronger hash (the -sess forms just above
// their plain form). Several Digest challenges: the strongest is answered.
int DigestChallengeStrength(const AuthParams& params);

// Realm, domain, nonce, opaque, stale (a stale nonce restarts the count), algorithm
// (upper-case, "MD5" when absent) and qop ("auth" when the server offers it, else "auth-int"
// when it offers that, else empty); the client nonce is forgotten so the next answer makes a
// new one. False, with the state unchanged, when the challenge cannot be answered: an
// algorithm this client does not know is never answered with another one, and a qop list
// without "auth" or "auth-int" is not answered as if there were none.
[[nodiscard]] bool ReadDigestChallenge(const AuthParams& params, TzAuthInfo& auth);

// The Authorization value for the request whose start line is `firstLine` (method, blank, uri).
// Empty (no header) while there is no user or no nonce. Takes `freshClientNonce` as the client
// nonce when the state has none, and counts the nonce up after use when qop is set. With qop
// "auth-int", `bodyHash` is the hex digest (of the state's algorithm) of the entity body.
std::string BuildDigestAnswer(std::string_view firstLine, TzAuthInfo& auth,
                              std::string_view freshClientNonce, std::string_view bodyHash = {});

// The hex digest of `data` with the hash of a Digest algorithm ("MD5", "SHA-256",
// "SHA-512-256", with or without "-SESS"); empty for an algorithm not known.
std::string DigestHex(std::string_view algorithm, std::string_view data);

// The hex digest of the entity body of `message` (the body of part 0 and every further part
// whole, as sent). False when a body file cannot be read.
[[nodiscard]] bool DigestBodyHash(std::string_view algorithm, const TzProtocol& message,
                                  std::string& hash);

// Eight random lower-case hexadecimal digits for a client nonce.
std::string NewDigestClientNonce();

// A next nonce in an authentication-info value replaces the nonce and restarts the count.
void ReadDigestAuthenticationInfo(const AuthParams& params, TzAuthInfo& auth);

// The scheme as the transport calls it: the uri is taken from the start line of part 0.
const TzAuthScheme& DigestAuthScheme();

#endif  // TZC_TRANSPORT_AUTH_DIGEST_H_
