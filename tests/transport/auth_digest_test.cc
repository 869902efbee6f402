// Digest: what a challenge leaves in the state, and the exact answer built from it. The
// expected digests were computed with an independent MD5 (RFC 2617's own example among them).
#include "transport/auth_digest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "transport/http_protocol.h"

namespace {

void Challenge(TzAuthInfo& auth, const char* params, const char* user = "alice",
               const char* password = "alice-pw") {
  auth.scheme = auth_scheme::kDigest;
  auth.user = user;
  auth.password = password;
  // An ASSERT in a void helper ends only the helper, so the calling test goes on after a failed
  // read.
  ASSERT_TRUE(ReadDigestChallenge(ParseAuthParams(params), auth));
}

TEST(AuthDigest, ChallengeIntoState) {
  struct Case {
    const char* params;
    const char* algorithm;
    const char* qop;
    bool stale;
  };
  // Every case starts from nonceCount 5 and cnonce "old". Any challenge clears the cnonce, and
  // only stale=TRUE (in any case) sets the count back to 1. The algorithm defaults to MD5 and is
  // stored upper-cased. qop becomes auth when auth is offered beside auth-int, auth-int when that
  // is offered alone, and "" when none is offered. Parameter order does not matter.
  const Case cases[] = {
      {"realm=\"r\", nonce=\"n\"", "MD5", "", false},
      {"realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"", "MD5", "auth", false},
      {"realm=\"r\", nonce=\"n\", qop=\"auth-int\"", "MD5", "auth-int", false},
      {"nonce=\"n\", opaque=\"o\", qop=\"auth\", algorithm=\"md5-sess\", realm=\"r\"", "MD5-SESS",
       "auth", false},
      {"realm=r, nonce=n, algorithm=MD5, stale=TRUE", "MD5", "", true},
      {"realm=r, nonce=n, stale=false", "MD5", "", false},
  };
  for (const Case& c : cases) {
    TzAuthInfo auth;
    auth.nonceCount = 5;
    auth.cnonce = "old";
    ASSERT_TRUE(ReadDigestChallenge(ParseAuthParams(c.params), auth));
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
  // The client nonce is passed in fixed, so each response is fixed. The pieces always come in this
  // order: username, realm, nonce, uri, cnonce, nc, qop, response, opaque, algorithm; opaque
  // appears only when the challenge sent one.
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
  // An answer with qop moves nonceCount from 1 to 2, ready for the next answer on the same nonce.
  EXPECT_EQ(auth.nonceCount, 2u);
  // The proxy challenges again on a later exchange: the count goes on, the client nonce is new.
  ASSERT_TRUE(ReadDigestChallenge(
      ParseAuthParams("realm=\"proxy-realm\", nonce=\"abc123\", qop=\"auth\""), auth));
  const std::string second = BuildDigestAnswer("CONNECT srv:1082 HTTP/1.1", auth, "deadbeef");
  // The same nonce challenged again keeps counting, so the second answer carries nc 00000002 with
  // the new client nonce.
  EXPECT_NE(second.find("cnonce=\"deadbeef\", nc=00000002, "), std::string::npos) << second;
  EXPECT_NE(second.find("response=\"e5b8536886ef18436d718da472955718\""), std::string::npos);
  // A stale nonce starts counting again.
  ASSERT_TRUE(
      ReadDigestChallenge(ParseAuthParams("realm=r, nonce=fresh, qop=auth, stale=true"), auth));
  EXPECT_NE(BuildDigestAnswer("GET / HTTP/1.1", auth, "0a4f113b").find(" nc=00000001, "),
            std::string::npos);
  // Without qop the count is left alone.
  TzAuthInfo plain;
  Challenge(plain, "realm=r, nonce=n");
  (void)BuildDigestAnswer("GET / HTTP/1.1", plain, "0a4f113b");
  // With no qop no nc is sent, and the count stays at 1.
  EXPECT_EQ(plain.nonceCount, 1u);
}

TEST(AuthDigest, NoHeaderWithoutUserOrNonce) {
  TzAuthInfo no_user;
  Challenge(no_user, "realm=r, nonce=n", "");
  // An empty string means no header is to be sent, both without a user and without a nonce.
  EXPECT_EQ(BuildDigestAnswer("GET / HTTP/1.1", no_user, "0a4f113b"), "");
  TzAuthInfo no_nonce;
  Challenge(no_nonce, "realm=r");
  EXPECT_EQ(BuildDigestAnswer("GET / HTTP/1.1", no_nonce, "0a4f113b"), "");
}

TEST(AuthDigest, LineBreaksNeverReachTheHeader) {
  TzAuthInfo auth;
  // A user name holding CR LF is used, and neither character may appear in the value.
  Challenge(auth, "realm=r, nonce=n", "eve\r\nX-Injected: 1");
  const std::string value = BuildDigestAnswer("GET / HTTP/1.1", auth, "0a4f113b");
  EXPECT_EQ(value.find('\r'), std::string::npos);
  EXPECT_EQ(value.find('\n'), std::string::npos);
}

TEST(AuthDigest, ClientNoncesAreFreshHexDigits) {
  const std::string a = NewDigestClientNonce();
  const std::string b = NewDigestClientNonce();
  EXPECT_EQ(a.size(), 8u);
  // Eight lower-case hex digits; two calls in a row must differ.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(AuthDigest, NextNonceFromAuthenticationInfo) {
  TzAuthInfo auth;
  Challenge(auth, "realm=r, nonce=n, qop=auth");
  auth.nonceCount = 4;
  ReadDigestAuthenticationInfo(ParseAuthParams("rspauth=\"x\", cnonce=\"c\", nc=00000003"), auth);
  EXPECT_EQ(auth.nonce, "n");
  // Authentication-Info without nextnonce leaves both the nonce and the count alone, whatever nc
  // and cnonce it names.
  EXPECT_EQ(auth.nonceCount, 4u);
  ReadDigestAuthenticationInfo(ParseAuthParams("nextnonce=\"n2\", rspauth=\"x\""), auth);
  EXPECT_EQ(auth.nonce, "n2");
  // With nextnonce the nonce is replaced and the count starts again at 1.
  EXPECT_EQ(auth.nonceCount, 1u);
}

// RFC 7616's example (section 3.9.1) for every algorithm and qop. The SHA-256 and MD5 "auth"
// responses are the RFC's own; the rest were computed with an independent implementation
// (Python's hashlib) from the same formula, the entity body being "<body>part two".
TEST(AuthDigest, Rfc7616AlgorithmsAndQop) {
  // snprintf fills in the qop and then the algorithm; the algorithm goes in unquoted.
  const char* kRfcChallenge =
      "realm=\"http-auth@example.org\", qop=\"%s\", algorithm=%s, "
      "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
      "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
  const char* kCnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  const struct {
    const char* algorithm;
    // Where auth is offered beside auth-int, the answer takes auth, so only the cases that offer
    // auth-int alone bring the body hash into the response.
    const char* qop;  // offered
    const char* response;
  } cases[] = {
      {"MD5", "auth, auth-int", "8ca523f5e9506fed4657c9700eebdbec"},
      {"MD5", "auth-int", "83be32a011e4313a72a09b48081fc69e"},
      {"MD5-sess", "auth", "e783283f46242139c486a698fec7211d"},
      {"MD5-sess", "auth-int", "d32f5e60200062eaca4e1f6803e0b89b"},
      {"SHA-256", "auth, auth-int",
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      {"SHA-256", "auth-int", "3fc11032fa9614107534b1f89779ca4326be149f47dc595983fcc83c6633abcb"},
      {"SHA-256-sess", "auth", "2fd51b3a77ad75bad6afad6003e818d767133c46d9e2749e7f5232ae1ea3efd7"},
      {"SHA-256-sess", "auth-int",
       "8f3f8df707bbaab131708137f354d003ed6c5c56a10fc0624572197b71c35309"},
      {"SHA-512-256", "auth", "430d05014cecc49cab6fbe03176d41a1da86cbfe24a16580e22aaad928d960d0"},
      {"sha-512-256", "auth-int",
       "8426c6f58890ae6733e6e4281674ac72221210c726980c19e404d7f9eb08a630"},
      {"SHA-512-256-sess", "auth",
       "3f2a34f923c38b0fb26dce2fdfc2ce326c23cecf86fbb1444f3e51fbbc2cb92e"},
      {"SHA-512-256-sess", "auth-int",
       "28d10d16cfe3608f929fa4ff394604ecc1645f68a07e165b84c3c6b812a11147"},
  };
  for (const auto& c : cases) {
    // 512 bytes hold the template with the longest algorithm and qop of the table.
    char params[512];
    std::snprintf(params, sizeof params, kRfcChallenge, c.qop, c.algorithm);
    TzAuthInfo auth;
    Challenge(auth, params, "Mufasa", "Circle of Life");
    // The body hash uses the algorithm as stored from the challenge; the lower-case "sha-512-256"
    // case shows the name is read in any case.
    const std::string body_hash = DigestHex(auth.algorithm, "<body>part two");
    const std::string value =
        BuildDigestAnswer("GET /dir/index.html HTTP/1.1", auth, kCnonce, body_hash);
    EXPECT_NE(value.find("response=\"" + std::string(c.response) + "\""), std::string::npos)
        << c.algorithm << " " << c.qop << ": " << value;
    // Besides the response, the qop the answer chose is checked: auth-int only when nothing else
    // was offered.
    const bool int_only = std::string(c.qop) == "auth-int";
    EXPECT_NE(value.find(int_only ? "qop=\"auth-int\"" : "qop=\"auth\""), std::string::npos)
        << value;
  }
}

// Challenges that are answered, and what the state becomes; those that cannot be answered are
// refused whole (never answered with MD5 or without their qop).
TEST(AuthDigest, ChallengeTable) {
  const struct {
    const char* params;
    bool answered;
    const char* algorithm;
    const char* qop;
    const char* realm;
  } cases[] = {
      {"realm=r, nonce=n", true, "MD5", "", "r"},
      {"realm=r, nonce=n, algorithm=SHA-256", true, "SHA-256", "", "r"},
      {"realm=r, nonce=n, algorithm=\"sha-512-256-sess\"", true, "SHA-512-256-SESS", "", "r"},
      {"realm=r, nonce=n, algorithm=SHA-1", false, "", "", ""},
      {"realm=r, nonce=n, algorithm=SHA-256-bogus", false, "", "", ""},
      {"realm=r, nonce=n, algorithm=", false, "", "", ""},
      {"realm=r, nonce=n, qop=\"auth-conf\"", false, "", "", ""},
      {"realm=r, nonce=n, qop=\"auth-conf, auth-int\"", true, "MD5", "auth-int", "r"},
      {"realm=r, nonce=n, qop=\" Auth \"", true, "MD5", "auth", "r"},
      // Quoted pairs: the backslash goes, the next character stays.
      {"realm=\"a\\\"b\", nonce=n", true, "MD5", "", "a\"b"},
      {"realm=\"a\\\\b\\,c\", nonce=n", true, "MD5", "", "a\\b,c"},
      {"realm=\"a, b\", nonce=n", true, "MD5", "", "a, b"},
  };
  for (const auto& c : cases) {
    TzAuthInfo auth;
    // The realm is preset so that a refused challenge can be seen to leave the state untouched.
    auth.realm = "before";
    EXPECT_EQ(ReadDigestChallenge(ParseAuthParams(c.params), auth), c.answered) << c.params;
    if (!c.answered) {
      // SHA-1, an unknown suffix, an empty algorithm and auth-conf as the only qop are refused.
      // When auth-conf is offered beside auth-int, auth-int is taken, and " Auth " is trimmed and
      // lower-cased.
      EXPECT_EQ(auth.realm, "before") << c.params;
      continue;
    }
    EXPECT_EQ(auth.algorithm, c.algorithm) << c.params;
    EXPECT_EQ(auth.qop, c.qop) << c.params;
    EXPECT_EQ(auth.realm, c.realm) << c.params;
  }
}

// What goes back in quotes is escaped, so the server reads back the realm it sent, and the
// digest is over the unescaped text.
TEST(AuthDigest, QuotedValuesRoundTrip) {
  TzAuthInfo auth;
  // The challenge has a realm a"b\c, a nonce n"1, an opaque o" and a user u"x, so each of them
  // needs escaping on the way back.
  Challenge(auth, "realm=\"a\\\"b\\\\c\", nonce=\"n\\\"1\", opaque=\"o\\\"\"", "u\"x", "pw");
  EXPECT_EQ(auth.realm, "a\"b\\c");
  const std::string value = BuildDigestAnswer("GET / HTTP/1.1", auth, "0a4f113b");
  // substr(7) drops "Digest " (six letters and a blank), so the rest parses as plain parameters.
  const AuthParams back = ParseAuthParams(value.substr(7));
  // AuthParam looks a parameter up by its upper-case name.
  EXPECT_EQ(AuthParam(back, "REALM"), "a\"b\\c") << value;
  EXPECT_EQ(AuthParam(back, "NONCE"), "n\"1") << value;
  EXPECT_EQ(AuthParam(back, "OPAQUE"), "o\"") << value;
  EXPECT_EQ(AuthParam(back, "USERNAME"), "u\"x") << value;
  // With no qop the response is H(HA1:nonce:HA2), with HA1 = H(user:realm:password) and HA2 =
  // H("GET:/"), all over the unescaped text.
  const std::string ha1 = DigestHex("MD5", "u\"x:a\"b\\c:pw");
  EXPECT_EQ(AuthParam(back, "RESPONSE"),
            DigestHex("MD5", ha1 + ":n\"1:" + DigestHex("MD5", "GET:/")));
}

// auth-int hashes the entity body as it goes out: part 0's body and every further part whole,
// body files included.
TEST(AuthDigest, BodyHashCoversTheEntity) {
  // The process id in the name keeps test runs going at the same time from sharing the file.
  const std::string file = ::testing::TempDir() + "/digest-body-" + std::to_string(getpid());
  {
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("from a file", out);
    std::fclose(out);
  }
  // Part 0 is the request with a preamble body; part 1 is a boundary line with one header and a
  // value; part 2 is a boundary line whose body comes from the file.
  TzHttpProtocol message;
  message.AddPart()->firstLine = "POST /TZS?Tamzo HTTP/1.1";
  message.SetHeader("Content-Type", "multipart/form-data");
  message.parts[0]->body = "preamble";
  TzData* part = message.AddPart();
  part->firstLine = "--b";
  part->headers["Content-Disposition"] = "form-data; name=\"x\"";
  part->body = "value";
  message.AddPart()->bodyFile = file;
  message.parts[2]->firstLine = "--b";
  std::string hash;
  ASSERT_TRUE(DigestBodyHash("SHA-256", message, hash));
  // Part 0 adds only its body. Each later part adds its first line and CRLF, each header line
  // ending in CRLF, a blank CRLF, then its body; part 2 has no headers, hence "--b\r\n\r\n".
  EXPECT_EQ(hash, DigestHex("SHA-256",
                            "preamble--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n"
                            "value--b\r\n\r\nfrom a file"));
  std::remove(file.c_str());
  // Once the file is removed the hash fails, and SHA-1 fails as an algorithm that is not
  // supported.
  EXPECT_FALSE(DigestBodyHash("SHA-256", message, hash)) << "a body file that is gone";
  EXPECT_FALSE(DigestBodyHash("SHA-1", message, hash));
}

// Several challenges in one header value: the strongest that can be answered.
TEST(AuthDigest, StrongestChallengeIsAnswered) {
  const struct {
    const char* header;
    int scheme;
    // One header value can hold several challenges separated by commas. SHA-512-256 or SHA-256 is
    // taken over MD5 in either order, a challenge with an unknown algorithm is passed over, and
    // Negotiate wins over Digest here. A comma inside a quoted Basic realm does not split it, and
    // blanks around "=" are accepted.
    const char* algorithm;
  } cases[] = {
      {"Digest realm=r, nonce=a, algorithm=MD5, Digest realm=r, nonce=b, algorithm=SHA-256",
       auth_scheme::kDigest, "SHA-256"},
      {"Digest realm=r, nonce=b, algorithm=SHA-256, Digest realm=r, nonce=a, algorithm=MD5",
       auth_scheme::kDigest, "SHA-256"},
      {"Digest realm=r, nonce=a, algorithm=SHA-512-256, Digest nonce=b, algorithm=SHA-1",
       auth_scheme::kDigest, "SHA-512-256"},
      {"Digest realm = r , nonce = a, algorithm = SHA-256, Negotiate, NTLM",
       auth_scheme::kNegotiate, "MD5"},
      {"Basic realm=\"x, Digest y\", Digest realm=r, nonce = a , algorithm = SHA-256",
       auth_scheme::kDigest, "SHA-256"},
      // An algorithm not known is not answered at all; Basic was offered too, and is taken.
      {"Digest realm=r, nonce=a, algorithm=SHA-3, Basic realm=r", auth_scheme::kBasic, "MD5"},
      {"Digest realm=r, nonce=a, algorithm=SHA-3", auth_scheme::kNone, "MD5"},
  };
  for (const auto& c : cases) {
    TzHttpProtocol response;
    response.AddPart()->firstLine = "HTTP/1.1 401 Unauthorized";
    response.parts[0]->headers["WWW-AUTHENTICATE"] = c.header;
    TzAuthInfo auth;
    auth.user = "u";
    // The server side's challenge is read from the WWW-AUTHENTICATE header set above.
    const bool ok = ParseChallenge(response, auth, TzAuthSide::kServer);
    EXPECT_EQ(ok, c.scheme != auth_scheme::kNone) << c.header;
    if (ok) {
      EXPECT_EQ(auth.scheme, c.scheme) << c.header;
    }
    // The algorithm is checked even when nothing is taken: it stays MD5 unless a Digest challenge
    // with another algorithm was answered.
    EXPECT_EQ(auth.algorithm, c.algorithm) << c.header;
  }
}

}  // namespace
