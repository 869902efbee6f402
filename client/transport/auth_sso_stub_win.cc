// The security provider of the Windows build until it has one of its own: every package is
// unsupported, as on a system whose GSSAPI offers no such mechanism. NTLM, Negotiate and
// Kerberos challenges (and single sign-on) then fail with SEC_E_UNSUPPORTED_FUNCTION in the
// error text; Basic and Digest work as on every platform.
#include <memory>
#include <string>
#include <string_view>

#include "transport/auth_params.h"
#include "transport/auth_sso.h"

namespace {

class UnavailableProvider : public TzSecurityProvider {
 public:
  std::string DnsDomainName() override { return {}; }

  uint32_t AcquireCredentials(std::string_view, const TzSsoIdentity*,
                              std::unique_ptr<TzSecurityCredentials>& credentials) override {
    credentials.reset();
    return sec_status::kUnsupportedFunction;
  }

  uint32_t InitializeContext(TzSecurityCredentials&, std::unique_ptr<TzSecurityContext>& context,
                             const std::string&, const std::string*, std::string& output) override {
    context.reset();
    output.clear();
    return sec_status::kUnsupportedFunction;
  }
};

}  // namespace

TzSecurityProvider& SystemSecurityProvider() {
  static UnavailableProvider provider;
  return provider;
}
