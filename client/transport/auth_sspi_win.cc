// The system's security provider on Windows: the security support provider interface (SSPI)
// makes the NTLM, Negotiate and Kerberos tokens, with the credentials given (user, domain and
// password) or, for single sign-on, those of the logged-on user. The results are SSPI's own
// status codes, which the sec_status values are.
#define SECURITY_WIN32
// clang-format off
#include <windows.h>
#include <security.h>
// clang-format on

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/utf.h"
#include "transport/auth_ntlm.h"
#include "transport/auth_params.h"
#include "transport/auth_sso.h"

namespace {

// A token from a server is at most one header line long (the HTTP layer refuses longer lines);
// the bound keeps a count from ever reaching SSPI's 32-bit buffer sizes.
constexpr size_t kMaxServerToken = 64 * 1024;
// The package's maximum token size as SSPI reports it, within a sane range.
constexpr unsigned long kMinTokenBuffer = 4096;
constexpr unsigned long kMaxTokenBuffer = 256 * 1024;

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// UTF-16 of library text (UTF-8, ill-formed sequences as U+FFFD).
std::wstring WideOfUtf8(std::string_view text) {
  std::u16string units(text.size() + 1, u'\0');
  Utf8ToUtf16(text, units.data(), units.size());
  units.resize(std::char_traits<char16_t>::length(units.c_str()));
  return Wide(units);
}

template <typename Text>
void Wipe(Text& text) {
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(text[0]));
  text.clear();
}

class SspiCredentials : public TzSecurityCredentials {
 public:
  ~SspiCredentials() override {
    if (valid_) FreeCredentialsHandle(&handle_);
  }
  CredHandle handle_{};
  bool valid_ = false;
  unsigned long maxToken_ = kMinTokenBuffer;
};

class SspiContext : public TzSecurityContext {
 public:
  ~SspiContext() override {
    if (valid_) DeleteSecurityContext(&handle_);
  }
  CtxtHandle handle_{};
  bool valid_ = false;  // set once SSPI has made the context
};

// The connection names a service in the host-based form "HTTP@host"; SSPI wants its service
// principal name "HTTP/host". Any other form (a principal with "/", as SsoPrincipal may give
// it) is passed as it is.
std::wstring TargetName(const std::string& target) {
  std::string name = target;
  const size_t at = name.find('@');
  if (at != std::string::npos && name.find('/') == std::string::npos) name[at] = '/';
  return WideOfUtf8(name);
}

class SspiProvider : public TzSecurityProvider {
 public:
  std::string DnsDomainName() override {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer / sizeof buffer[0];
    if (!GetComputerNameExW(ComputerNameDnsDomain, buffer, &size)) return {};
    std::u16string units(buffer, buffer + size);
    return Utf16ToUtf8(units.c_str());
  }

  // The logged-on user's credentials are those of the thread's token: the user the thread
  // impersonates, else the process's user, as "DOMAIN\user".
  std::string DefaultIdentity() override {
    wchar_t name[1024] = {};
    ULONG size = sizeof name / sizeof name[0];
    if (!GetUserNameExW(NameSamCompatible, name, &size)) return {};
    std::u16string units(name, name + size);
    return Utf16ToUtf8(units.c_str());
  }

