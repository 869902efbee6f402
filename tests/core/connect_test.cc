// Connect strings: every setting, its defaults and the server text.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/platform.h"
#include "base/text.h"
#include "core/request.h"

// TzRequest is not copyable: each case reads its settings into a fresh request.
#define OPEN(name, text) \
  TzRequest name;        \
  name.ReadConnectString(text)

// Each of the three texts must leave every setting at its default: an empty text, a null pointer
// and a text with no "name=value" pair.
TEST(ConnectString, Defaults) {
  for (const char* text : {"", static_cast<const char*>(nullptr), "garbage without equals"}) {
    OPEN(r, text);
    EXPECT_EQ(r.server, "127.0.0.1");
    EXPECT_EQ(r.user, "");
    EXPECT_EQ(r.password, "");
    EXPECT_EQ(r.maxMessageSize, 20971520);
    EXPECT_EQ(r.connectionTimeOut, 10);
    EXPECT_EQ(r.sessionTimeOut, 0);
    EXPECT_FALSE(r.ssl || r.sso || r.unicode || r.autoclose);
    EXPECT_FALSE(r.newPasswordGiven || r.newPasswordConfirmGiven);
    EXPECT_EQ(r.sessionControl, "D41D8CD98F00B204E9800998ECF8427E");  // digest of nothing
    EXPECT_EQ(r.scrambleConstant, "tzk");
  }
}

TEST(ConnectString, EverySetting) {
  // Names match in any case ("server"), and "yes" counts as true in any case; the server's leading
  // "TZ." is dropped.
  OPEN(r,
       "server=\"TZ.host.example:1090\" Application=| my  app | Session=| s1 | Open=| o | "
       "Close=|c| Certificate=| cert.pem | User=| bob | Password=| secret | "
       "TZ_NEW_PASSWORD=| n1 | TZ_NEW_PASSWORD_CONFIRM=|n2| TempDir=| /var/tmp | MsgSize=|100| "
       "SocketLog=|log.txt| Autoclose=| yes | Ssl=|YES| Sso=|yes| SsoPrincipal=| HTTP/ srv | "
       "Unicode=|Yes| SessionTimeOut=|30| ConnectionTimeOut=|-5| ScrambleConstant=|abc|");
  EXPECT_EQ(r.server, "host.example:1090");
  // Application is trimmed and its inner run of blanks shrinks to one, while Open and Certificate
  // keep their blanks exactly as given.
  EXPECT_EQ(r.application, "my app");
  EXPECT_EQ(r.sessionId, "s1");
  EXPECT_EQ(r.sessionOpen, " o ");
  EXPECT_EQ(r.sessionClose, "c");
  EXPECT_EQ(r.certificate, " cert.pem ");
  EXPECT_EQ(r.user, "bob");
  EXPECT_EQ(r.password, "secret");
  EXPECT_TRUE(r.newPasswordGiven);
  EXPECT_EQ(r.newPassword, "n1");
  EXPECT_TRUE(r.newPasswordConfirmGiven);
  EXPECT_EQ(r.newPasswordConfirm, "n2");
  // The separator of the platform is appended: "/" on POSIX, "\\" on Windows.
  EXPECT_EQ(r.tempDir, std::string("/var/tmp") + platform::kPathSeparator);
  // MsgSize is read in KB: 100 gives 100 * 1024 = 102400 bytes.
  EXPECT_EQ(r.maxMessageSize, 102400);
  EXPECT_EQ(r.socketLog, "log.txt");
  EXPECT_TRUE(r.autoclose && r.ssl && r.sso && r.unicode);
  // All blanks are removed from SsoPrincipal, inner ones too.
  EXPECT_EQ(r.ssoPrincipal, "HTTP/srv");
  EXPECT_EQ(r.sessionTimeOut, 30);
  // A negative ConnectionTimeOut is raised to 0.
  EXPECT_EQ(r.connectionTimeOut, 0);
  EXPECT_EQ(r.scrambleConstant, "abc");
  // ReplyTimeOut and CaFile are not in the text, so these two show their defaults.
  EXPECT_EQ(r.replyTimeOut, 300);
  EXPECT_EQ(r.caFile, "");
  EXPECT_EQ(r.sessionControl, "6080FE470BDE37626E652A6B63AD22D6");  // MD5 of "my appbobsecret"
}

