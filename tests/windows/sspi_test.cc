// HTTP authentication through SSPI, run under wine64 against the real peers on the Linux
// loopback (tests/windows/run-sspi-tests.sh starts them and names their ports): Apache's NTLM
// locations verify the password (gss-ntlmssp), so a wrong one is refused for real, and its
// Kerberos locations take tickets of a private realm whose KDC runs beside them; the logged-on
// user's ticket cache is the one the script names (KRB5CCNAME, read by Wine's Kerberos).
// Through the transport towards an origin (NTLM, Negotiate and Kerberos with explicit
// credentials), and through the C API with a command to the stand-in server behind Apache's
// proxies (explicit credentials, a wrong password, single sign-on).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/request.h"
#include "exchange/request_connection.h"
#include "scratch_dir.h"
#include "test_files.h"
#include "transport/auth_params.h"
#include "transport/auth_sso.h"
#include "transport/connection.h"
#include "transport/connection_target.h"
#include "tzc.h"

namespace {

constexpr TzStatus kDone = TzStatus::kOk;
constexpr TzStatus kHost = TzStatus::kHostAuthFailed;

// A port the script passed in the environment; fails the test (naming it) when it is missing.
std::string Port(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " is not set: run tests/windows/run-sspi-tests.sh, which starts "
                  << "the authentication peers and the stand-in server";
    return "1";
  }
  return value;
}

struct Outcome {
  TzStatus rc = TzStatus::kNetworkFailure;
  std::string body;
  std::string errorText;
  std::string log;
};

// One GET of `path` on Apache's origin with server-side credentials, on a fresh pool.
Outcome GetFromOrigin(const std::string& host, const std::string& path, const std::string& user,
                      const std::string& password) {
  tztest::ScratchDir scratch("sspi");
  const std::string log = scratch / "socket.log";
  Outcome outcome;
  TzHttpConnectionList pool;
  TzRequest request;
  request.ReadConnectString(("Server=|" + host + ":" + Port("TZ_SSPI_ORIGIN") +
                             "| ConnectionTimeOut=|5| ReplyTimeOut=|20| SocketLog=|" + log + "|")
                                .c_str());
  const TzConnectionTarget target = ReadConnectionTarget(request.server, request.ssl);
  TzHttpConnection* c = ConnectionForRequest(pool, request, target);
  if (c == nullptr) {
    outcome.errorText = "no connection";
    return outcome;
  }
  c->hostAuth.user = user;
  c->hostAuth.password = password;
  c->request.Reset();
  TzData* head = c->request.AddPart();
  head->firstLine = "GET " + path + " HTTP/1.1";
  c->request.SetHeader("Host", target.serverHost + ":" + std::to_string(target.serverPort));
  c->request.SetHeader("Content-Length", "0");
  outcome.rc = c->Exchange(false, 1 << 20, "", outcome.errorText);
  outcome.body = c->response.parts.empty() ? "" : c->response.parts[0]->body;
  c->response.Reset();
  outcome.log = tztest::ReadFile(log);
  return outcome;
}

struct OriginCase {
  const char* what;
  const char* user;
  const char* password;
  TzStatus rc;
  const char* errorText;  // when rc is not kDone
};

// The NTLM location challenges with Negotiate and NTLM; Negotiate is preferred, and under Wine
// its package sends raw NTLM tokens, which the location accepts. A user name without a domain
// on a computer without a DNS domain is answered with the NTLM package instead (the error text
// names the scheme that answered).
const OriginCase kOriginCases[] = {
    {"Negotiate", "TESTDOM/alice", "alice-pw", kDone, ""},
    {"Negotiate wrong password", "TESTDOM/alice", "wrong", kHost,
     "the server refused the credentials (Negotiate)"},
    {"Negotiate unknown user", "TESTDOM/mallory", "alice-pw", kHost,
     "the server refused the credentials (Negotiate)"},
    {"NTLM without any domain", "alice", "alice-pw", kDone, ""},
    {"NTLM without any domain, wrong password", "alice", "wrong", kHost,
     "the server refused the credentials (NTLM)"},
    // bob's password is "pässwort"; the library reads credentials as UTF-8, or else as
    // Windows-1252, and hands SSPI the same characters either way.
    {"non-ASCII password UTF-8", "TESTDOM/bob", "p\xC3\xA4sswort", kDone, ""},
    {"non-ASCII password 1252", "TESTDOM/bob", "p\xE4sswort", kDone, ""},
    {"non-ASCII password wrong letter", "TESTDOM/bob", "p\xC3\xB6sswort", kHost,
     "the server refused the credentials (Negotiate)"},
};

