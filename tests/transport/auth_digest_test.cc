// Digest: what a challenge leaves in the state, and the exact answer built from it. The
// expected digests were computed with an independent MD5 (RFC 2617's own example among them).
#include "transport/auth_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void Challenge(TzAuthInfo& auth, const char* params, const char* user = "alice",
               const char* password = "alice-pw") {
  auth.scheme = auth_scheme::kDigest;
  auth.user = user;
  auth.password = password;
  ReadDigestChallenge(ParseAuthParams(params), auth);
}

TEST(AuthDigest, ChallengeIntoState) {
  struct Case {
    const char* params;
    const char* algorithm;
    const char* qop;
    bool stale;
  };
  const Case cases[] = {
      {"realm=\"r\", nonce=\"n\"", "MD5", "", false},
      {"realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"", "MD5", "auth", false},
      {"realm=\"r\", nonce=\"n\", qop=\"auth-int\"", "MD5", "auth", false},
      {"nonce=\"n\", opaque=\"o\", qop=\"auth\", algorithm=\"md5-sess\", realm=\"r\"", "MD5-SESS",
       "auth", false},
      {"realm=r, nonce=n, algorithm=MD5, stale=TRUE", "MD5", "", true},
      {"realm=r, nonce=n, stale=false", "MD5", "", false},
  };
  for (const Case& c : cases) {
    TzAuthInfo auth;
    auth.nonceCount = 5;
    auth.cnonce = "old";
    ReadDigestChallenge(ParseAuthParams(c.params), auth);
    EXPECT_EQ(auth.realm, "r") << c.params;
    EXPECT_EQ(auth.nonce, "n") << c.params;
    EXPECT_EQ(auth.algorithm, c.algorithm) << c.params;
    EXPECT_EQ(auth.qop, c.qop) << c.params;
    EXPECT_EQ(auth.stale, c.stale) << c.params;
    EXPECT_EQ(auth.nonceCount, c.stale ? 1u : 5u) << c.params;
    EXPECT_EQ(auth.cnonce, "") << c.params;
  }
}

TEST(AuthDigest, AnswersInPieceOrder) {
  struct Case {
    const char* challenge;
    const char* user;
    const char* password;
    const char* firstLine;
    const char* expected;
  };
  const Case cases[] = {
      // RFC 2617's example.
      {"realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
       "Mufasa", "Circle Of Life", "GET /dir/index.html HTTP/1.1",
       "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
       "cnonce=\"0a4f113b\", nc=00000001, qop=\"auth\", "
       "response=\"6629fae49393a05397450978507c4ef1\", "
       "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", algorithm=\"MD5\""},
      // Without qop: no cnonce, nc or qop, and the digest over HA1, nonce and HA2 only.
      {"realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"", "Mufasa",
       "Circle Of Life", "GET /dir/index.html HTTP/1.1",
       "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
       "response=\"670fd8c2df070c60b045671b8b24ff02\", algorithm=\"MD5\""},
      // MD5-sess through a proxy: the uri is the absolute URI of the request line.
      {"nonce=\"abc123\", qop=\"auth\", algorithm=\"md5-sess\", realm=\"proxy-realm\"", "alice",
       "alice-pw", "GET http://127.0.0.1:18080/index.txt HTTP/1.1",
       "Digest username=\"alice\", realm=\"proxy-realm\", nonce=\"abc123\", "
       "uri=\"http://127.0.0.1:18080/index.txt\", cnonce=\"0a4f113b\", nc=00000001, "
       "qop=\"auth\", response=\"2df4a8e35947c55bae674ebac2321270\", algorithm=\"MD5-SESS\""},
      // A CONNECT names host:port.
      {"realm=\"proxy-realm\", nonce=\"abc123\", qop=\"auth\"", "alice", "alice-pw",
       "CONNECT srv:1082 HTTP/1.1",
       "Digest username=\"alice\", realm=\"proxy-realm\", nonce=\"abc123\", uri=\"srv:1082\", "
       "cnonce=\"0a4f113b\", nc=00000001, qop=\"auth\", "
       "response=\"c7d8c8975e96378951bf309234b2f787\", algorithm=\"MD5\""},
  };
  for (const Case& c : cases) {
    TzAuthInfo auth;
    Challenge(auth, c.challenge, c.user, c.password);
    EXPECT_EQ(BuildDigestAnswer(c.firstLine, auth, "0a4f113b"), c.expected) << c.challenge;
  }
}

TEST(AuthDigest, NonceCountAndClientNonceAcrossChallenges) {
  TzAuthInfo auth;
  Challenge(auth, "realm=\"proxy-realm\", nonce=\"abc123\", qop=\"auth\"");
  const std::string first = BuildDigestAnswer("CONNECT srv:1082 HTTP/1.1", auth, "0a4f113b");
  EXPECT_NE(first.find(" nc=00000001, "), std::string::npos);
  EXPECT_EQ(auth.nonceCount, 2u);
  // The proxy challenges again on a later exchange: the count goes on, the client nonce is new.
  ReadDigestChallenge(ParseAuthParams("realm=\"proxy-realm\", nonce=\"abc123\", qop=\"auth\""),
                      auth);
  const std::string second = BuildDigestAnswer("CONNECT srv:1082 HTTP/1.1", auth, "deadbeef");
  EXPECT_NE(second.find("cnonce=\"deadbeef\", nc=00000002, "), std::string::npos) << second;
  EXPECT_NE(second.find("response=\"e5b8536886ef18436d718da472955718\""), std::string::npos);
  // A stale nonce starts counting again.
  ReadDigestChallenge(ParseAuthParams("realm=r, nonce=fresh, qop=auth, stale=true"), auth);
  EXPECT_NE(BuildDigestAnswer("GET / HTTP/1.1", auth, "0a4f113b").find(" nc=00000001, "),
            std::string::npos);
  // Without qop the count is left alone.
  TzAuthInfo plain;
  Challenge(plain, "realm=r, nonce=n");
  (void)BuildDigestAnswer("GET / HTTP/1.1", plain, "0a4f113b");
  EXPECT_EQ(plain.nonceCount, 1u);
}

TEST(AuthDigest, NoHeaderWithoutUserOrNonce) {
  TzAuthInfo no_user;
  Challenge(no_user, "realm=r, nonce=n", "");
  EXPECT_EQ(BuildDigestAnswer("GET / HTTP/1.1", no_user, "0a4f113b"), "");
  TzAuthInfo no_nonce;
  Challenge(no_nonce, "realm=r");
  EXPECT_EQ(BuildDigestAnswer("GET / HTTP/1.1", no_nonce, "0a4f113b"), "");
}

TEST(AuthDigest, LineBreaksNeverReachTheHeader) {
  TzAuthInfo auth;
  Challenge(auth, "realm=r, nonce=n", "eve\r\nX-Injected: 1");
  const std::string value = BuildDigestAnswer("GET / HTTP/1.1", auth, "0a4f113b");
  EXPECT_EQ(value.find('\r'), std::string::npos);
  EXPECT_EQ(value.find('\n'), std::string::npos);
}

TEST(AuthDigest, ClientNoncesAreFreshHexDigits) {
  const std::string a = NewDigestClientNonce();
  const std::string b = NewDigestClientNonce();
  EXPECT_EQ(a.size(), 8u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(AuthDigest, NextNonceFromAuthenticationInfo) {
  TzAuthInfo auth;
  Challenge(auth, "realm=r, nonce=n, qop=auth");
  auth.nonceCount = 4;
  ReadDigestAuthenticationInfo(ParseAuthParams("rspauth=\"x\", cnonce=\"c\", nc=00000003"), auth);
  EXPECT_EQ(auth.nonce, "n");
  EXPECT_EQ(auth.nonceCount, 4u);
  ReadDigestAuthenticationInfo(ParseAuthParams("nextnonce=\"n2\", rspauth=\"x\""), auth);
  EXPECT_EQ(auth.nonce, "n2");
  EXPECT_EQ(auth.nonceCount, 1u);
}

}  // namespace