TEST(ConnectString, ValueRules) {
  struct SizeCase {
    const char* text;
    int bytes;
  };
  // 5 KB and an empty value both come out as 10240, the smallest size. MaxMsgSize wins over
  // MsgSize whichever comes later. 99999999999 KB is capped at 2097151 * 1024 = 2147482624, the
  // largest multiple of 1024 that fits in an int.
  for (const SizeCase& c :
       {SizeCase{"MsgSize=|5|", 10240}, SizeCase{"MsgSize=||", 10240},
        SizeCase{"MaxMsgSize=|100|", 102400}, SizeCase{"MaxMsgSize=|50| MsgSize=|100|", 51200},
        SizeCase{"MsgSize=|99999999999|", 2147482624}}) {
    OPEN(r, c.text);
    EXPECT_EQ(r.maxMessageSize, c.bytes) << c.text;
  }
  {
    // Only the full word "yes" turns a flag on, and a non-numeric timeout reads as 0.
    OPEN(r, "Autoclose=|Y| SessionTimeOut=|abc| TZ_NEW_PASSWORD_CONFIRM=|x|");
    EXPECT_FALSE(r.autoclose);
    EXPECT_EQ(r.sessionTimeOut, 0);
    EXPECT_FALSE(r.newPasswordConfirmGiven);  // only together with TZ_NEW_PASSWORD
  }
  {
    // TZ_NEW_PASSWORD counts as given even when its value is empty.
    OPEN(r, "TempDir=|/var/tmp/| TZ_NEW_PASSWORD=||");
    EXPECT_EQ(r.tempDir, "/var/tmp/");  // already ends in a separator
    EXPECT_TRUE(r.newPasswordGiven);
  }
  {
    // A negative ReplyTimeOut becomes 0, and CaFile is trimmed.
    OPEN(r, "ReplyTimeOut=|-3| CaFile=| /etc/ca.pem | KeyFile=|k.pem|");
    EXPECT_EQ(r.replyTimeOut, 0);
    EXPECT_EQ(r.caFile, "/etc/ca.pem");
    EXPECT_EQ(r.keyFile, "k.pem");
  }
  {
    OPEN(r, "ReplyTimeOut=|30|");
    EXPECT_EQ(r.replyTimeOut, 30);
  }
  {
    // An empty TempDir gets no separator appended.
    OPEN(r, "TempDir=||");
    EXPECT_EQ(r.tempDir, "");
  }
}

TEST(ConnectString, ServerText) {
  {
    // Only the "TZ." prefix is dropped; the host's own dots stay.
    OPEN(r, "Server=|TZ.127.0.0.1:1081|");
    EXPECT_EQ(r.server, "127.0.0.1:1081");
  }
  {
    OPEN(r, "Server=|tz.host|");
    EXPECT_EQ(r.server, "host");
  }
  std::set<std::string> seen;
  // One host is picked from the ';' list on each open, so 200 opens are run to see both picks with
  // the port appended to each.
  for (int i = 0; i < 200; ++i) {
    OPEN(r, "Server=|a;b:1081|");
    seen.insert(r.server);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"a:1081", "b:1081"}));
  seen.clear();
  for (int i = 0; i < 200; ++i) {
    // The proxy part is kept in front of whichever host is chosen.
    OPEN(r, "Server=|PROXY::p:8080::a;b:1081|");
    seen.insert(r.server);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"PROXY::p:8080::a:1081", "PROXY::p:8080::b:1081"}));
  // The host is what precedes the first ':' after the proxy part, whatever follows it.
  seen.clear();
  for (int i = 0; i < 200; ++i) {
    OPEN(r, "Server=|a;b:1081:9|");
    seen.insert(r.server);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"a:1081:9", "b:1081:9"}));
  {
    // The proxy part ends at the first "::" after "PROXY::": the server is x, no choice.
    OPEN(r, "Server=|PROXY::http://p:8080::x::a;b:1|");
    EXPECT_EQ(r.server, "PROXY::http://p:8080::x::a;b:1");
  }
  {
    // Both entries give the same text, so one open fixes the result; the blank before ":7"
    // survives.
    OPEN(r, "Server=| a ; a :7|");
    EXPECT_EQ(r.server, "a :7");
  }
  {
    OPEN(r, "Server=|;x|");  // empty entries are kept and may be chosen
    // The empty pick may come out as an empty text or as the default host.
    EXPECT_TRUE(r.server == "" || r.server == "x" || r.server == "127.0.0.1") << r.server;
  }
}