TEST(SspiOrigin, ExplicitCredentials) {
  for (const OriginCase& c : kOriginCases) {
    SCOPED_TRACE(c.what);
    const Outcome got = GetFromOrigin("127.0.0.1", "/ntlm/index.txt", c.user, c.password);
    EXPECT_EQ(got.rc, c.rc) << got.errorText;
    if (c.rc == kDone) {
      EXPECT_EQ(got.body.rfind("ntlm ok", 0), 0u) << got.body;
    } else {
      EXPECT_EQ(got.errorText, c.errorText);
    }
    // The request went out once bare and then with a token for each leg: the Negotiate
    // message and the answer to the server's challenge.
    size_t legs = 0;
    for (size_t at = 0; (at = got.log.find("Authorization: ", at)) != std::string::npos; ++at) {
      ++legs;
    }
    EXPECT_EQ(legs, 2u) << got.log;
  }
}

// Kerberos towards the origin's Kerberos location, whose service is HTTP/localhost: the
// domain in the user name is the realm. The location takes Kerberos only, and its final
// answer carries the server's token for mutual authentication, which SSPI must accept.
TEST(SspiOrigin, KerberosWithExplicitCredentials) {
  const Outcome got =
      GetFromOrigin("localhost", "/negotiate/index.txt", "TEST.LOCAL/alice", "alice-pw");
  EXPECT_EQ(got.rc, kDone) << got.errorText;
  EXPECT_EQ(got.body.rfind("negotiate ok", 0), 0u) << got.body;
  EXPECT_NE(got.log.find("WWW-Authenticate: Negotiate "), std::string::npos) << got.log;
}

// Tokens a server may send that SSPI must not act on: each is refused with a failure status,
// without an output token, and the context is released with the test's handle (no leak or
// crash when the credentials and context go in either order).
TEST(SspiProvider, RefusesServerTokensItCannotUse) {
  std::mt19937 random(20261217);
  std::string noise(300, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  const std::string signature("NTLMSSP\0", 8);
  struct Case {
    const char* what;
    bool started;  // the context has sent its first token
    std::string token;
  };
  const Case cases[] = {
      {"a challenge before the context started", false, signature + std::string("\2\0\0\0", 4)},
      {"a token longer than a header line", true, std::string(64 * 1024 + 1, 'A')},
      {"a challenge message cut short", true, signature + std::string("\2\0\0\0", 4)},
      {"a challenge whose target info points outside it", true,
       signature + std::string("\2\0\0\0\0\0\0\0\x38\0\0\0\x05\x82\x8a\xe2", 16) +
           std::string(8, 'c') + std::string(8, '\0') +
           std::string("\xff\x7f\xff\x7f\0\0\0\x7f", 8)},
      {"random bytes", true, noise},
  };
  TzSecurityProvider& provider = SystemSecurityProvider();
  const TzSsoIdentity alice{"alice", "TESTDOM", "alice-pw"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TzSecurityCredentials> credentials;
    ASSERT_EQ(provider.AcquireCredentials("NTLM", &alice, credentials), sec_status::kOk);
    ASSERT_NE(credentials, nullptr);
    std::unique_ptr<TzSecurityContext> context;
    std::string output;
    if (c.started) {
      ASSERT_EQ(
          provider.InitializeContext(*credentials, context, "HTTP@localhost", nullptr, output),
          sec_status::kContinueNeeded);
      EXPECT_EQ(output.rfind(signature, 0), 0u);
    }
    const uint32_t status =
        provider.InitializeContext(*credentials, context, "HTTP@localhost", &c.token, output);
    EXPECT_NE(status, sec_status::kOk);
    EXPECT_NE(status, sec_status::kContinueNeeded);
    EXPECT_TRUE(output.empty());
    credentials.reset();  // before the context: SSPI keeps what the context needs
  }
}

// A package SSPI does not know gives no credentials (the library then reports that it cannot
// get any).
TEST(SspiProvider, UnknownPackageGivesNoCredentials) {
  std::unique_ptr<TzSecurityCredentials> credentials;
  const TzSsoIdentity alice{"alice", "TESTDOM", "alice-pw"};
  EXPECT_NE(SystemSecurityProvider().AcquireCredentials("Tamzo", &alice, credentials),
            sec_status::kOk);
  EXPECT_EQ(credentials, nullptr);
}

// The C API: one command to the stand-in server through Apache's NTLM proxy.
struct ApiOutcome {
  int rc = -1;
  std::string text;
  std::string code;
  std::string detail;
};

// `proxy` is host:port and credentials of the PROXY:: server text.
ApiOutcome CommandThroughProxy(const std::string& proxy) {
  ApiOutcome outcome;
  const std::string connect = "Server=|PROXY::http://" + proxy +
                              "::127.0.0.1:" + Port("TZ_SSPI_STANDIN") +
                              "| ConnectionTimeOut=|5| ReplyTimeOut=|20|";
  const TzHandle request = TzOpenRequest(connect.c_str());
  if (request == 0) return outcome;
  std::vector<char> out(4096);
  int written = 0;
  outcome.rc = TzCommand(request, "TZ_CMD=|TEST:CMD:TEXT| TEXT=|through the proxy|", out.data(),
                         static_cast<int>(out.size()), &written);
  if (outcome.rc == 1) outcome.text.assign(out.data());
  if (TzCommand(request, "TZ_CMD=|LOCAL:REQUEST:ERROR_INFO|", out.data(),
                static_cast<int>(out.size()), &written) == 1) {
    outcome.code.assign(out.data());
  }
  if (TzCommand(request, "TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|DETAIL|", out.data(),
                static_cast<int>(out.size()), &written) == 1) {
    outcome.detail.assign(out.data());
  }
  TzCloseRequest(request);
  return outcome;
}

// The pool keeps a connection for its proxy and server, whatever the credentials, and Apache
// binds NTLM to the connection: the test that authenticates names the proxy by a name of its
// own ("localhost"), so that the failing ones ("127.0.0.1") start on fresh connections.
std::string NtlmProxy(const std::string& host, const std::string& credentials) {
  return host + ":" + Port("TZ_SSPI_PROXY_NTLM") + credentials;
}

TEST(SspiProxyCommand, ExplicitCredentials) {
  const ApiOutcome got = CommandThroughProxy(NtlmProxy("localhost", "(TESTDOM/alice;alice-pw)"));
  EXPECT_EQ(got.rc, 1) << got.code << " " << got.detail;
  EXPECT_EQ(got.text, "through the proxy");
}

// A password the proxy refuses: the proxy authentication error with the reason.
TEST(SspiProxyCommand, WrongPassword) {
  const ApiOutcome got = CommandThroughProxy(NtlmProxy("127.0.0.1", "(TESTDOM/alice;wrong)"));
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.code, "113");
  EXPECT_EQ(got.detail, "the proxy refused the credentials (Negotiate)");
}

