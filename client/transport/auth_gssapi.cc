// The system's security provider: GSSAPI (MIT Kerberos) for Negotiate (SPNEGO), Kerberos and
// NTLM with the logged-on user's credentials, and the library's own NTLMv2 for explicit
// NTLM or Negotiate credentials (sent as raw NTLM tokens, as clients without a key
// distribution centre do). Failures are reported with the sec_status codes callers know.
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "base/platform.h"
#include "transport/auth_ntlm.h"
#include "transport/auth_params.h"
#include "transport/auth_sso.h"

namespace {

gss_OID_desc kSpnegoOid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc kKrb5Oid = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};
gss_OID_desc kNtlmOid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

// Owners of what the GSSAPI library allocates for us: a name, and an output token buffer.
struct GssNameFree {
  void operator()(gss_name_t name) const {
    OM_uint32 minor = 0;
    gss_release_name(&minor, &name);
  }
};
using GssName = std::unique_ptr<std::remove_pointer_t<gss_name_t>, GssNameFree>;

struct GssBuffer {
  GssBuffer() = default;
  GssBuffer(const GssBuffer&) = delete;
  GssBuffer& operator=(const GssBuffer&) = delete;
  ~GssBuffer() {
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, &desc);
  }
  gss_buffer_desc desc = GSS_C_EMPTY_BUFFER;
};

gss_OID MechanismOf(std::string_view package) {
  if (package == "Kerberos") return &kKrb5Oid;
  if (package == "NTLM") return &kNtlmOid;
  return &kSpnegoOid;
}

// Kerberos library errors that say more than a general failure.
uint32_t StatusOfMinor(OM_uint32 minor) {
  switch (static_cast<krb5_error_code>(minor)) {
    case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN:
      return sec_status::kTargetUnknown;
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
    case KRB5KDC_ERR_PREAUTH_FAILED:
    case KRB5KRB_AP_ERR_BAD_INTEGRITY:
      return sec_status::kLogonDenied;
    case KRB5_KDC_UNREACH:
    case KRB5_REALM_UNKNOWN:
    case KRB5_REALM_CANT_RESOLVE:
      return sec_status::kNoAuthenticatingAuthority;
    case KRB5KRB_AP_ERR_SKEW:
      return sec_status::kTimeSkew;
    case KRB5_FCC_NOFILE:
    case KRB5_CC_NOTFOUND:
      return sec_status::kNoCredentials;
    case KRB5KRB_AP_ERR_NOT_US:
    case KRB5KRB_AP_WRONG_PRINC:
      return sec_status::kWrongPrincipal;
    default:
      return sec_status::kInternalError;
  }
}

uint32_t StatusOfGss(OM_uint32 major, OM_uint32 minor) {
  switch (GSS_ROUTINE_ERROR(major)) {
    case 0:
      return (major & GSS_S_CONTINUE_NEEDED) ? sec_status::kContinueNeeded : sec_status::kOk;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE:
      return sec_status::kTargetUnknown;
    case GSS_S_NO_CRED:
    case GSS_S_CREDENTIALS_EXPIRED:
    case GSS_S_DEFECTIVE_CREDENTIAL: {
      const uint32_t detail = StatusOfMinor(minor);
      return detail == sec_status::kInternalError ? sec_status::kNoCredentials : detail;
    }
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_BAD_SIG:
    case GSS_S_DUPLICATE_TOKEN:
    case GSS_S_OLD_TOKEN:
      return sec_status::kInvalidToken;
    case GSS_S_BAD_MECH:
      return sec_status::kUnsupportedFunction;
    case GSS_S_NO_CONTEXT:
      return sec_status::kInvalidHandle;
    default:
      return StatusOfMinor(minor);
  }
}

class GssCredentials : public TzSecurityCredentials {
 public:
  explicit GssCredentials(gss_OID mech) : mech_(mech) {}
  ~GssCredentials() override {
    OM_uint32 minor = 0;
    if (handle_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &handle_);
  }
  gss_cred_id_t handle_ = GSS_C_NO_CREDENTIAL;
  gss_OID mech_;
};

class GssContext : public TzSecurityContext {
 public:
  ~GssContext() override {
    OM_uint32 minor = 0;
    if (handle_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &handle_, GSS_C_NO_BUFFER);
  }
  gss_ctx_id_t handle_ = GSS_C_NO_CONTEXT;
};

// Explicit NTLM credentials, used by the library's own NTLMv2.
class NtlmCredentials : public TzSecurityCredentials {
 public:
  explicit NtlmCredentials(const TzSsoIdentity& identity) : identity_(identity) {}
  ~NtlmCredentials() override {
    if (!identity_.password.empty()) {
      OPENSSL_cleanse(identity_.password.data(), identity_.password.size());
    }
  }
  TzSsoIdentity identity_;
};

class NtlmContext : public TzSecurityContext {
 public:
  bool negotiateSent = false;
  bool done = false;
};

