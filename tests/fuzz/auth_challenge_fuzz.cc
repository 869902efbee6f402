// Fuzz target: challenge header values. The input is the value, optionally followed by a line
// feed and a data hash; the value is read into a side's state and the next answer is built
// from it, with a token provider that makes no network calls.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/auth_basic.h"
#include "transport/auth_challenge.h"
#include "transport/auth_digest.h"
#include "transport/auth_sso.h"

namespace {

class QuietProvider : public TzSecurityProvider {
 public:
  std::string DnsDomainName() override { return ""; }
  uint32_t AcquireCredentials(std::string_view, const TzSsoIdentity*,
                              std::unique_ptr<TzSecurityCredentials>& credentials) override {
    credentials = std::make_unique<TzSecurityCredentials>();
    return 0;
  }
  uint32_t InitializeContext(TzSecurityCredentials&, std::unique_ptr<TzSecurityContext>& context,
                             const std::string&, const std::string* input,
                             std::string& output) override {
    if (!context) context = std::make_unique<TzSecurityContext>();
    output = input ? *input : "first";
    return 0x00090312;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietProvider provider;
  SetSecurityProvider(&provider);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string value = input.substr(0, newline);
  const std::string hash = newline == std::string::npos ? "" : input.substr(newline + 1);

  TzAuthInfo auth;
  auth.user = "alice";
  auth.password = "alice-pw";
  // Twice, as a connection meets a second challenge after its first answer.
  for (int round = 0; round < 2; ++round) {
    if (!ReadChallengeValue(value, hash, auth)) break;
    std::string answer, data_hash, error;
    switch (auth.scheme) {
      case auth_scheme::kBasic: answer = BuildBasicAnswer(auth); break;
      case auth_scheme::kDigest:
        answer = BuildDigestAnswer("GET http://h/ HTTP/1.1", auth, "0a4f113b");
        break;
      default: (void)BuildSsoAnswer(auth, "HTTP@h", answer, data_hash, error); break;
    }
  }
  ReadAuthenticationInfoValue(value, auth);
  SetSecurityProvider(nullptr);
  return 0;
}
