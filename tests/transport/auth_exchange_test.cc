// Malformed and endless challenges through a real exchange with a scripted server: each ends in
// a failure of the side (or the pass limit), after a bounded number of requests, never a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "transport/auth_params.h"
#include "transport/auth_sso.h"
#include "transport/connection.h"

namespace {

// What an exchange ends with, as the tables below write it.
constexpr TzStatus kDone = TzStatus::kOk;
// kNet is what the tables expect when the answer stream itself breaks or never settles: the 100 KB
// nonce and the endless token round both end with it, not with an authentication failure.
constexpr TzStatus kNet = TzStatus::kNetworkFailure;
constexpr TzStatus kHost = TzStatus::kHostAuthFailed;
constexpr TzStatus kProxy = TzStatus::kProxyAuthFailed;

// Every token step continues, so only the server can end the exchange.
class EndlessProvider : public TzSecurityProvider {
 public:
  std::string DnsDomainName() override { return "TEST.LOCAL"; }
  uint32_t AcquireCredentials(std::string_view, const TzSsoIdentity*,
                              std::unique_ptr<TzSecurityCredentials>& credentials) override {
    credentials = std::make_unique<TzSecurityCredentials>();
    return sec_status::kOk;
  }
  uint32_t InitializeContext(TzSecurityCredentials&, std::unique_ptr<TzSecurityContext>& context,
                             const std::string&, const std::string*, std::string& output) override {
    if (!context) context = std::make_unique<TzSecurityContext>();
    output = "more";
    return sec_status::kContinueNeeded;
  }
};

// An NTLM Challenge whose target info points far outside the message.
std::string BadNtlmChallenge() {
  // The explicit length of 24 keeps the embedded zero bytes, which the plain char-pointer
  // constructor would stop at.
  std::string m("NTLMSSP\0\2\0\0\0\0\0\0\0\x30\0\0\0\x01\x82\x80\x00", 24);
  m += std::string(8, '\x11') + std::string(8, '\0');
  m += std::string("\xff\x00\xff\x00\x00\x00\x00\x10", 8);
  return m;
}

// Each case gets a new server, connection and request counter. The server sends the same 401 to
// every request it reads, so only the client's own limits can end the loop.
TEST(AuthExchange, MalformedChallengesEndTheExchange) {
  const std::string big(100 * 1024, 'n');
  struct Case {
    const char* what;
    std::string challenge;  // the same on every 401
    bool endless_provider;
    TzStatus rc;
    // This is the upper bound on requests the server counts. For example, "token forever" may go
    // up to 10 rounds before the exchange has to give up.
    int max_requests;
    const char* error;  // expected errorText, or null for any
  };
  const Case cases[] = {
      {"empty", "", false, kHost, 1, nullptr},
      {"unknown scheme", "Bearer realm=\"r\"", false, kHost, 1, nullptr},
      {"unbalanced quotes", "Digest realm=\"r, nonce=\"n", false, kHost, 2, nullptr},
      // Longer than a header line may be: the answer is refused as a broken message.
      {"100 KB nonce", "Digest realm=r, nonce=\"" + big + "\"", false, kNet, 2, nullptr},
      {"base64 garbage", "NTLM !!!!", false, kHost, 2, nullptr},
      {"bare Negotiate forever", "Negotiate", true, kHost, 2, nullptr},
      {"token forever", "Negotiate " + Base64Encode("again"), true, kNet, 10, nullptr},
      {"NTLM lengths outside", "NTLM " + Base64Encode(BadNtlmChallenge()), false, kHost, 2,
       "SEC_E_INVALID_TOKEN"},
  };
  for (const Case& c : cases) {
    std::atomic<int> requests{0};
    test_peer::ScriptedServer server([&](test_peer::Socket fd, int) {
      for (;;) {
        // An empty read ends the handler. That happens once the client stops sending on this
        // socket, so the loop cannot outlive the exchange.
        if (test_peer::ReadRequest(fd, 5).empty()) return;
        ++requests;
        std::string answer = "HTTP/1.1 401 Unauthorized\r\n";
        // For the "empty" case no WWW-Authenticate line is sent at all, so the client gets a 401
        // with no challenge.
        if (!c.challenge.empty()) answer += "WWW-Authenticate: " + c.challenge + "\r\n";
        // A zero Content-Length makes each 401 complete by itself. The client can then send its
        // next attempt on the same socket, which this loop reads.
        answer += "Content-Length: 0\r\n\r\n";
        if (!test_peer::SendAll(fd, answer)) return;
      }
    });
    EndlessProvider provider;
    // Only the two Negotiate cases install the scripted provider. The other cases set none here.
    if (c.endless_provider) SetSecurityProvider(&provider);
    {
      // The connection lives in its own block, so it is destroyed before the provider is unset and
      // the server is stopped.
      TzHttpConnection connection;
      connection.port = static_cast<uint16_t>(server.port());
      connection.hostAuth.user = "alice";
      connection.hostAuth.password = "alice-pw";
      connection.request.AddPart()->firstLine = "GET / HTTP/1.1";
      connection.request.SetHeader("Host", "127.0.0.1");
      connection.request.SetHeader("Content-Length", "0");
      std::string error;
      EXPECT_EQ(connection.Exchange(false, 1 << 20, "", error), c.rc) << c.what;
      if (c.error != nullptr) {
        EXPECT_EQ(error, c.error) << c.what;
      }
      // Whatever the case ends with, the password must never show up in the error text.
      EXPECT_EQ(error.find("alice-pw"), std::string::npos) << c.what;
    }
    // The provider is a local of this iteration. Unsetting it keeps later cases and tests from
    // reaching a destroyed object.
    SetSecurityProvider(nullptr);
    server.Stop();
    // At least one request must reach the server, which proves a real exchange took place, and no
    // more than the case's bound.
    EXPECT_GE(requests.load(), 1) << c.what;
    EXPECT_LE(requests.load(), c.max_requests) << c.what;
  }
}

// Needs the server's proof: the first token continues, only "proof" completes the context.
class MutualProvider : public EndlessProvider {
 public:
  // The first call creates the context and sends "first". Any later call completes only on the
  // input "proof"; anything else, null included, is an invalid token.
  uint32_t InitializeContext(TzSecurityCredentials&, std::unique_ptr<TzSecurityContext>& context,
                             const std::string&, const std::string* input,
                             std::string& output) override {
    if (!context) {
      context = std::make_unique<TzSecurityContext>();
      output = "first";
      return sec_status::kContinueNeeded;
    }
    // The "no final token" case still expects kDone. It passes only if the exchange does not call
    // here with a null input when the 200 carries no token.
    return input != nullptr && *input == "proof" ? sec_status::kOk : sec_status::kInvalidToken;
  }
};

// The final answer after a Negotiate round: the server's (or the proxy's) last token is checked
// before the answer is handed on.
TEST(AuthExchange, FinalNegotiateTokenIsVerified) {
  const std::string forged = Base64Encode("forged");
  struct Case {
    const char* what;
    bool proxy;
    std::string final_header;  // on the 200
    TzStatus rc;
  };
  const Case cases[] = {
      {"proof", false, "WWW-Authenticate: Negotiate " + Base64Encode("proof"), kDone},
      {"no final token", false, "", kDone},
      {"forged token", false, "WWW-Authenticate: Negotiate " + forged, kHost},
      {"another scheme's word", false, "WWW-Authenticate: Basic realm=x", kDone},
      {"proxy proof", true, "Proxy-Authenticate: Negotiate " + Base64Encode("proof"), kDone},
      {"proxy forged token", true, "Proxy-Authenticate: Negotiate " + forged, kProxy},
  };
  for (const Case& c : cases) {
    std::atomic<int> requests{0};
    test_peer::ScriptedServer server([&](test_peer::Socket fd, int) {
      for (;;) {
        const std::string request = test_peer::ReadRequest(fd, 5);
        if (request.empty()) return;
        // The side is told apart by which header the request carries. In proxy cases the token is
        // expected in Proxy-Authorization.
        const bool answered =
            request.find(c.proxy ? "Proxy-Authorization: Negotiate "
                                 : "Authorization: Negotiate ") != std::string::npos;
        ++requests;
        std::string answer;
        if (!answered) {
          answer = c.proxy ? "HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Negotiate\r\n"
                           : "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n";
        } else {
          answer = "HTTP/1.1 200 OK\r\n";
          if (!c.final_header.empty()) answer += c.final_header + "\r\n";
        }
        // Both answers carry the two-byte body "ok", which the success branch reads back from the
        // first response part.
        answer += "Content-Length: 2\r\n\r\nok";
        if (!test_peer::SendAll(fd, answer)) return;
      }
    });
    MutualProvider provider;
    SetSecurityProvider(&provider);
    {
      TzHttpConnection connection;
      connection.port = static_cast<uint16_t>(server.port());
      // Both principals are set, so the same setup serves the server and the proxy cases.
      connection.hostAuth.principal = "HTTP@localhost";
      connection.proxyAuth.principal = "HTTP@localhost";
      connection.request.AddPart()->firstLine = "GET / HTTP/1.1";
      connection.request.SetHeader("Host", "127.0.0.1");
      connection.request.SetHeader("Content-Length", "0");
      std::string error;
      EXPECT_EQ(connection.Exchange(false, 1 << 20, "", error), c.rc) << c.what;
      if (c.rc == kDone) {
        EXPECT_EQ(error, "") << c.what;
        EXPECT_EQ(connection.response.parts.at(0)->body, "ok") << c.what;
      } else {
        EXPECT_NE(error.find("final Negotiate token does not prove"), std::string::npos)
            << c.what << ": " << error;
        // An answer that is not trusted is not kept on a connection for later use either.
        EXPECT_FALSE(connection.socket.connected()) << c.what;
      }
    }
    SetSecurityProvider(nullptr);
    server.Stop();
    // Exactly two requests in every case shows that a forged token is not answered with one more
    // round.
    EXPECT_EQ(requests.load(), 2) << c.what;
  }
}

// Digest through the exchange: which challenge is answered, a stale nonce answered once more,
// and what the error text says when the exchange fails.
TEST(AuthExchange, DigestRoundsAndTheirErrors) {
  struct Case {
    const char* what;
    // The md5 line has no algorithm parameter, so Digest's default applies. The sha line asks for
    // SHA-256 explicitly.
    std::vector<std::string> challenges;  // header lines of the 401 answering request n (then 200)
    TzStatus rc;
    int requests;
    const char* error;
    const char* last_authorization;  // a piece of the last Authorization sent
  };
  const std::string md5 = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"";
  const std::string sha = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", algorithm=SHA-256";
  const std::string stale =
      "WWW-Authenticate: Digest realm=\"r\", nonce=\"fresh\", qop=\"auth\", stale=true";
  // Stale cases take three requests. For {md5, stale} the second 401 marks the nonce stale and the
  // retry with "fresh" gets the 200; a third stale answer is refused.
  const Case cases[] = {
      {"md5 then sha-256 lines", {md5 + "\r\n" + sha}, kDone, 2, "", "algorithm=\"SHA-256\""},
      {"sha-256 then md5 lines", {sha + "\r\n" + md5}, kDone, 2, "", "algorithm=\"SHA-256\""},
      {"stale nonce answered again", {md5, stale}, kDone, 3, "", "nonce=\"fresh\""},
      {"stale twice",
       {md5, stale, stale},
       kHost,
       3,
       "the server refused the credentials (Digest)",
       nullptr},
      {"wrong password",
       {md5, md5},
       kHost,
       2,
       "the server refused the credentials (Digest)",
       nullptr},
      {"wrong Basic password",
       {"WWW-Authenticate: Basic realm=r", "WWW-Authenticate: Basic realm=r"},
       kHost,
       2,
       "the server refused the credentials (Basic)",
       nullptr},
      {"unknown algorithm only",
       {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-1"},
       kHost,
       1,
       "the server asks for an authentication not supported (DIGEST SHA-1)",
       nullptr},
      {"unknown scheme",
       {"WWW-Authenticate: Bearer realm=\"r\""},
       kHost,
       1,
       "the server asks for an authentication not supported (BEARER)",
       nullptr},
  };
  for (const Case& c : cases) {
    std::atomic<int> requests{0};
    std::string last;
    std::mutex last_mutex;
    test_peer::ScriptedServer server([&](test_peer::Socket fd, int) {
      for (;;) {
        const std::string request = test_peer::ReadRequest(fd, 5);
        if (request.empty()) return;
        // n is the count before this request, so it indexes the challenges. For {md5, stale},
        // requests 0 and 1 get 401s and request 2 gets the 200, which makes 3.
        const int n = requests++;
        {
          // The handler writes last under the mutex. The test reads it only after Stop.
          std::lock_guard<std::mutex> lock(last_mutex);
          last = request;
        }
        std::string answer =
            n < static_cast<int>(c.challenges.size())
                ? "HTTP/1.1 401 Unauthorized\r\n" + c.challenges[static_cast<size_t>(n)] + "\r\n"
                : std::string("HTTP/1.1 200 OK\r\n");
        answer += "Content-Length: 0\r\n\r\n";
        if (!test_peer::SendAll(fd, answer)) return;
      }
    });
    {
      TzHttpConnection connection;
      connection.port = static_cast<uint16_t>(server.port());
      connection.hostAuth.user = "alice";
      connection.hostAuth.password = "alice-pw";
      connection.request.AddPart()->firstLine = "GET /x HTTP/1.1";
      connection.request.SetHeader("Host", "127.0.0.1");
      connection.request.SetHeader("Content-Length", "0");
      std::string error;
      EXPECT_EQ(connection.Exchange(false, 1 << 20, "", error), c.rc) << c.what;
      // The error text is compared exactly, and it is empty on success. It names the scheme on
      // refusal and the scheme with its algorithm when the server asks for one not supported.
      EXPECT_EQ(error, c.error) << c.what;
    }
    server.Stop();
    EXPECT_EQ(requests.load(), c.requests) << c.what;
    // Only the cases that end in kDone name a piece of their last Authorization line.
    if (c.last_authorization != nullptr) {
      EXPECT_NE(last.find(c.last_authorization), std::string::npos) << c.what << ": " << last;
    }
  }
}

}  // namespace