uint32_t NtlmStep(NtlmCredentials& credentials, std::unique_ptr<TzSecurityContext>& context,
                  const std::string* input, std::string& output) {
  if (!context) context = std::make_unique<NtlmContext>();
  auto* ntlm_context = dynamic_cast<NtlmContext*>(context.get());
  if (ntlm_context == nullptr || ntlm_context->done) return sec_status::kInvalidToken;
  if (input == nullptr) {
    if (ntlm_context->negotiateSent) return sec_status::kInvalidToken;
    output = BuildNtlmNegotiate();
    ntlm_context->negotiateSent = true;
    return sec_status::kContinueNeeded;
  }
  NtlmChallenge challenge;
  if (!ReadNtlmChallenge(*input, challenge)) return sec_status::kInvalidToken;
  uint8_t client_challenge[8];
  if (RAND_bytes(client_challenge, sizeof client_challenge) != 1) return sec_status::kInternalError;
  const TzSsoIdentity& id = credentials.identity_;
  output = BuildNtlmAuthenticate(challenge, id.user, id.domain, id.password,
                                 platform::MachineName(), client_challenge, NtlmFileTimeNow());
  ntlm_context->done = true;
  return sec_status::kOk;
}

// Explicit credentials for Negotiate: Kerberos with the password where the realm can be
// reached, else the library's NTLM, as a client without a key distribution centre answers.
class NegotiateCredentials : public TzSecurityCredentials {
 public:
  explicit NegotiateCredentials(const TzSsoIdentity& identity) : ntlm_(identity) {}
  std::unique_ptr<GssCredentials> kerberos_;  // null when none could be had
  NtlmCredentials ntlm_;
};

// The name of the target; null when the library cannot read it.
GssName ImportTarget(const std::string& target) {
  // "service@host" is a host-based service name; a name with "/" is a Kerberos principal.
  std::string target_text = target;
  gss_buffer_desc name_text = {target_text.size(), target_text.data()};
  const gss_OID name_type = target.find('/') != std::string::npos ? GSS_KRB5_NT_PRINCIPAL_NAME
                                                                  : GSS_C_NT_HOSTBASED_SERVICE;
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 minor = 0;
  if (GSS_ERROR(gss_import_name(&minor, &name_text, name_type, &name))) return nullptr;
  return GssName(name);
}

// Credentials of the logged-on user (identity null) or of a user and password.
uint32_t AcquireGss(gss_OID mech, const TzSsoIdentity* identity,
                    std::unique_ptr<GssCredentials>& out) {
  auto gss = std::make_unique<GssCredentials>(mech);
  gss_OID_set_desc mechs = {1, mech};
  OM_uint32 minor = 0;
  OM_uint32 major = 0;
  if (identity == nullptr) {
    major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE,
                             &gss->handle_, nullptr, nullptr);
  } else {
    std::string principal = identity->user;
    if (!identity->domain.empty()) principal += "@" + identity->domain;
    gss_buffer_desc name_text = {principal.size(), principal.data()};
    gss_name_t imported = GSS_C_NO_NAME;
    major = gss_import_name(&minor, &name_text, GSS_C_NT_USER_NAME, &imported);
    if (GSS_ERROR(major)) return StatusOfGss(major, minor);
    const GssName name(imported);
    std::string password = identity->password;
    gss_buffer_desc password_buffer = {password.size(), password.data()};
    major = gss_acquire_cred_with_password(&minor, name.get(), &password_buffer, GSS_C_INDEFINITE,
                                           &mechs, GSS_C_INITIATE, &gss->handle_, nullptr, nullptr);
    if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
  }
  if (GSS_ERROR(major)) return StatusOfGss(major, minor);
  out = std::move(gss);
  return sec_status::kOk;
}

uint32_t GssStep(GssCredentials& credentials, std::unique_ptr<TzSecurityContext>& context,
                 const std::string& target, const std::string* input, std::string& output,
                 OM_uint32& minorOut) {
  if (!context) context = std::make_unique<GssContext>();
  auto* gss_context = dynamic_cast<GssContext*>(context.get());
  if (gss_context == nullptr) return sec_status::kInvalidHandle;
  const GssName name = ImportTarget(target);
  if (name == nullptr) return sec_status::kTargetUnknown;
  gss_buffer_desc input_buffer = GSS_C_EMPTY_BUFFER;
  if (input != nullptr) {
    input_buffer.length = input->size();
    input_buffer.value = const_cast<char*>(input->data());
  }
  GssBuffer output_buffer;
  // Credentials are delegated only to services the realm marks as trusted for it.
  const OM_uint32 flags = GSS_C_DELEG_POLICY_FLAG | GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG |
                          GSS_C_SEQUENCE_FLAG | GSS_C_CONF_FLAG;
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_init_sec_context(
      &minor, credentials.handle_, &gss_context->handle_, name.get(), credentials.mech_, flags, 0,
      GSS_C_NO_CHANNEL_BINDINGS, input != nullptr ? &input_buffer : GSS_C_NO_BUFFER, nullptr,
      &output_buffer.desc, nullptr, nullptr);
  if (output_buffer.desc.length > 0) {
    output.assign(static_cast<const char*>(output_buffer.desc.value), output_buffer.desc.length);
  }
  minorOut = minor;
  return StatusOfGss(major, minor);
}

