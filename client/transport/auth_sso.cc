// The token loop of NTLM, Negotiate and Kerberos, over the security provider.
#include "transport/auth_sso.h"

#include <openssl/crypto.h>

#include "base/text.h"
#include "transport/auth_params.h"
#include "transport/http_protocol.h"

namespace {
// Not owned here. When null, the system provider is used; an installed provider must outlive every
// exchange that uses it.
TzSecurityProvider* g_provider = nullptr;
}  // namespace

TzSecurityProvider& SecurityProvider() {
  return g_provider != nullptr ? *g_provider : SystemSecurityProvider();
}

// Passing null restores the system provider.
void SetSecurityProvider(TzSecurityProvider* provider) { g_provider = provider; }

// Running Reset here means the password copy is wiped before the identity's memory is released.
TzSsoInfo::~TzSsoInfo() { Reset(); }

// A full reset: the next BuildSsoAnswer acquires credentials again. The password bytes are
// overwritten before the identity is replaced, so its old buffer does not keep them.
void TzSsoInfo::Reset() {
  needCredentials = true;
  haveInputToken = false;
  contextStarted = false;
  contextComplete = false;
  context.reset();
  credentials.reset();
  contextValid = false;
  credentialsValid = false;
  inputToken.clear();
  outputToken.clear();
  if (!identity.password.empty())
    OPENSSL_cleanse(identity.password.data(), identity.password.size());
  identity = TzSsoIdentity();
}

// Unlike Reset, this keeps the credentials, the identity and needCredentials, so the next answer
// starts a new context with the credentials already acquired.
void TzSsoInfo::NewExchange() {
  haveInputToken = false;
  contextStarted = false;
  contextComplete = false;
  context.reset();
  contextValid = false;
  inputToken.clear();
  outputToken.clear();
}

// State of another scheme type, or none, is replaced by a fresh TzSsoInfo. The returned reference
// lasts only while schemeState is not replaced.
TzSsoInfo& SsoInfoOf(TzAuthInfo& auth) {
  auto* sso = dynamic_cast<TzSsoInfo*>(auth.schemeState.get());
  if (sso == nullptr) {
    auto fresh = std::make_unique<TzSsoInfo>();
    sso = fresh.get();
    auth.schemeState = std::move(fresh);
  }
  return *sso;
}

// These mixed-case names go to the provider and start the header value; any other number gives "".
const char* SsoPackageName(int scheme) {
  switch (scheme) {
    case auth_scheme::kNtlm:
      return "NTLM";
    case auth_scheme::kNegotiate:
      return "Negotiate";
    case auth_scheme::kKerberos:
      return "Kerberos";
    default:
      return "";
  }
}

bool ReadSsoChallenge(std::string_view rest, std::string_view dataHash, TzAuthInfo& auth) {
  TzSsoInfo& sso = SsoInfoOf(auth);
  rest = TrimBlanksView(rest);
  // Within an exchange, a bare challenge after a token means the server refused it.
  if (!sso.needCredentials && sso.contextStarted && rest.empty()) return false;
  if (!rest.empty()) {
    // The old token is cleared first, so a failed decode leaves no stale input. haveInputToken
    // turns true only after the decode succeeds.
    sso.inputToken.clear();
    sso.haveInputToken = false;
    if (!Base64Decode(rest, sso.inputToken)) return false;
    sso.haveInputToken = true;
    // The hash covers the Base64 text, the same form BuildSsoAnswer hashes.
    if (!dataHash.empty() && Md5Hex(rest) != Normalized(dataHash)) return false;
  }
  return true;
}

bool BuildSsoAnswer(TzAuthInfo& auth, const std::string& target, std::string& value,
                    std::string& dataHash, std::string& errorText) {
  TzSsoInfo& sso = SsoInfoOf(auth);
  TzSecurityProvider& provider = SecurityProvider();
  if (sso.needCredentials) {
    // Runs at most twice. "CORP/alice" splits into domain "CORP" and user "alice". With no slash,
    // the provider's DNS domain is used; when that is empty and the scheme is not NTLM, the scheme
    // becomes NTLM, and the second pass stops at the NTLM test.
    for (;;) {
      sso.Reset();
      auth.domain.clear();
      const size_t slash = auth.user.find('/');
      if (slash != std::string::npos) {
        auth.domain = auth.user.substr(0, slash);
        auth.user.erase(0, slash + 1);
      }
      if (!auth.domain.empty()) break;
      auth.domain = provider.DnsDomainName();
      if (!auth.domain.empty() || auth.scheme == auth_scheme::kNtlm) break;
      auth.scheme = auth_scheme::kNtlm;  // no domain to find a key distribution centre in
    }
    const TzSsoIdentity* identity = nullptr;
    // With no user, no identity is passed, and a failure is then reported as having no credentials
    // for the current user.
    if (!auth.user.empty()) {
      sso.identity = TzSsoIdentity{auth.user, auth.domain, auth.password};
      identity = &sso.identity;
    }
    const uint32_t acquired =
        provider.AcquireCredentials(SsoPackageName(auth.scheme), identity, sso.credentials);
    // A kOk result with no credentials object counts as a failure too.
    if (acquired != sec_status::kOk || sso.credentials == nullptr) {
      sso.credentials.reset();
      // A password the realm refused says so; anything else means no credentials to be had.
      errorText = acquired == sec_status::kLogonDenied ? SecurityErrorName(acquired)
                                                       : "Cannot get Credentials for current user";
      return false;
    }
    sso.credentialsValid = true;
    sso.needCredentials = false;
  }

  sso.outputToken.clear();
  // A context is continued only within a started exchange; otherwise the provider starts a new
  // one.
  if (!sso.contextStarted) sso.context.reset();
  const uint32_t status =
      provider.InitializeContext(*sso.credentials, sso.context, Normalized(target),
                                 sso.haveInputToken ? &sso.inputToken : nullptr, sso.outputToken);
  // Each received token is fed to the provider exactly once.
  sso.haveInputToken = false;
  if (status != sec_status::kOk && status != sec_status::kContinueNeeded &&
      status != sec_status::kCompleteNeeded && status != sec_status::kCompleteAndContinue) {
    errorText = SecurityErrorName(status);
    return false;
  }
  sso.contextValid = true;
  // The continue statuses leave the context open, so ReadSsoFinalToken still checks the server's
  // last token.
  sso.contextComplete = status == sec_status::kOk || status == sec_status::kCompleteNeeded;
  const std::string token = Base64Encode(sso.outputToken);
  // The hash is sent only when SsoScheme answers on the server side.
  dataHash = Md5Hex(token);
  value = std::string(SsoPackageName(auth.scheme)) + " " + token;
  sso.outputToken.clear();
  // Set after a successful step, so a later bare challenge is read as a refusal.
  sso.contextStarted = true;
  return true;
}

