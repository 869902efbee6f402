// The token schemes (NTLM, Negotiate, Kerberos) and single sign-on: the state a side keeps
// between passes (TzSsoInfo), the security provider that makes the tokens, and the token loop.
// The provider is a seam: the library uses GSSAPI (and its own NTLMv2 for explicit NTLM
// credentials); tests put a scripted provider in its place.
#ifndef TZC_TRANSPORT_AUTH_SSO_H_
#define TZC_TRANSPORT_AUTH_SSO_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "transport/auth_info.h"
#include "transport/auth_scheme.h"

// Opaque handles of a provider.
class TzSecurityCredentials {
 public:
  virtual ~TzSecurityCredentials() = default;
};
class TzSecurityContext {
 public:
  virtual ~TzSecurityContext() = default;
};

// Explicit credentials: user, domain and password (UTF-8).
struct TzSsoIdentity {
  std::string user;
  std::string domain;
  std::string password;
};

class TzSecurityProvider {
 public:
  virtual ~TzSecurityProvider() = default;
  // The domain of this computer ("" when it has none).
  virtual std::string DnsDomainName() = 0;
  // Whom the logged-on user's own credentials (AcquireCredentials without an identity) stand
  // for at this moment: a text that differs whenever they would authenticate someone else.
  // Empty when the provider cannot tell (they are then taken as the same for every request).
  virtual std::string DefaultIdentity() { return {}; }
  // Outbound credentials for the package ("NTLM", "Negotiate", "Kerberos"): the identity's, or
  // the logged-on user's own when identity is null. A sec_status code.
  virtual uint32_t AcquireCredentials(std::string_view package, const TzSsoIdentity* identity,
                                      std::unique_ptr<TzSecurityCredentials>& credentials) = 0;
  // One step of the context towards `target`: starts it when `context` is empty, consumes the
  // server's token when `input` is not null, and leaves the token to send in `output`.
  // kOk, kContinueNeeded (or the complete variants), or a failure code.
  virtual uint32_t InitializeContext(TzSecurityCredentials& credentials,
                                     std::unique_ptr<TzSecurityContext>& context,
                                     const std::string& target, const std::string* input,
                                     std::string& output) = 0;
};

// The provider in use. SetSecurityProvider replaces it (null: the system's again); tests only,
// and never while an exchange runs.
TzSecurityProvider& SecurityProvider();
void SetSecurityProvider(TzSecurityProvider* provider);
// The system's provider: GSSAPI, and the library's NTLMv2 for explicit credentials.
TzSecurityProvider& SystemSecurityProvider();

// What a side keeps of the token exchange. Lives in TzAuthInfo::schemeState, so it goes with
// the connection; reset and destruction release the credentials and the context and wipe the
// password copy.
class TzSsoInfo : public TzAuthInfo::SchemeState {
 public:
  TzSsoInfo() = default;
  ~TzSsoInfo() override;
  TzSsoInfo(const TzSsoInfo&) = delete;
  TzSsoInfo& operator=(const TzSsoInfo&) = delete;

  void Reset();
  // A server that authenticates every request challenges each exchange afresh: a new context
  // starts with the credentials already acquired.
  void NewExchange() override;

  bool needCredentials = true;
  bool haveInputToken = false;
  bool contextStarted = false;
  // The provider said the context is complete (nothing more is expected from the server).
  bool contextComplete = false;
  std::unique_ptr<TzSecurityCredentials> credentials;
  bool credentialsValid = false;
  std::unique_ptr<TzSecurityContext> context;
  bool contextValid = false;
  std::string inputToken;
  std::string outputToken;
  TzSsoIdentity identity;
};

// The side's token state, made on first use.
TzSsoInfo& SsoInfoOf(TzAuthInfo& auth);

// "NTLM", "Negotiate" or "Kerberos" for schemes 3 to 5.
const char* SsoPackageName(int scheme);

// Reads the text after the scheme word of an NTLM, Negotiate or Kerberos challenge. `dataHash`
// is the response's Tz_authenticate_data_hash (may be empty). False when the server refused
// the last token (a bare challenge after credentials were acquired), when the token is not
// Base64, or when a data hash is present and does not match the token text.
[[nodiscard]] bool ReadSsoChallenge(std::string_view rest, std::string_view dataHash,
                                    TzAuthInfo& auth);

// The next token for `target`: `value` is the authorization value ("<package> <token>") and
// `dataHash` the MD5 hex of the token text. May change the scheme (Negotiate without any
// domain becomes NTLM) and split a "domain/" prefix off the user. False with a message in
// errorText when the credentials or the token cannot be made.
[[nodiscard]] bool BuildSsoAnswer(TzAuthInfo& auth, const std::string& target, std::string& value,
                                  std::string& dataHash, std::string& errorText);

// The text after the scheme word of the side's challenge header in a final answer. When the last
// token sent left the context waiting for the server (mutual authentication), a final token
// must complete it: false, with a reason in errorText, when it is not Base64, does not match
// a present data hash, or the provider does not accept it as the end of the context. No token,
// or a context already complete (NTLM), is accepted.
[[nodiscard]] bool ReadSsoFinalToken(std::string_view rest, std::string_view dataHash,
                                     TzAuthInfo& auth, std::string& errorText);

// NTLM, Negotiate or Kerberos as the transport calls them. The target is the side's
// `principal` (the connection sets it: the SsoPrincipal setting or HTTP@ the server host for
// the server, HTTP@ the proxy host for the proxy). On the server side the message also gets
// Tz_authenticate_data_hash, and a challenge's Tz_authenticate_data_hash is checked.
const TzAuthScheme& SsoAuthScheme(int scheme);

#endif  // TZC_TRANSPORT_AUTH_SSO_H_