// SPNEGO reports the failures of the mechanism below it with codes of its own. When its first
// step fails for a reason it does not name, the same step with Kerberos itself says why.
uint32_t DiagnoseWithKerberos(const std::string& target) {
  std::unique_ptr<GssCredentials> kerberos;
  const uint32_t acquired = AcquireGss(&kKrb5Oid, nullptr, kerberos);
  if (acquired != sec_status::kOk) return acquired;
  std::unique_ptr<TzSecurityContext> context;
  std::string output;
  OM_uint32 minor = 0;
  const uint32_t status = GssStep(*kerberos, context, target, nullptr, output, minor);
  return status == sec_status::kOk || status == sec_status::kContinueNeeded
             ? sec_status::kInternalError
             : status;
}

class GssapiProvider : public TzSecurityProvider {
 public:
  // The default Kerberos realm stands for the computer's domain: it is what names the key
  // distribution centre. Without one, the host name's domain.
  std::string DnsDomainName() override {
    std::string domain;
    krb5_context kctx = nullptr;
    if (krb5_init_context(&kctx) == 0) {
      char* realm = nullptr;
      if (krb5_get_default_realm(kctx, &realm) == 0 && realm != nullptr) {
        domain = realm;
        krb5_free_default_realm(kctx, realm);
      }
      krb5_free_context(kctx);
    }
    if (domain.empty()) {
      const std::string host = platform::MachineName();
      const size_t dot = host.find('.');
      if (dot != std::string::npos) domain = host.substr(dot + 1);
    }
    return domain;
  }

  // The logged-on user's credentials are the tickets of the default cache: the one KRB5CCNAME
  // names, else the one the configuration gives the effective user.
  std::string DefaultIdentity() override {
    const char* cache = std::getenv("KRB5CCNAME");
    return "uid " + std::to_string(geteuid()) + " cache " + (cache != nullptr ? cache : "");
  }

  uint32_t AcquireCredentials(std::string_view package, const TzSsoIdentity* identity,
                              std::unique_ptr<TzSecurityCredentials>& credentials) override {
    credentials.reset();
    if (identity != nullptr && package == "NTLM") {
      credentials = std::make_unique<NtlmCredentials>(*identity);
      return sec_status::kOk;
    }
    if (identity != nullptr && package == "Negotiate") {
      auto negotiate = std::make_unique<NegotiateCredentials>(*identity);
      const uint32_t kerberos = AcquireGss(&kKrb5Oid, identity, negotiate->kerberos_);
      // The realm answered and refused the user or password: trying the same password with
      // NTLM would only hide that. NTLM stands in only where Kerberos cannot start (no realm
      // reachable, no Kerberos configured).
      if (kerberos == sec_status::kLogonDenied) return kerberos;
      if (kerberos != sec_status::kOk) negotiate->kerberos_.reset();
      credentials = std::move(negotiate);
      return sec_status::kOk;
    }
    std::unique_ptr<GssCredentials> gss;
    const uint32_t status = AcquireGss(MechanismOf(package), identity, gss);
    if (status == sec_status::kOk) credentials = std::move(gss);
    return status;
  }

  uint32_t InitializeContext(TzSecurityCredentials& credentials,
                             std::unique_ptr<TzSecurityContext>& context, const std::string& target,
                             const std::string* input, std::string& output) override {
    output.clear();
    OM_uint32 minor = 0;
    if (auto* ntlm = dynamic_cast<NtlmCredentials*>(&credentials)) {
      return NtlmStep(*ntlm, context, input, output);
    }
    if (auto* negotiate = dynamic_cast<NegotiateCredentials*>(&credentials)) {
      if (dynamic_cast<NtlmContext*>(context.get()) != nullptr || !negotiate->kerberos_) {
        return NtlmStep(negotiate->ntlm_, context, input, output);
      }
      const bool first = !context;
      const uint32_t status = GssStep(*negotiate->kerberos_, context, target, input, output, minor);
      if (!first || status == sec_status::kOk || status == sec_status::kContinueNeeded) {
        return status;
      }
      // Kerberos could not start (no ticket for that service, no reachable realm): NTLM.
      context.reset();
      output.clear();
      return NtlmStep(negotiate->ntlm_, context, nullptr, output);
    }
    auto* gss = dynamic_cast<GssCredentials*>(&credentials);
    if (gss == nullptr) return sec_status::kInvalidHandle;
    const bool first = !context;
    const uint32_t status = GssStep(*gss, context, target, input, output, minor);
    if (first && status == sec_status::kInternalError && gss->mech_ == &kSpnegoOid) {
      return DiagnoseWithKerberos(target);
    }
    return status;
  }
};

}  // namespace

TzSecurityProvider& SystemSecurityProvider() {
  static GssapiProvider provider;
  return provider;
}