bool ReadSsoFinalToken(std::string_view rest, std::string_view dataHash, TzAuthInfo& auth,
                       std::string& errorText) {
  TzSsoInfo& sso = SsoInfoOf(auth);
  rest = TrimBlanksView(rest);
  // There is nothing to verify without a token, a started context or credentials, or when the
  // context is already complete, so these cases pass.
  if (rest.empty() || !sso.contextStarted || sso.contextComplete || sso.credentials == nullptr) {
    return true;
  }
  const std::string what = std::string("the server's final ") + SsoPackageName(auth.scheme) +
                           " token does not prove its identity: ";
  std::string token;
  if (!Base64Decode(rest, token) || (!dataHash.empty() && Md5Hex(rest) != Normalized(dataHash))) {
    errorText = what + SecurityErrorName(sec_status::kInvalidToken);
    return false;
  }
  std::string output;
  // auth.principal is the target here, the same one SsoScheme passes to BuildSsoAnswer.
  const uint32_t status = SecurityProvider().InitializeContext(
      *sso.credentials, sso.context, Normalized(auth.principal), &token, output);
  if (status == sec_status::kOk || status == sec_status::kCompleteNeeded) {
    sso.contextComplete = true;
    return true;
  }
  // A context that still wants to go on was not completed by the server: no proof either.
  errorText = what + SecurityErrorName(status == sec_status::kContinueNeeded ||
                                               status == sec_status::kCompleteAndContinue
                                           ? sec_status::kInvalidToken
                                           : status);
  return false;
}

namespace {

// Holds no exchange state; all of it lives in the TzAuthInfo. word_ views a string literal, so it
// stays valid.
class SsoScheme : public TzAuthScheme {
 public:
  SsoScheme(int id, std::string_view word) : id_(id), word_(word) {}
  int id() const override { return id_; }
  std::string_view word() const override { return word_; }
  bool ReadChallenge(const TzProtocol& response, std::string_view challenge,
                     TzAuthInfo& auth) const override {
    std::string word, rest;
    SplitChallenge(challenge, word, rest);
    return ReadSsoChallenge(rest, response.GetHeader("TZ_AUTHENTICATE_DATA_HASH"), auth);
  }
  bool BuildAnswer(TzProtocol& message, TzAuthInfo& auth, TzAuthSide side, std::string& value,
                   std::string& errorText) const override {
    std::string data_hash;
    if (!BuildSsoAnswer(auth, auth.principal, value, data_hash, errorText)) return false;
    if (side == TzAuthSide::kServer) message.SetHeader("Tz_authenticate_data_hash", data_hash);
    return true;
  }
  bool ReadFinalAnswer(const TzProtocol& response, std::string_view challenge, TzAuthInfo& auth,
                       std::string& errorText) const override {
    std::string word, rest;
    SplitChallenge(challenge, word, rest);
    return ReadSsoFinalToken(rest, response.GetHeader("TZ_AUTHENTICATE_DATA_HASH"), auth,
                             errorText);
  }

 private:
  int id_;
  std::string_view word_;
};

}  // namespace

// Any number other than NTLM or Kerberos gives the Negotiate instance. Each instance is built on
// its first call and shared after that.
const TzAuthScheme& SsoAuthScheme(int scheme) {
  static const SsoScheme ntlm(auth_scheme::kNtlm, "NTLM");
  static const SsoScheme negotiate(auth_scheme::kNegotiate, "NEGOTIATE");
  static const SsoScheme kerberos(auth_scheme::kKerberos, "KERBEROS");
  switch (scheme) {
    case auth_scheme::kNtlm:
      return ntlm;
    case auth_scheme::kKerberos:
      return kerberos;
    default:
      return negotiate;
  }
}
