// The token loop of NTLM, Negotiate and Kerberos over a scripted security provider, and the
// library's own NTLM through the system provider (no network needed for it).
#include "transport/auth_sso.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "transport/auth_ntlm.h"
#include "transport/auth_params.h"

namespace {

// Records what the token loop asks for and answers from a script.
class ScriptedProvider : public TzSecurityProvider {
 public:
  // Counts InitializeContext calls on one context, so the token number shows whether a context was
  // reused.
  struct Context : TzSecurityContext {
    int steps = 0;
  };
  std::string dnsDomain;
  // The status returned by every AcquireCredentials call.
  uint32_t acquireStatus = sec_status::kOk;
  // The status returned by every InitializeContext call.
  uint32_t initStatus = sec_status::kContinueNeeded;
  // One line per provider call, in order, for tests to compare.
  std::vector<std::string> calls;

  std::string DnsDomainName() override { return dnsDomain; }
  uint32_t AcquireCredentials(std::string_view package, const TzSsoIdentity* identity,
                              std::unique_ptr<TzSecurityCredentials>& credentials) override {
    calls.push_back("acquire " + std::string(package) + " " +
                    (identity ? identity->domain + "\\" + identity->user : "(own)"));
    // Credentials are created only on success, so a failing acquire leaves them null.
    if (acquireStatus == sec_status::kOk) credentials = std::make_unique<TzSecurityCredentials>();
    return acquireStatus;
  }
  uint32_t InitializeContext(TzSecurityCredentials&, std::unique_ptr<TzSecurityContext>& context,
                             const std::string& target, const std::string* input,
                             std::string& output) override {
    // Tells a first call, which creates the context, apart from a continued one.
    const bool started = context != nullptr;
    if (!context) context = std::make_unique<Context>();
    const int step = ++static_cast<Context&>(*context).steps;
    calls.push_back("init " + target + (started ? " continued" : " new") +
                    " input=" + (input ? *input : "(none)"));
    // The token names the step: "token1", then "token2" on the same context.
    output = "token" + std::to_string(step);
    return initStatus;
  }
};

class AuthSso : public ::testing::Test {
 protected:
  // Installed for each test and removed in TearDown, which runs before provider_ is destroyed.
  void SetUp() override { SetSecurityProvider(&provider_); }
  void TearDown() override { SetSecurityProvider(nullptr); }
  ScriptedProvider provider_;
};

TEST_F(AuthSso, TokenLoopAcrossChallenges) {
  TzAuthInfo auth;
  auth.scheme = auth_scheme::kNegotiate;
  provider_.dnsDomain = "TEST.LOCAL";
  // An empty first challenge, with no token and no hash, is accepted.
  ASSERT_TRUE(ReadSsoChallenge("", "", auth));  // bare first challenge
  std::string value, hash, error;
  // The principal's surrounding spaces are trimmed, as the logged calls below show.
  ASSERT_TRUE(BuildSsoAnswer(auth, " HTTP@localhost ", value, hash, error));
  EXPECT_EQ(value, "Negotiate " + Base64Encode("token1"));
  // The hash is Md5Hex of the Base64 token text, not of the raw token.
  EXPECT_EQ(hash, Md5Hex(Base64Encode("token1")));
  EXPECT_EQ(error, "");

  const std::string server_token = Base64Encode("server-says");
  // The token is read together with its matching hash; the next answer passes the decoded bytes to
  // the continued context.
  ASSERT_TRUE(ReadSsoChallenge(server_token, Md5Hex(server_token), auth));
  ASSERT_TRUE(BuildSsoAnswer(auth, "HTTP@localhost", value, hash, error));
  EXPECT_EQ(value, "Negotiate " + Base64Encode("token2"));
  // Only one acquire across both answers: the credentials are kept between legs.
  const std::vector<std::string> expected = {
      "acquire Negotiate (own)",
      "init HTTP@localhost new input=(none)",
      "init HTTP@localhost continued input=server-says",
  };
  EXPECT_EQ(provider_.calls, expected);
  // The domain is filled in from DnsDomainName.
  EXPECT_EQ(auth.domain, "TEST.LOCAL");
  // A bare challenge now means the server refused the last token.
  EXPECT_FALSE(ReadSsoChallenge("", "", auth));
}

TEST_F(AuthSso, ChoosingPackageAndIdentity) {
  struct Case {
    int scheme;
    const char* user;
    const char* dnsDomain;
    int schemeAfter;
    const char* userAfter;
    const char* call;
    const char* headerWord;
  };
  // The user splits at the first '/' into domain and user, and the rest, such as "alice/x", is
  // kept. Negotiate and Kerberos fall back to NTLM only when neither the user nor DnsDomainName
  // gives a domain. An empty user means the provider's own identity, and a user with no domain is
  // passed with an empty domain.
  const Case cases[] = {
      // No domain anywhere: Negotiate has no key distribution centre to ask, NTLM it is.
      {auth_scheme::kNegotiate, "", "", auth_scheme::kNtlm, "", "acquire NTLM (own)", "NTLM "},
      {auth_scheme::kKerberos, "alice", "", auth_scheme::kNtlm, "alice", "acquire NTLM \\alice",
       "NTLM "},
      {auth_scheme::kNegotiate, "TESTDOM/alice", "", auth_scheme::kNegotiate, "alice",
       "acquire Negotiate TESTDOM\\alice", "Negotiate "},
      {auth_scheme::kNtlm, "TESTDOM/alice/x", "REALM", auth_scheme::kNtlm, "alice/x",
       "acquire NTLM TESTDOM\\alice/x", "NTLM "},
      {auth_scheme::kNtlm, "alice", "", auth_scheme::kNtlm, "alice", "acquire NTLM \\alice",
       "NTLM "},
      {auth_scheme::kKerberos, "", "TEST.LOCAL", auth_scheme::kKerberos, "",
       "acquire Kerberos (own)", "Kerberos "},
  };
  for (const Case& c : cases) {
    // Calls are cleared and the auth is fresh for each case, so calls[0] is this case's acquire.
    provider_.calls.clear();
    provider_.dnsDomain = c.dnsDomain;
    TzAuthInfo auth;
    auth.scheme = c.scheme;
    auth.user = c.user;
    auth.password = "secret-pw";
    std::string value, hash, error;
    ASSERT_TRUE(BuildSsoAnswer(auth, "HTTP@h", value, hash, error)) << c.user;
    EXPECT_EQ(auth.scheme, c.schemeAfter) << c.user;
    EXPECT_EQ(auth.user, c.userAfter) << c.user;
    ASSERT_FALSE(provider_.calls.empty());
    EXPECT_EQ(provider_.calls[0], c.call) << c.user;
    // rfind at position 0 is a starts-with check; the header word follows the scheme chosen.
    EXPECT_EQ(value.rfind(c.headerWord, 0), 0u) << value;
  }
}

TEST_F(AuthSso, FailuresNameTheProviderError) {
  struct Case {
    uint32_t acquire;
    uint32_t init;
    const char* error;
  };
  const Case cases[] = {
      {sec_status::kNoCredentials, sec_status::kOk, "Cannot get Credentials for current user"},
      // The realm refused the password when the credentials were fetched.
      {sec_status::kLogonDenied, sec_status::kOk, "SEC_E_LOGON_DENIED"},
      {sec_status::kOk, sec_status::kTargetUnknown, "SEC_E_TARGET_UNKNOWN"},
      {sec_status::kOk, sec_status::kLogonDenied, "SEC_E_LOGON_DENIED"},
      {sec_status::kOk, sec_status::kNoAuthenticatingAuthority,
       "SEC_E_NO_AUTHENTICATING_AUTHORITY"},
      {sec_status::kOk, sec_status::kTimeSkew, "SEC_E_TIME_SKEW"},
      {sec_status::kOk, 0x80091234, "Unknown"},
      {sec_status::kOk, sec_status::kCompleteNeeded, ""},
      {sec_status::kOk, sec_status::kCompleteAndContinue, ""},
  };
  for (const Case& c : cases) {
    provider_.acquireStatus = c.acquire;
    provider_.initStatus = c.init;
    provider_.dnsDomain = "D";
    TzAuthInfo auth;
    auth.scheme = auth_scheme::kNegotiate;
    auth.user = "D/alice";
    auth.password = "secret-pw";
    std::string value, hash, error;
    // The call succeeds exactly when the expected error is empty. kNoCredentials gets a fixed
    // sentence, other codes get their names, and kCompleteNeeded and kCompleteAndContinue both
    // count as success.
    EXPECT_EQ(BuildSsoAnswer(auth, "HTTP@h", value, hash, error), *c.error == '\0') << c.error;
    EXPECT_EQ(error, c.error);
    // No error text may contain the password.
    EXPECT_EQ(error.find("secret-pw"), std::string::npos);
  }
}

TEST_F(AuthSso, ChallengeTokensAreChecked) {
  const std::string token = Base64Encode("abc");
  struct Case {
    const char* what;
    std::string rest;
    std::string hash;
    bool ok;
  };
  // The hash is optional, but one that does not match the token is refused. Invalid Base64,
  // including 100 KiB of '!', is refused, and a bare challenge on a fresh auth is accepted.
  const Case cases[] = {
      {"token", token, "", true},
      {"token with its hash", token, Md5Hex(token), true},
      {"hash of another token", token, Md5Hex("x"), false},
      {"not base64", "%%%%", "", false},
      {"bare", "", "", true},
      {"huge garbage", std::string(100 * 1024, '!'), "", false},
  };
  for (const Case& c : cases) {
    TzAuthInfo auth;
    auth.scheme = auth_scheme::kNtlm;
    EXPECT_EQ(ReadSsoChallenge(c.rest, c.hash, auth), c.ok) << c.what;
  }
}

TEST_F(AuthSso, ResetReleasesTheState) {
  TzAuthInfo auth;
  auth.scheme = auth_scheme::kNtlm;
  auth.user = "alice";
  auth.password = "pw";
  std::string value, hash, error;
  ASSERT_TRUE(BuildSsoAnswer(auth, "HTTP@h", value, hash, error));
  // SsoInfoOf returns a reference to the state held inside auth.
  TzSsoInfo& sso = SsoInfoOf(auth);
  EXPECT_FALSE(sso.needCredentials);
  EXPECT_TRUE(sso.contextStarted);
  EXPECT_TRUE(sso.credentialsValid && sso.contextValid);
  // Reset drops the credentials, both handles and the stored password, and sets needCredentials
  // for the next answer.
  sso.Reset();
  EXPECT_TRUE(sso.needCredentials);
  EXPECT_FALSE(sso.contextStarted || sso.credentialsValid || sso.contextValid);
  EXPECT_EQ(sso.credentials, nullptr);
  EXPECT_EQ(sso.identity.password, "");
  // Resetting auth drops its scheme state altogether.
  auth.Reset();
  EXPECT_EQ(auth.schemeState, nullptr);
}

// The system provider's own NTLMv2: Negotiate message, then the answer to a Challenge, then no
// further token on the same context.
TEST(AuthSsoSystem, OwnNtlmThreeLegs) {
  // No provider is installed here, so the system provider runs its own NTLM.
  TzAuthInfo auth;
  auth.scheme = auth_scheme::kNtlm;
  auth.user = "TESTDOM/alice";
  auth.password = "alice-pw";
  std::string value, hash, error;
  ASSERT_TRUE(BuildSsoAnswer(auth, "HTTP@localhost", value, hash, error)) << error;
  std::string type1;
  // substr(5) skips the "NTLM " header word.
  ASSERT_TRUE(Base64Decode(value.substr(5), type1));
  EXPECT_EQ(type1, BuildNtlmNegotiate());

  // A 48-byte Challenge built by hand in the layout of Challenge() above: the header, eight
  // challenge bytes, then 16 zero bytes, so the target info buffer is empty.
  std::string challenge("NTLMSSP\0\2\0\0\0\0\0\0\0\x30\0\0\0\x01\x82\x08\x00", 24);
  challenge += std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + std::string(16, '\0');
  ASSERT_TRUE(ReadSsoChallenge(Base64Encode(challenge), "", auth));
  ASSERT_TRUE(BuildSsoAnswer(auth, "HTTP@localhost", value, hash, error)) << error;
  std::string type3;
  ASSERT_TRUE(Base64Decode(value.substr(5), type3));
  EXPECT_EQ(type3.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
  // The password's UTF-16LE bytes must not appear in the Authenticate message.
  EXPECT_EQ(type3.find(Utf16LeBytes("alice-pw")), std::string::npos);

  // The server answers with a Challenge again: the context is used up.
  ASSERT_TRUE(ReadSsoChallenge(Base64Encode(challenge), "", auth));
  // A third answer on the same context is refused as SEC_E_INVALID_TOKEN.
  EXPECT_FALSE(BuildSsoAnswer(auth, "HTTP@localhost", value, hash, error));
  EXPECT_EQ(error, "SEC_E_INVALID_TOKEN");

  // A damaged Challenge is refused the same way.
  TzAuthInfo fresh;
  fresh.scheme = auth_scheme::kNtlm;
  fresh.user = "alice";
  fresh.password = "pw";
  ASSERT_TRUE(BuildSsoAnswer(fresh, "HTTP@localhost", value, hash, error));
  // ReadSsoChallenge accepts the 20-byte truncated Challenge; the damage is only caught when the
  // answer is built.
  ASSERT_TRUE(ReadSsoChallenge(Base64Encode(challenge.substr(0, 20)), "", fresh));
  EXPECT_FALSE(BuildSsoAnswer(fresh, "HTTP@localhost", value, hash, error));
  EXPECT_EQ(error, "SEC_E_INVALID_TOKEN");
}

}  // namespace

namespace {

// A context that needs the server's proof: the first step continues, and only the token
// "proof" completes it.
class MutualProvider : public TzSecurityProvider {
 public:
  // Every call to InitializeContext records its target and reports the scripted status.
  std::string DnsDomainName() override { return "TEST.LOCAL"; }
  uint32_t AcquireCredentials(std::string_view, const TzSsoIdentity*,
                              std::unique_ptr<TzSecurityCredentials>& credentials) override {
    credentials = std::make_unique<TzSecurityCredentials>();
    return sec_status::kOk;
  }
  uint32_t InitializeContext(TzSecurityCredentials&, std::unique_ptr<TzSecurityContext>& context,
                             const std::string& target, const std::string* input,
                             std::string& output) override {
    targets.push_back(target);
    // The first call creates the context and returns firstStatus. Later calls complete only on
    // "proof", continue on "more", and refuse everything else, including no input.
    if (!context) {
      context = std::make_unique<TzSecurityContext>();
      output = "first";
      return firstStatus;
    }
    if (input != nullptr && *input == "proof") return sec_status::kOk;
    if (input != nullptr && *input == "more") return sec_status::kContinueNeeded;
    return sec_status::kInvalidToken;
  }
  // The status of the client's first token; kOk models a context that needs nothing back from the
  // server.
  uint32_t firstStatus = sec_status::kContinueNeeded;
  std::vector<std::string> targets;
};

TEST(AuthSsoMutual, FinalTokenMustCompleteTheContext) {
  const std::string proof = Base64Encode("proof");
  struct Case {
    const char* what;
    uint32_t firstStatus;  // of the token the client sent
    std::string rest;      // of the final answer's challenge header
    std::string hash;      // its Tz_authenticate_data_hash
    bool ok;
    const char* error;
  };
  // When the first token still needed a reply, the final token must complete the context: "more",
  // invalid Base64 and a wrong hash all fail with the same message. An absent token is accepted,
  // and after a complete context any token is ignored.
  const Case cases[] = {
      {"proof", sec_status::kContinueNeeded, proof, "", true, ""},
      {"proof with its hash", sec_status::kContinueNeeded, proof, Md5Hex(proof), true, ""},
      {"no final token", sec_status::kContinueNeeded, "", "", true, ""},
      {"bogus token", sec_status::kContinueNeeded, Base64Encode("forged"), "", false,
       "the server's final Negotiate token does not prove its identity: SEC_E_INVALID_TOKEN"},
      {"token that wants more", sec_status::kContinueNeeded, Base64Encode("more"), "", false,
       "the server's final Negotiate token does not prove its identity: SEC_E_INVALID_TOKEN"},
      {"not base64", sec_status::kContinueNeeded, "%%%%", "", false,
       "the server's final Negotiate token does not prove its identity: SEC_E_INVALID_TOKEN"},
      {"proof with a wrong hash", sec_status::kContinueNeeded, proof, Md5Hex("x"), false,
       "the server's final Negotiate token does not prove its identity: SEC_E_INVALID_TOKEN"},
      // Nothing was asked of the server (NTLM ends with the client's token).
      {"complete context", sec_status::kOk, Base64Encode("forged"), "", true, ""},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh provider, installed for that case and removed at its end.
    MutualProvider provider;
    provider.firstStatus = c.firstStatus;
    SetSecurityProvider(&provider);
    TzAuthInfo auth;
    auth.scheme = auth_scheme::kNegotiate;
    auth.principal = "HTTP@localhost";
    std::string value, hash, error;
    ASSERT_TRUE(BuildSsoAnswer(auth, auth.principal, value, hash, error)) << c.what;
    EXPECT_EQ(ReadSsoFinalToken(c.rest, c.hash, auth, error), c.ok) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    // Every InitializeContext call must receive the principal unchanged.
    for (const std::string& target : provider.targets) EXPECT_EQ(target, "HTTP@localhost");
    SetSecurityProvider(nullptr);
  }
}

}  // namespace
