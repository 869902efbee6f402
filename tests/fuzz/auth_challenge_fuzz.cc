// Fuzz target: challenges. The input is a challenge header value, optionally followed by a line
// feed and a data hash. It is read as the server's and as the proxy's challenge, and the next
// pass's headers are built from the state, with a token provider that makes no network calls.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/auth_info.h"
#include "transport/auth_ntlm.h"
#include "transport/auth_sso.h"
#include "transport/http_protocol.h"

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

  for (const TzAuthSide side : {TzAuthSide::kServer, TzAuthSide::kProxy}) {
    const bool server = side == TzAuthSide::kServer;
    TzHttpProtocol response, request;
    response.AddPart()->firstLine = server ? "HTTP/1.1 401 No" : "HTTP/1.1 407 No";
    response.ParseStartLine(response.parts[0]->firstLine);
    response.SetHeader(server ? "WWW-AUTHENTICATE" : "PROXY-AUTHENTICATE", value);
    response.SetHeader(server ? "AUTHENTICATION-INFO" : "PROXY-AUTHENTICATION-INFO", value);
    if (!hash.empty()) response.SetHeader("TZ_AUTHENTICATE_DATA_HASH", hash);
    request.AddPart()->firstLine = "GET http://h/ HTTP/1.1";
    TzAuthInfo auth;
    auth.user = "alice";
    auth.password = "alice-pw";
    auth.principal = "HTTP@h";
    // Twice, as a connection meets a second challenge after its first answer.
    for (int round = 0; round < 2 && IsChallenge(response, side); ++round) {
      std::string error;
      if (!AnswerChallenge(response, auth, side, round > 0, error)) break;
      if (!AddAuthHeaders(request, auth, side, error)) break;
    }
    // The same value as the last word of a final answer.
    std::string error;
    (void)VerifyFinalAnswer(response, auth, side, error);
    ParseAuthenticationInfo(response, auth, side);
  }
  // Credential bytes to characters and the user's upper case, as NTLM reads them.
  (void)UpperCaseUtf16(CredentialText(input));
  SetSecurityProvider(nullptr);
  return 0;
}
