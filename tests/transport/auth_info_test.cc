// The four calls the exchange makes into authentication, on real messages: the headers of a
// pass for each scheme and side, the 401/407 test, challenges and authentication info.
#include "transport/auth_info.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "transport/auth_params.h"
#include "transport/auth_sso.h"
#include "transport/http_protocol.h"

namespace {

// The start line is parsed, so IsChallenge can see the status code. An empty value adds no header
// at all, and a non-empty hash is sent as the data-hash header.
void Answer(TzHttpProtocol& response, const std::string& status, const std::string& header,
            const std::string& value, const std::string& hash = "") {
  response.Reset();
  response.AddPart()->firstLine = status;
  response.ParseStartLine(status);
  if (!value.empty()) response.SetHeader(header, value);
  if (!hash.empty()) response.SetHeader("TZ_AUTHENTICATE_DATA_HASH", hash);
}

// The request gets only a start line. Each test adds nothing else before calling AddAuthHeaders.
void Request(TzHttpProtocol& request, const std::string& firstLine) {
  request.Reset();
  request.AddPart()->firstLine = firstLine;
}

// Scripted tokens, so the token schemes run without a key distribution centre.
class EchoProvider : public TzSecurityProvider {
 public:
  std::string DnsDomainName() override { return "TEST.LOCAL"; }
  uint32_t AcquireCredentials(std::string_view, const TzSsoIdentity*,
                              std::unique_ptr<TzSecurityCredentials>& credentials) override {
    credentials = std::make_unique<TzSecurityCredentials>();
    return sec_status::kOk;
  }
  uint32_t InitializeContext(TzSecurityCredentials&, std::unique_ptr<TzSecurityContext>& context,
                             const std::string& target, const std::string* input,
                             std::string& output) override {
    if (!context) context = std::make_unique<TzSecurityContext>();
    lastTarget = target;
    output = input ? "re:" + *input : "hello";
    return sec_status::kContinueNeeded;
  }
  std::string lastTarget;
};

// Only a 401 challenges the server side and only a 407 the proxy side. A 200, including one that
// answers a tunnel request, challenges neither side.
TEST(AuthInfo, IsChallengeBySide) {
  TzHttpProtocol response;
  const std::tuple<const char*, bool, bool> cases[] = {
      {"HTTP/1.1 401 Unauthorized", true, false},
      {"HTTP/1.1 407 Proxy Authentication Required", false, true},
      {"HTTP/1.1 200 OK", false, false},
      {"HTTP/1.0 200 Connection Established", false, false},
  };
  for (const auto& [status, server, proxy] : cases) {
    Answer(response, status, "", "");
    EXPECT_EQ(IsChallenge(response, TzAuthSide::kServer), server) << status;
    EXPECT_EQ(IsChallenge(response, TzAuthSide::kProxy), proxy) << status;
  }
}

// With no scheme chosen, a pass still sets the standard headers and no Authorization header. The
// error is cleared from "old" to empty.
TEST(AuthInfo, StandardHeadersOnEveryPass) {
  TzHttpProtocol request;
  Request(request, "POST /TZS?Tamzo HTTP/1.1");
  TzAuthInfo auth;
  std::string error = "old";
  ASSERT_TRUE(AddAuthHeaders(request, auth, TzAuthSide::kServer, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(request.GetHeader("User-Agent"), "Tamzo");
  EXPECT_EQ(request.GetHeader("Connection"), "Keep-Alive");
  EXPECT_EQ(request.GetHeader("Proxy-Connection"), "Keep-Alive");
  EXPECT_FALSE(request.HasHeader("Authorization"));
}

TEST(AuthInfo, ProxyDigestChallengeAndAnswers) {
  TzHttpProtocol response, request;
  TzAuthInfo auth;
  auth.user = "alice";
  auth.password = "alice-pw";
  Answer(response, "HTTP/1.1 407 Proxy Authentication Required", "PROXY-AUTHENTICATE",
         "Digest realm=\"proxy-realm\", nonce=\"abc123\", qop=\"auth,auth-int\", stale=false");
  ASSERT_TRUE(ParseChallenge(response, auth, TzAuthSide::kProxy));
  EXPECT_EQ(auth.scheme, auth_scheme::kDigest);
  // Out of the offered "auth,auth-int", only "auth" is taken.
  EXPECT_EQ(auth.qop, "auth");

  Request(request, "GET http://127.0.0.1:18080/index.txt HTTP/1.1");
  std::string error;
  ASSERT_TRUE(AddAuthHeaders(request, auth, TzAuthSide::kProxy, error));
  const std::string first = request.GetHeader("Proxy-Authorization");
  // Calling rfind with position 0 checks for a prefix. For the proxy, the uri is the full absolute
  // URL from the request line.
  EXPECT_EQ(first.rfind("Digest username=\"alice\", realm=\"proxy-realm\", nonce=\"abc123\", "
                        "uri=\"http://127.0.0.1:18080/index.txt\", cnonce=\"",
                        0),
            0u)
      << first;
  EXPECT_NE(first.find(" nc=00000001, qop=\"auth\", response=\""), std::string::npos);
  EXPECT_FALSE(request.HasHeader("Authorization"));
  EXPECT_FALSE(request.HasHeader("Tz_authenticate_data_hash"));

  // The next exchange of the connection is challenged again: nc 2 and a new client nonce.
  const std::string first_cnonce = auth.cnonce;
  Answer(response, "HTTP/1.1 407 Proxy Authentication Required", "PROXY-AUTHENTICATE",
         "Digest realm=\"proxy-realm\", nonce=\"abc123\", qop=\"auth\"");
  ASSERT_TRUE(ParseChallenge(response, auth, TzAuthSide::kProxy));
  ASSERT_TRUE(AddAuthHeaders(request, auth, TzAuthSide::kProxy, error));
  const std::string second = request.GetHeader("Proxy-Authorization");
  EXPECT_NE(second.find(" nc=00000002, "), std::string::npos) << second;
  EXPECT_EQ(second.find("cnonce=\"" + first_cnonce + "\""), std::string::npos) << second;

  // A next nonce is read only while the side is Digest.
  Answer(response, "HTTP/1.1 200 OK", "PROXY-AUTHENTICATION-INFO", "nextnonce=\"n2\"");
  ParseAuthenticationInfo(response, auth, TzAuthSide::kProxy);
  // The nextnonce replaces the nonce and starts its count again at 1.
  EXPECT_EQ(auth.nonce, "n2");
  EXPECT_EQ(auth.nonceCount, 1u);
}

TEST(AuthInfo, ServerBasicAndUnknownSchemes) {
  TzHttpProtocol response, request;
  TzAuthInfo auth;
  auth.user = "alice";
  auth.password = "alice-pw";
  // The scheme is written in lower case here and is still answered as Basic, with base64 of
  // "user:password".
  Answer(response, "HTTP/1.1 401 Unauthorized", "WWW-AUTHENTICATE", "basic realm=\"r\"");
  ASSERT_TRUE(ParseChallenge(response, auth, TzAuthSide::kServer));
  Request(request, "POST /TZS?Tamzo HTTP/1.1");
  std::string error;
  ASSERT_TRUE(AddAuthHeaders(request, auth, TzAuthSide::kServer, error));
  EXPECT_EQ(request.GetHeader("Authorization"), "Basic " + Base64Encode("alice:alice-pw"));

  // Schemes the library does not answer are refused rather than met with a password.
  for (const char* value : {"Bearer realm=\"r\"", "BasicX realm=r", "", "   "}) {
    TzAuthInfo other;
    Answer(response, "HTTP/1.1 401 Unauthorized", "WWW-AUTHENTICATE", value);
    EXPECT_FALSE(ParseChallenge(response, other, TzAuthSide::kServer)) << value;
  }
}

TEST(AuthInfo, TokenSchemesNameTheirTargetAndHashTheToken) {
  EchoProvider provider;
  SetSecurityProvider(&provider);
  TzHttpProtocol response, request;
  // The same steps run on both sides. Only the header names differ, plus the data-hash header,
  // which the server side alone sends.
  for (const TzAuthSide side : {TzAuthSide::kServer, TzAuthSide::kProxy}) {
    const bool server = side == TzAuthSide::kServer;
    const std::string header = server ? "WWW-AUTHENTICATE" : "PROXY-AUTHENTICATE";
    // The proxy status line is cut short, but the 407 code is what decides the side.
    const std::string status = server ? "HTTP/1.1 401 Unauthorized" : "HTTP/1.1 407 Proxy";
    TzAuthInfo auth;
    auth.principal = server ? "HTTP@server.test" : "HTTP@proxy.test";
    Answer(response, status, header, "Negotiate");
    ASSERT_TRUE(ParseChallenge(response, auth, side));
    Request(request, "POST /TZS?Tamzo HTTP/1.1");
    std::string error;
    ASSERT_TRUE(AddAuthHeaders(request, auth, side, error)) << error;
    const std::string value = request.GetHeader(server ? "Authorization" : "Proxy-Authorization");
    EXPECT_EQ(value, "Negotiate " + Base64Encode("hello"));
    EXPECT_EQ(provider.lastTarget, auth.principal);
    // The data hash is the MD5 hex of the base64 token as sent. The proxy request carries none.
    EXPECT_EQ(request.GetHeader("Tz_authenticate_data_hash"),
              server ? Md5Hex(Base64Encode("hello")) : "");

    // The server's token, with a matching and then a wrong data hash.
    const std::string token = Base64Encode("server");
    // A hash matching the server's token lets the token through, so the next call answers
    // "re:server". A hash of other text makes ParseChallenge refuse.
    Answer(response, status, header, "Negotiate " + token, Md5Hex(token));
    ASSERT_TRUE(ParseChallenge(response, auth, side));
    ASSERT_TRUE(AddAuthHeaders(request, auth, side, error));
    EXPECT_EQ(request.GetHeader(server ? "Authorization" : "Proxy-Authorization"),
              "Negotiate " + Base64Encode("re:server"));
    Answer(response, status, header, "Negotiate " + token, Md5Hex("another"));
    EXPECT_FALSE(ParseChallenge(response, auth, side));
    // A bare challenge after the answer: refused.
    Answer(response, status, header, "Negotiate");
    EXPECT_FALSE(ParseChallenge(response, auth, side));
  }
  // The provider is a local of this test, so it is unset before the test returns.
  SetSecurityProvider(nullptr);
}

// Servers that want a token on every request challenge each exchange again: a bare challenge
// that opens an exchange starts a new context, one within an exchange is a refusal.
TEST(AuthInfo, EachExchangeMayStartANewTokenRound) {
  EchoProvider provider;
  SetSecurityProvider(&provider);
  TzHttpProtocol response, request;
  TzAuthInfo auth;
  auth.principal = "HTTP@server.test";
  std::string error;
  // Each exchange opens with a bare challenge and is answered with a new "hello". Resetting the
  // scheme between rounds is what lets the second bare challenge start a new context.
  for (int exchange = 0; exchange < 2; ++exchange) {
    Answer(response, "HTTP/1.1 401 Unauthorized", "WWW-AUTHENTICATE", "Negotiate");
    ASSERT_TRUE(ParseChallenge(response, auth, TzAuthSide::kServer)) << exchange;
    Request(request, "POST /TZS?Tamzo HTTP/1.1");
    ASSERT_TRUE(AddAuthHeaders(request, auth, TzAuthSide::kServer, error));
    EXPECT_EQ(request.GetHeader("Authorization"), "Negotiate " + Base64Encode("hello"));
    auth.scheme = auth_scheme::kNone;  // the exchange ends with a final answer
  }
  // Without the reset, a bare challenge that comes after an answer is taken as a refusal.
  Answer(response, "HTTP/1.1 401 Unauthorized", "WWW-AUTHENTICATE", "Negotiate");
  ASSERT_TRUE(ParseChallenge(response, auth, TzAuthSide::kServer));
  ASSERT_TRUE(AddAuthHeaders(request, auth, TzAuthSide::kServer, error));
  EXPECT_FALSE(ParseChallenge(response, auth, TzAuthSide::kServer));
  SetSecurityProvider(nullptr);
}

}  // namespace
