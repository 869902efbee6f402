// The authentication state of one side (the server or the proxy) of a pooled connection, and
// the four calls the exchange makes into authentication: add the headers of a pass, tell a
// challenge, read a challenge, read the authentication info of a final answer.
//
// Schemes plug in through TzAuthScheme (auth_scheme.h): the calls here do what every scheme
// shares (the standard headers, the 401/407 test, choosing the scheme a challenge names) and
// hand the rest to the scheme. With no scheme known, a challenge cannot be answered: the
// exchange then reports an authentication failure for that side.
#ifndef TZC_TRANSPORT_AUTH_INFO_H_
#define TZC_TRANSPORT_AUTH_INFO_H_

#include <cstdint>
#include <memory>
#include <string>

class TzProtocol;

namespace auth_scheme {
inline constexpr int kNone = 0;
inline constexpr int kBasic = 1;
inline constexpr int kDigest = 2;
inline constexpr int kNtlm = 3;
inline constexpr int kNegotiate = 4;
inline constexpr int kKerberos = 5;
}  // namespace auth_scheme

enum class TzAuthSide { kServer, kProxy };

// What a side knows: the negotiated scheme, the credentials and what the last challenge said.
// Schemes that keep more (a security context, tokens) keep it in `schemeState`.
class TzAuthInfo {
 public:
  TzAuthInfo() = default;
  TzAuthInfo(const TzAuthInfo&) = delete;
  TzAuthInfo& operator=(const TzAuthInfo&) = delete;

  // Every field back to its first value (run when the connection is deleted).
  void Reset();
  // The TCP connection this state was negotiating on is gone (closed after a failed exchange):
  // nothing of that negotiation is sent again. The scheme goes back to none and a scheme's
  // context is dropped; the credentials stay, and the next challenge starts afresh.
  void ConnectionLost();

  int scheme = auth_scheme::kNone;
  std::string user;
  std::string password;
  std::string realm;
  std::string domain;
  std::string nonce;
  std::string opaque;
  bool stale = false;
  std::string algorithm = "MD5";
  std::string qop;
  uint32_t nonceCount = 1;
  std::string cnonce;
  // The service principal for single sign-on (server side).
  std::string principal;
  // A Digest answer has been repeated in this exchange for a stale nonce.
  bool staleAnswered = false;

  // State a scheme keeps between passes; owned here, defined by the scheme.
  struct SchemeState {
    virtual ~SchemeState() = default;
    // A challenge opens a new exchange (the last one ended with a final answer).
    virtual void NewExchange() {}
  };
  std::unique_ptr<SchemeState> schemeState;
};

// Sets User-Agent, Connection and Proxy-Connection on part 0 of `protocol`, and the side's
// authorization header when a scheme has been negotiated. False (with errorText) when the
// scheme cannot build its answer.
[[nodiscard]] bool AddAuthHeaders(TzProtocol& protocol, TzAuthInfo& auth, TzAuthSide side,
                                  std::string& errorText);

// True when the response's status code (its `target`) is 401 (server side) or 407 (proxy).
bool IsChallenge(const TzProtocol& response, TzAuthSide side);

// Reads the challenge header of the side (WWW-AUTHENTICATE or PROXY-AUTHENTICATE) into the
// state. False when no known scheme can answer it.
[[nodiscard]] bool ParseChallenge(const TzProtocol& response, TzAuthInfo& auth, TzAuthSide side);

// Called with a final answer (not a challenge of the side) before the side's scheme is set back
// to none: the last word of the scheme that answered the side's challenges in this exchange.
// Negotiate and Kerberos ask the server to authenticate itself; its final token
// (WWW-Authenticate or Proxy-Authenticate "Negotiate <token>") must complete the security
// context, or the answer is not trusted: false, with the reason in errorText. A final answer
// without a token is accepted (servers that leave it out are common; the request itself was
// authenticated). True when the side negotiated nothing.
[[nodiscard]] bool VerifyFinalAnswer(const TzProtocol& response, TzAuthInfo& auth, TzAuthSide side,
                                     std::string& errorText);

// A 401 (server side) or 407 (proxy side) within an exchange; `answered` says the side has
// already been answered in this exchange. Reads the challenge (ParseChallenge) when it may be
// answered; false, with what happened in errorText, when it cannot or must not be:
//   "the server refused the credentials (Digest)": Basic or Digest challenged again (a Digest
//     challenge with stale=true is answered once more, with its new nonce), or a token scheme
//     challenged bare after its last token;
//   "the server asks for an authentication not supported (Bearer)": no challenge this client
//     can answer (also a Digest algorithm or qop it does not know);
//   "the server sent an NTLM token that cannot be read": a token that is not Base64 or does
//     not match its data hash.
// ("the proxy" for the proxy side.)
[[nodiscard]] bool AnswerChallenge(const TzProtocol& response, TzAuthInfo& auth, TzAuthSide side,
                                   bool answered, std::string& errorText);

// Reads AUTHENTICATION-INFO or PROXY-AUTHENTICATION-INFO of a final answer (Digest).
void ParseAuthenticationInfo(const TzProtocol& response, TzAuthInfo& auth, TzAuthSide side);

#endif  // TZC_TRANSPORT_AUTH_INFO_H_
