// The pieces of the XML mode that need no peer: its connection target (proxy credentials in
// either place), the server text shown in error texts, and the encoding of query values.
#include "exchange/xml_command.h"
#include "exchange/exchange_failure.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace {

// Credentials in parentheses may follow the proxy, come before or after the server host, or follow
// the port. With two groups, the one at the server wins: "(a;b)" loses to "(pu;pp)". Spaces are
// trimmed and only the first semicolon splits, so " p;p " gives "p;p".
TEST(XmlConnectionTarget, ProxyCredentialsInEitherPlace) {
  struct Case {
    const char* server;
    const char* proxyHost;
    int proxyPort;
    const char* user;
    const char* password;
    const char* serverHost;
    int serverPort;
  };
  const Case cases[] = {
      {"PROXY::http://gate:3128(pu;pp)::srv:1090", "gate", 3128, "pu", "pp", "srv", 1090},
      {"PROXY::http://gate:3128::(pu;pp)srv:1090", "gate", 3128, "pu", "pp", "srv", 1090},
      {"PROXY::http://gate:3128::srv(pu;pp):1090", "gate", 3128, "pu", "pp", "srv", 1090},
      {"PROXY::http://gate:3128::srv:1090( pu ; p;p )", "gate", 3128, "pu", "p;p", "srv", 1090},
      {"PROXY::http://gate:3128(a;b)::srv:1090(pu;pp)", "gate", 3128, "pu", "pp", "srv", 1090},
      {"PROXY::http://gate:3128::srv:1090(onlyuser)", "gate", 3128, "onlyuser", "", "srv", 1090},
      {"PROXY::http://gate:3128::srv:1090", "gate", 3128, "", "", "srv", 1090},
      {"srv:1090", "", 4480, "", "", "srv", 1090},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    const TzConnectionTarget t = ReadXmlConnectionTarget(c.server, false);
    EXPECT_EQ(t.proxyHost, c.proxyHost);
    EXPECT_EQ(t.proxyPort, c.proxyPort);
    EXPECT_EQ(t.proxyUser, c.user);
    EXPECT_EQ(t.proxyPassword, c.password);
    EXPECT_EQ(t.serverHost, c.serverHost);
    EXPECT_EQ(t.serverPort, c.serverPort);
  }
}

// Only the part after the first semicolon is masked: a lone user stays visible, and a group with
// no closing parenthesis is masked to the end of the text.
TEST(XmlConnectionTarget, ErrorTextsHideProxyPasswords) {
  const std::pair<const char*, const char*> cases[] = {
      {"PROXY::http://gate:3128(pu;pp)::srv:1090", "PROXY::http://gate:3128(pu;***)::srv:1090"},
      {"PROXY::http://gate::srv(pu;p)", "PROXY::http://gate::srv(pu;***)"},
      {"PROXY::http://gate(u)::srv", "PROXY::http://gate(u)::srv"},
      {"PROXY::http://gate(u;secret", "PROXY::http://gate(u;***"},
      {"srv:1081", "srv:1081"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ServerTextWithoutSecrets(in), out) << in;
}

// Every character that could end a query value or start a new field is percent-encoded, including
// &, =, +, %, space, colon and CR LF; UTF-8 bytes are encoded byte by byte.
TEST(XmlQuery, ValuesCannotEndTheTargetOrAddFields) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a&b=c", "a%26b%3Dc"},
      {"two words+more", "two%20words%2Bmore"},
      {"100%", "100%25"},
      {"line\r\nX: y", "line%0d%0aX%3A%20y"},
      {"caf\xC3\xA9", "caf%C3%A9"},
  };
  for (const auto& [in, out] : cases) {
    const std::string escaped = EscapeQueryValue(in);
    EXPECT_EQ(escaped, out) << in;
    std::string back = escaped;
    // Unescaping with true must give back the exact input, so the encoding loses nothing.
    UnescapeText(back, true);
    EXPECT_EQ(back, in);
  }
}

}  // namespace