// No credentials in the proxy text: single sign-on with the logged-on user's credentials. This
// computer has no DNS domain, so Negotiate is answered with NTLM, and Wine's NTLM has no
// logged-on user's password to answer the challenge with (its helper would ask a winbind of a
// domain member): SSPI refuses the step, and the library names the refusal.
TEST(SspiProxyCommand, SingleSignOnWithNtlmHasNoLoggedOnPassword) {
  const ApiOutcome got = CommandThroughProxy(NtlmProxy("127.0.0.1", ""));
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.code, "113");
  EXPECT_EQ(got.detail, "SEC_E_INVALID_TOKEN");
}

// The computer's DNS domain as Windows keeps it, set while the object lives (the old value
// back at the end): a computer that is a member of a domain.
class ComputerDomain {
 public:
  explicit ComputerDomain(const std::wstring& domain) {
    DWORD size = sizeof old_;
    had_ = RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"Domain", RRF_RT_REG_SZ, nullptr, old_, &size) ==
           ERROR_SUCCESS;
    Set(domain.c_str());
  }
  ~ComputerDomain() {
    if (had_) Set(old_);
  }
  ComputerDomain(const ComputerDomain&) = delete;
  ComputerDomain& operator=(const ComputerDomain&) = delete;

 private:
  static constexpr const wchar_t* kKey = L"System\\CurrentControlSet\\Services\\Tcpip\\Parameters";
  static void Set(const wchar_t* value) {
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"Domain", REG_SZ, value,
                              static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  wchar_t old_[256] = {};
  bool had_ = false;
};

// On a computer of a domain, single sign-on answers Negotiate with the logged-on user's
// Kerberos ticket: a command reaches the stand-in server through Apache's Kerberos proxy (its
// service is HTTP/localhost) with no credentials in the connect string.
TEST(SspiProxyCommand, SingleSignOnWithKerberos) {
  const ComputerDomain member(L"test.local");
  const ApiOutcome got = CommandThroughProxy("localhost:" + Port("TZ_SSPI_PROXY_NEGOTIATE"));
  EXPECT_EQ(got.rc, 1) << got.code << " " << got.detail;
  EXPECT_EQ(got.text, "through the proxy");
}

}  // namespace
