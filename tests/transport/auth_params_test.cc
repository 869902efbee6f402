// Challenge words and parameters, Base64, failure names, and the Basic scheme.
#include "transport/auth_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/auth_basic.h"
#include "transport/auth_info.h"

namespace {

// The scheme word is upper-cased, and spaces around it and around the rest are trimmed. Only an
// exact word names a scheme, so "BASICX" and an empty word give kNone.
TEST(AuthParams, SchemeWordOfAChallenge) {
  struct Case {
    const char* value;
    const char* word;
    const char* rest;
    int scheme;
  };
  const Case cases[] = {
      {"Basic realm=\"x\"", "BASIC", "realm=\"x\"", auth_scheme::kBasic},
      {"  digest nonce=1  ", "DIGEST", "nonce=1", auth_scheme::kDigest},
      {"NTLM", "NTLM", "", auth_scheme::kNtlm},
      {"Negotiate YWJj", "NEGOTIATE", "YWJj", auth_scheme::kNegotiate},
      {"Kerberos", "KERBEROS", "", auth_scheme::kKerberos},
      {"", "", "", auth_scheme::kNone},
      {"Bearer realm=x", "BEARER", "realm=x", auth_scheme::kNone},
      {"BasicX realm=x", "BASICX", "realm=x", auth_scheme::kNone},
  };
  for (const Case& c : cases) {
    std::string word, rest;
    // The rest starts after the first space that follows the word.
    SplitChallenge(c.value, word, rest);
    EXPECT_EQ(word, c.word) << c.value;
    EXPECT_EQ(rest, c.rest) << c.value;
    EXPECT_EQ(AuthSchemeOfWord(word), c.scheme) << c.value;
  }
}

// Names are upper-cased and trimmed, and the map is ordered by name. A later duplicate wins, empty
// items and items with no name are dropped, and a name with no '=' gets an empty value. An
// unbalanced quote runs to the end of the text, and quote characters inside a name are kept
// literally.
TEST(AuthParams, NameValueItems) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> expected;  // the whole map, in name order
  };
  const Case cases[] = {
      {"realm=\"proxy-realm\", nonce=\"abc\", qop=\"auth\", stale=false",
       {{"NONCE", "abc"}, {"QOP", "auth"}, {"REALM", "proxy-realm"}, {"STALE", "false"}}},
      // A comma inside quotes belongs to the value.
      {"qop=\"auth,auth-int\", realm=\"a,b\"", {{"QOP", "auth,auth-int"}, {"REALM", "a,b"}}},
      {" Realm = x ,, =y, flag", {{"FLAG", ""}, {"REALM", "x"}}},
      {"a=1,a=2", {{"A", "2"}}},
      {"realm=\"unbalanced, nonce=1", {{"REALM", "unbalanced, nonce=1"}}},
      // A quoted pair stands for its second character.
      {"realm=\"a\\\"b\", x=1", {{"REALM", "a\"b"}, {"X", "1"}}},
      {"", {}},
      {"\"\"\"", {{"\"\"\"", ""}}},
  };
  for (const Case& c : cases) {
    const AuthParams params = ParseAuthParams(c.text);
    // AuthParams iterates in name order, so the whole map can be compared as a vector.
    const std::vector<std::pair<std::string, std::string>> got(params.begin(), params.end());
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(AuthParams, LongValuesAreKeptWhole) {
  const std::string big(100 * 1024, 'n');
  const AuthParams params = ParseAuthParams("nonce=\"" + big + "\", realm=r");
  // A 100 KiB value comes back whole.
  EXPECT_EQ(AuthParam(params, "NONCE"), big);
  EXPECT_EQ(AuthParam(params, "REALM"), "r");
  // A missing name gives "", the same as a present but empty value.
  EXPECT_EQ(AuthParam(params, "OPAQUE"), "");
}

TEST(AuthParams, Base64BothWays) {
  const std::pair<std::string, std::string> good[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\0\xff", 2), "AP8="},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
  };
  // Each pair must round-trip in both directions, with the standard '=' padding.
  for (const auto& [bytes, text] : good) {
    EXPECT_EQ(Base64Encode(bytes), text);
    std::string decoded;
    ASSERT_TRUE(Base64Decode(text, decoded)) << text;
    EXPECT_EQ(decoded, bytes) << text;
  }
  // Refused: the wrong amount of padding, padding in the middle, a character outside the alphabet,
  // a space or a newline.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!", "Zm 9v", "=Zm9", "Zm9v\n"}) {
    std::string decoded = "left over";
    EXPECT_FALSE(Base64Decode(bad, decoded)) << bad;
    // On failure the output is emptied, even though it held text before the call.
    EXPECT_EQ(decoded, "") << bad;
  }
}

TEST(AuthParams, FailureNames) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x80090300, "SEC_E_INSUFFICIENT_MEMORY"},
      {0x80090301, "SEC_E_INVALID_HANDLE"},
      {0x80090302, "SEC_E_UNSUPPORTED_FUNCTION"},
      {0x80090303, "SEC_E_TARGET_UNKNOWN"},
      {0x80090304, "SEC_E_INTERNAL_ERROR"},
      {0x80090308, "SEC_E_INVALID_TOKEN"},
      {0x8009030C, "SEC_E_LOGON_DENIED"},
      {0x8009030E, "SEC_E_NO_CREDENTIALS"},
      {0x80090311, "SEC_E_NO_AUTHENTICATING_AUTHORITY"},
      {0x80090322, "SEC_E_WRONG_PRINCIPAL"},
      {0x80090324, "SEC_E_TIME_SKEW"},
      {0x80090305, "Unknown"},
      {0, "Unknown"},
  };
  // Only the listed codes have names; a code between two of them (0x80090305) and zero both give
  // "Unknown".
  for (const auto& [code, name] : cases) EXPECT_STREQ(SecurityErrorName(code), name) << code;
}

TEST(AuthBasic, ChallengeAndAnswer) {
  TzAuthInfo auth;
  // Digest leftovers are planted here to check that reading a Basic challenge clears them.
  auth.nonce = "left from digest";
  auth.qop = "auth";
  auth.nonceCount = 7;
  // Takes the realm and resets the Digest state: nonce and qop are emptied, nonceCount goes back
  // to 1, and algorithm becomes MD5.
  ReadBasicChallenge(ParseAuthParams("realm=\"proxy-realm\""), auth);
  EXPECT_EQ(auth.realm, "proxy-realm");
  EXPECT_EQ(auth.nonce, "");
  EXPECT_EQ(auth.qop, "");
  EXPECT_EQ(auth.nonceCount, 1u);
  EXPECT_EQ(auth.algorithm, "MD5");

  // The answer is "Basic " followed by the Base64 of user:password, so an empty password still
  // leaves the colon, as "alice:" gives "YWxpY2U6". An empty user gives an empty answer.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"Aladdin", "open sesame"}, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {{"alice", ""}, "Basic YWxpY2U6"},
      {{"", "secret"}, ""},  // no user: no header
  };
  // The same auth is reused for every case; only user and password change.
  for (const auto& [credentials, expected] : cases) {
    auth.user = credentials.first;
    auth.password = credentials.second;
    EXPECT_EQ(BuildBasicAnswer(auth), expected);
  }
}

}  // namespace
