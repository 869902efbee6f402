// Challenge values of every scheme into a side's state, and the failures a challenge can cause.
#include "transport/auth_challenge.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "transport/auth_params.h"
#include "transport/auth_sso.h"

namespace {

TEST(AuthChallenge, SchemeAndResult) {
  const std::string token = Base64Encode("server token");
  struct Case {
    std::string value;
    std::string hash;
    bool ok;
    int scheme;
  };
  // The scheme word matches in any letter case (DIGEST). For Negotiate the second argument must
  // equal the hash of the token: Md5Hex of the token passes, while any other hash fails but the
  // scheme is still set. A Kerberos token that is not base64 fails too and keeps its scheme.
  // Bearer and an empty value leave kNone.
  const Case cases[] = {
      {"Basic realm=\"r\"", "", true, auth_scheme::kBasic},
      {"DIGEST realm=r, nonce=n", "", true, auth_scheme::kDigest},
      {"NTLM", "", true, auth_scheme::kNtlm},
      {"Negotiate " + token, Md5Hex(token), true, auth_scheme::kNegotiate},
      {"Negotiate " + token, Md5Hex("something else"), false, auth_scheme::kNegotiate},
      {"Kerberos !!!", "", false, auth_scheme::kKerberos},
      {"Bearer realm=r", "", false, auth_scheme::kNone},
      {"", "", false, auth_scheme::kNone},
  };
  for (const Case& c : cases) {
    TzAuthInfo auth;
    EXPECT_EQ(ReadChallengeValue(c.value, c.hash, auth), c.ok) << c.value;
    EXPECT_EQ(auth.scheme, c.scheme) << c.value;
  }
}

TEST(AuthChallenge, BareTokenChallengeAfterCredentialsIsARefusal) {
  TzAuthInfo auth;
  ASSERT_TRUE(ReadChallengeValue("Negotiate", "", auth));
  // Once needCredentials is false, a bare Negotiate, or NTLM with only trailing blanks, carries no
  // token and is read as a refusal.
  SsoInfoOf(auth).needCredentials = false;  // as after the first answer
  EXPECT_FALSE(ReadChallengeValue("Negotiate", "", auth));
  EXPECT_FALSE(ReadChallengeValue("NTLM   ", "", auth));
}

TEST(AuthChallenge, AuthenticationInfoOnlyForDigest) {
  TzAuthInfo auth;
  ASSERT_TRUE(ReadChallengeValue("Digest realm=r, nonce=n, qop=auth", "", auth));
  ReadAuthenticationInfoValue("  nextnonce=\"n2\"  ", auth);
  EXPECT_EQ(auth.nonce, "n2");
  // After the scheme is no longer Digest, nextnonce is ignored and the nonce stays "n2".
  auth.scheme = auth_scheme::kNone;
  ReadAuthenticationInfoValue("nextnonce=\"n3\"", auth);
  EXPECT_EQ(auth.nonce, "n2");
}

}  // namespace