  uint32_t AcquireCredentials(std::string_view package, const TzSsoIdentity* identity,
                              std::unique_ptr<TzSecurityCredentials>& credentials) override {
    credentials.reset();
    std::wstring package_name = WideOfUtf8(package);
    auto sspi = std::make_unique<SspiCredentials>();
    PSecPkgInfoW info = nullptr;
    SECURITY_STATUS status = QuerySecurityPackageInfoW(package_name.data(), &info);
    if (status != SEC_E_OK) return static_cast<uint32_t>(status);
    if (info != nullptr) {
      sspi->maxToken_ = info->cbMaxToken;
      FreeContextBuffer(info);
    }
    if (sspi->maxToken_ < kMinTokenBuffer) sspi->maxToken_ = kMinTokenBuffer;
    if (sspi->maxToken_ > kMaxTokenBuffer) sspi->maxToken_ = kMaxTokenBuffer;

    // User, domain and password are read by the same rule as everywhere in the library (UTF-8,
    // or Windows-1252 bytes) and handed over as UTF-16, so that they never depend on the code
    // page of the process.
    std::wstring user, domain, password;
    SEC_WINNT_AUTH_IDENTITY_W auth{};
    if (identity != nullptr) {
      user = Wide(CredentialText(identity->user));
      domain = Wide(CredentialText(identity->domain));
      std::u16string password_units = CredentialText(identity->password);
      password = Wide(password_units);
      Wipe(password_units);
      auth.User = reinterpret_cast<unsigned short*>(user.data());
      auth.UserLength = static_cast<unsigned long>(user.size());
      auth.Domain = reinterpret_cast<unsigned short*>(domain.data());
      auth.DomainLength = static_cast<unsigned long>(domain.size());
      auth.Password = reinterpret_cast<unsigned short*>(password.data());
      auth.PasswordLength = static_cast<unsigned long>(password.size());
      auth.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    }
    TimeStamp expiry{};
    // No identity: the logged-on user's own credentials.
    status = AcquireCredentialsHandleW(nullptr, package_name.data(), SECPKG_CRED_OUTBOUND, nullptr,
                                       identity != nullptr ? &auth : nullptr, nullptr, nullptr,
                                       &sspi->handle_, &expiry);
    Wipe(password);
    if (status != SEC_E_OK) return static_cast<uint32_t>(status);
    sspi->valid_ = true;
    credentials = std::move(sspi);
    return sec_status::kOk;
  }

  uint32_t InitializeContext(TzSecurityCredentials& credentials,
                             std::unique_ptr<TzSecurityContext>& context, const std::string& target,
                             const std::string* input, std::string& output) override {
    output.clear();
    auto* sspi = dynamic_cast<SspiCredentials*>(&credentials);
    if (sspi == nullptr || !sspi->valid_) return sec_status::kInvalidHandle;
    if (!context) context = std::make_unique<SspiContext>();
    auto* sspi_context = dynamic_cast<SspiContext*>(context.get());
    if (sspi_context == nullptr) return sec_status::kInvalidHandle;
    // A server token continues a context; a context is started without one.
    if (input != nullptr && (input->size() > kMaxServerToken || !sspi_context->valid_)) {
      return sec_status::kInvalidToken;
    }

    std::string input_bytes = input != nullptr ? *input : std::string();
    SecBuffer in_buffer{static_cast<unsigned long>(input_bytes.size()), SECBUFFER_TOKEN,
                        input_bytes.data()};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 1, &in_buffer};
    std::string out_bytes(sspi->maxToken_, '\0');
    SecBuffer out_buffer{static_cast<unsigned long>(out_bytes.size()), SECBUFFER_TOKEN,
                         out_bytes.data()};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buffer};
    std::wstring target_name = TargetName(target);
    // Delegation, mutual authentication, replay and sequence detection, confidentiality.
    // (Credentials are delegated only to a service the domain trusts for delegation.)
    const unsigned long wanted = ISC_REQ_DELEGATE | ISC_REQ_MUTUAL_AUTH | ISC_REQ_REPLAY_DETECT |
                                 ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY;
    unsigned long granted = 0;
    TimeStamp expiry{};
    CtxtHandle* existing = sspi_context->valid_ ? &sspi_context->handle_ : nullptr;
    SECURITY_STATUS status =
        InitializeSecurityContextW(&sspi->handle_, existing, target_name.data(), wanted, 0,
                                   SECURITY_NATIVE_DREP, input != nullptr ? &in_desc : nullptr, 0,
                                   &sspi_context->handle_, &out_desc, &granted, &expiry);
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_NEEDED ||
        status == SEC_I_COMPLETE_AND_CONTINUE) {
      sspi_context->valid_ = true;
    }
    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
      const SECURITY_STATUS completed = CompleteAuthToken(&sspi_context->handle_, &out_desc);
      if (completed != SEC_E_OK) return static_cast<uint32_t>(completed);
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_COMPLETE_NEEDED &&
        status != SEC_I_COMPLETE_AND_CONTINUE) {
      return static_cast<uint32_t>(status);
    }
    if (out_buffer.cbBuffer > out_bytes.size()) return sec_status::kInternalError;
    output.assign(out_bytes.data(), out_buffer.cbBuffer);
    return static_cast<uint32_t>(status);
  }
};

}  // namespace

TzSecurityProvider& SystemSecurityProvider() {
  static SspiProvider provider;
  return provider;
}
