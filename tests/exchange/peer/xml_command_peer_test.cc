// REQUEST:XML_COMMAND end to end through the C API: against tzstandin (run as a process on
// 127.0.0.1, port 0, plain and TLS), through the Apache forward proxy of the peer tier, and
// against the stand-in's scripted mode standing in for a proxy that asks for credentials.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "standin_process.h"
#include "test_files.h"
#include "tzc.h"

namespace {

namespace fs = std::filesystem;
using tztest::ReadFile;
using tztest::Scratch;
using tztest::WriteFile;

// Runs REQUEST:XML_COMMAND end to end, one scenario per test. Each test starts a tzstandin process
// through StandIn and opens a Request from a connect string with the server and credentials. It
// makes XMLIN and XMLOUT file objects on paths in a per-test scratch directory, runs the command,
// then checks XMLOUT, the error fields, the session id, or the bytes recorded in a socket log or
// record directory. SetUp writes the small order document to in.xml before every test. Several
// tests also need the peer tier: its Apache proxy port and its TLS files under TZ_PEER_DIR.
const std::string kPeerDir = TZ_PEER_DIR;
// The Apache forward proxy of the peer tier is expected at this offset from the tier's base port;
// the TLS tunnel test and the Apache test both use it.
constexpr int kApacheProxy = TZ_PEER_PORT_BASE + 3;

// The stand-in's pattern bytes "abc...zabc...".
std::string Pattern(size_t size) {
  // Byte i is 'a' + i % 26, so Pattern(28) is the alphabet followed by "ab"; tests compare whole
  // answers against it byte for byte.
  std::string out(size, ' ');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

class StandIn : public tztest::StandInProcess {
 public:
  using StandInProcess::StandInProcess;
  // Gives the host:port text that goes between the pipes of Server=|...|, with port() taken from
  // StandInProcess.
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
};

// One request of the C API, closed at the end of the test.
class Request {
 public:
  // The handle is opened here and closed in the destructor, so tests scope a Request in a block
  // when they must read its log after the request is closed.
  explicit Request(const std::string& connect) : handle_(TzOpenRequest(connect.c_str())) {}
  ~Request() { TzCloseRequest(handle_); }
  int Run(const std::string& command) {
    // No output buffer is passed, so only the return value matters; the tests treat 1 as success
    // and 0 as failure.
    return TzCommand(handle_, command.c_str(), nullptr, -1, nullptr);
  }
  std::string Text(const std::string& command) {
    // The answer is read from a 4096-byte buffer, and the returned string ends at its first NUL;
    // the written count is not used.
    std::vector<char> out(4096);
    int written = 0;
    TzCommand(handle_, command.c_str(), out.data(), static_cast<int>(out.size()), &written);
    return out.data();
  }
  std::string Error(const char* field) {
    // Asks LOCAL:REQUEST:ERROR_INFO for a single field of the last error on this handle.
    return Text(std::string("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|") + field + "|");
  }
  // Joins CLASS, CODE and INFO with single blanks, for example "OBJECT 106 XMLIN". With an empty
  // class and info and a code of 0, it reads " 0 ", as the Failures table expects.
  std::string ErrorCode() { return Error("CLASS") + " " + Error("CODE") + " " + Error("INFO"); }
  // XMLIN and XMLOUT as file objects on the given paths.
  void Files(const std::string& in, const std::string& out) {
    // ASSERT_EQ inside a void helper only returns from Files on failure, so the calling test goes
    // on and reports later checks too.
    ASSERT_EQ(Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|XMLIN| TYPE=|FILE| FILENAME=|" + in + "|"),
              1);
    ASSERT_EQ(Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|XMLOUT| TYPE=|FILE| FILENAME=|" + out + "|"),
              1);
  }
  TzHandle handle() const { return handle_; }

 private:
  TzHandle handle_;
};

class XmlMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(tztest::kStandInProgram))
        << "tzstandin is missing: build the target tzstandin";
    // The scratch directory is named after the current test, so the documents, logs and temp files
    // of different tests never share a path.
    dir_ = Scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    in_ = dir_ + "/in.xml";
    out_ = dir_ + "/out.xml";
    // in.xml is rewritten for every test because LargeDocumentsStreamBothWays replaces it with a 3
    // MiB document.
    WriteFile(in_, kDocument);
  }

  // The password goes in unescaped between pipes, and extra settings follow after one blank.
  std::string Connect(const StandIn& server, const std::string& extra = "") const {
    return "Server=|" + server.address() + "| User=|ann| Password=|" + kPassword + "| " + extra;
  }

  // The plain XML case expects this order element to come back inside the answer.
  static constexpr const char* kDocument =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<order><item>tea</item></order>";
  // A password with characters that the query syntax reserves.
  static constexpr const char* kPassword = "p&s w+%d=1";
  std::string dir_, in_, out_;
};

TEST_F(XmlMode, TheThreeEntryPoints) {
  StandIn server({"--user", std::string("ann:") + kPassword});
  struct Case {
    const char* name;
    std::string connectExtra;
    std::string params;
    std::vector<std::string> expected;
  };
  // "YES" in any case and even " yes " with blanks selects the mode, while "Y" does not. The
  // service name "Order Desk" comes back as "orderdesk". In the caller's COMMAND text the leading
  // & is dropped, and CR and LF each become a blank, which is why two blanks stand before
  // X-Injected.
  const Case cases[] = {
      {"plain XML", "", "", {"<TzAnswer mode=\"XMLCOMMAND\"", "<order><item>tea</item></order>"}},
      {"SOAP=|yes| selects SOAP",
       "",
       "SOAP=|yes| SOAPACTION=|urn:buy|",
       {"<soap:Envelope", "mode=\"SOAPCOMMAND\"", "action=\"urn:buy\""}},
      {"SOAP=|Y| does not", "", "SOAP=|Y| SOAPACTION=|urn:buy|", {"mode=\"XMLCOMMAND\""}},
      {"web service with the tzdef defaults",
       "",
       "WEBS=|YES|",
       {"mode=\"WEBS\"", "application=\"tzdef\" service=\"tzdef\" operation=\"\""}},
      {"web service named, WEBS over SOAP",
       "Application=|shop|",
       "WEBS=| yes | SOAP=|YES| WEBSERVICE=|Order Desk| OPERATION=|place| SOAPACTION=|urn:p|",
       {"application=\"shop\" service=\"orderdesk\" operation=\"place\" action=\"urn:p\""}},
      {"caller's query text with a blank and a line break",
       "",
       "COMMAND=|&NOTE=two words\r\nX-Injected: 1|",
       {"command=\"NOTE=two words  X-Injected: 1\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Request per case, so no session or object carries over from the previous case.
    Request r(Connect(server, c.connectExtra));
    r.Files(in_, out_);
    ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND| " + c.params), 1) << r.ErrorCode();
    const std::string answer = ReadFile(out_);
    // Each expected piece only has to occur somewhere in XMLOUT; their order is not checked.
    for (const std::string& e : c.expected) EXPECT_NE(answer.find(e), std::string::npos) << answer;
  }
}

TEST_F(XmlMode, SessionIdAndThePasswordKeptOutOfTheLog) {
  StandIn server({"--user", std::string("ann:") + kPassword});
  // SocketLog records the bytes the client sent, which the checks after the block search.
  const std::string log = dir_ + "/socket.log";
  {
    // The request lives in an inner block so it is closed before the log is read.
    Request r(Connect(server, "SocketLog=|" + log + "|"));
    r.Files(in_, out_);
    ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND| WEBS=|YES|"), 1) << r.ErrorCode();
    const std::string id = r.Text("TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|");
    ASSERT_FALSE(id.empty());
    // The answer carries the same session id that GET_SESSION_ID reports on the handle.
    EXPECT_NE(ReadFile(out_).find("session=\"" + id + "\""), std::string::npos);
    // The next command goes in the same session, without credentials.
    ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND|"), 1) << r.ErrorCode();
    EXPECT_NE(ReadFile(out_).find("session=\"" + id + "\""), std::string::npos);
  }
  // The first request's path starts "tzdef/tzdef" with no leading slash, while the session
  // request's path starts "/TZS". Both forms are matched below.
  const std::string sent = ReadFile(log);
  EXPECT_NE(sent.find("POST tzdef/tzdef/TZS?WEBS&TZ_USER=ann&TZ_PASSWORD="), std::string::npos);
  // The request had no application: the web service's default became its own.
  EXPECT_NE(sent.find("&TZ_APPLICATION=tzdef HTTP/1.1"), std::string::npos);
  EXPECT_NE(sent.find("POST /TZS?XMLCOMMAND&TZ_SESSION_ID="), std::string::npos);
  EXPECT_EQ(sent.find("TZ_TIMEOUT"), std::string::npos);  // a session time-out of 0 is not sent
  EXPECT_NE(sent.find("Content-Type: text/xml"), std::string::npos);
  EXPECT_NE(sent.find("Tz_Source: TAMZO HTTP client"), std::string::npos);
  // Neither the raw pieces of the password nor their percent-encoded forms may appear anywhere in
  // what was sent.
  for (const char* secret : {"p&s", "p%26s", "w+%d", "w%20%2Bd"}) {
    EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
  }
}

TEST_F(XmlMode, SessionSettingsTravelInTheQuery) {
  StandIn server({"--user", "bob:old"});
  const std::string log = dir_ + "/socket.log";
  {
    // The confirmation differs: the server refuses with a 500 answer, stored like any other.
    Request r("Server=|" + server.address() +
              "| User=|bob| Password=|old| TZ_NEW_PASSWORD=|n1| "
              "TZ_NEW_PASSWORD_CONFIRM=|n2| SessionTimeOut=|30| Open=|start| Close=|stop| "
              "Application=|app| Autoclose=|YES| SocketLog=|" +
              log + "|");
    r.Files(in_, out_);
    ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND|"), 1) << r.ErrorCode();
    // The refusal is still result 1: the error document is written to XMLOUT like a normal answer.
    EXPECT_NE(ReadFile(out_).find("<TzError code=\"1004\""), std::string::npos) << ReadFile(out_);
  }
  // The new passwords appear only as ** in the log, followed by the session settings in this exact
  // order, up to the end of the request line.
  EXPECT_NE(ReadFile(log).find("&TZ_NEW_PASSWORD=**&TZ_NEW_PASSWORD_CONFIRM=**&TZ_APPLICATION="
                               "app&TZ_TIMEOUT=30&TZ_SESSION_OPEN=start&TZ_SESSION_CLOSE=stop&"
                               "TZ_CLOSE_SESSION=YES HTTP/1.1"),
            std::string::npos)
      << ReadFile(log);
  {
    // The confirmation now matches, so this request carries the password change that the last
    // request depends on.
    Request r("Server=|" + server.address() +
              "| User=|bob| Password=|old| TZ_NEW_PASSWORD=|n1| "
              "TZ_NEW_PASSWORD_CONFIRM=|n1| Autoclose=|YES|");
    r.Files(in_, out_);
    ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND|"), 1) << r.ErrorCode();
    EXPECT_NE(ReadFile(out_).find("<TzAnswer"), std::string::npos) << ReadFile(out_);
    // Autoclose closed the session: the answer's empty TZ_SESSION_ID leaves none.
    EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|"), "");
  }
  Request r("Server=|" + server.address() + "| User=|bob| Password=|n1|");
  r.Files(in_, out_);
  ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND|"), 1) << r.ErrorCode();
  EXPECT_NE(ReadFile(out_).find("<TzAnswer"), std::string::npos) << ReadFile(out_);
}

TEST_F(XmlMode, Failures) {
  StandIn server({"--user", std::string("ann:") + kPassword});
  struct Case {
    const char* name;
    std::string connect;
    // Runs after Files, to remove or replace one of the two objects.
    std::string setup;  // after XMLIN and XMLOUT are made
    std::string params;
    int result;
    // Compared with ErrorCode(), so the three parts are joined with single blanks.
    std::string error;   // class, code, info
    std::string answer;  // a piece of XMLOUT afterwards
  };
  const std::string good = Connect(server);
  // A 500 or 503 answer still counts as success with code 0, and its body lands in XMLOUT. Only
  // failures before any answer arrives return 0. Port 1 with a one-second ConnectionTimeOut gives
  // the case where nobody listens.
  const Case cases[] = {
      {"XMLIN missing", good, "TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|XMLIN|", "", 0,
       "OBJECT 106 XMLIN", ""},
      {"XMLIN not a file object", good,
       "TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|XMLIN| TYPE=|STRING| REPLACE=|YES| VALUE=|<a/>|", "", 0,
       "OBJECT 139 XMLIN", ""},
      {"XMLOUT not a file object", good,
       "TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|XMLOUT| TYPE=|BINARY| REPLACE=|YES|", "", 0,
       "OBJECT 139 XMLOUT", ""},
      {"wrong password: the 500 answer is stored",
       "Server=|" + server.address() + "| User=|ann| Password=|nope|", "", "", 1, " 0 ",
       "<TzError code=\"1001\""},
      {"any other status is an answer too", good, "", "COMMAND=|&STATUS=503|", 1, " 0 ",
       "<TzAnswer"},
      {"nobody listening",
       "Server=|127.0.0.1:1| ConnectionTimeOut=|1| User=|ann| Password=|" + std::string(kPassword) +
           "|",
       "", "", 0, "REQUEST 104 127.0.0.1:1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the old answer first keeps a previous case's XMLOUT from satisfying this case's
    // check.
    fs::remove(out_);
    Request r(c.connect);
    r.Files(in_, out_);
    if (!c.setup.empty()) {
      ASSERT_EQ(r.Run(c.setup), 1);
    }
    // EXPECT rather than ASSERT, so every case in the table runs even after one fails.
    EXPECT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND| " + c.params), c.result);
    EXPECT_EQ(r.ErrorCode(), c.error);
    if (!c.answer.empty()) {
      EXPECT_NE(ReadFile(out_).find(c.answer), std::string::npos);
    }
    // The error INFO must never contain the password, whether the run failed or not.
    EXPECT_EQ(r.Error("INFO").find("p&s"), std::string::npos);
  }
}

TEST_F(XmlMode, WithoutXmloutTheDocumentIsStillSent) {
  StandIn server({"--user", std::string("ann:") + kPassword});
  Request r(Connect(server));
  r.Files(in_, out_);
  // With XMLOUT removed, the command below returns 0 and reports the missing object. A session id
  // still exists afterwards, which shows the document was sent and answered anyway.
  ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|XMLOUT|"), 1);
  EXPECT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND|"), 0);
  EXPECT_EQ(r.ErrorCode(), "OBJECT 106 XMLOUT");
  EXPECT_FALSE(r.Text("TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|").empty());  // it was answered
}

TEST_F(XmlMode, LargeDocumentsStreamBothWays) {
  StandIn server({"--user", std::string("ann:") + kPassword, "--temp-dir", dir_});
  const std::string temp = dir_ + "/tmp";
  fs::create_directories(temp);
  // 3 MiB against a message limit of 64 KiB: sent from its file, answered into a temporary one.
  const std::string big = "<big>" + Pattern(3 << 20) + "</big>";
  WriteFile(in_, big);
  Request r(Connect(server, "MaxMsgSize=|64| TempDir=|" + temp + "|"));
  r.Files(in_, out_);
  ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND| COMMAND=|&ANSWER=RAW|"), 1) << r.ErrorCode();
  EXPECT_TRUE(ReadFile(out_) == big) << "the echoed document differs";
  // SIZE=5000000 asks for a generated answer of 5,000,000 pattern bytes.
  ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND| COMMAND=|&SIZE=5000000|"), 1)
      << r.ErrorCode();
  EXPECT_TRUE(ReadFile(out_) == Pattern(5000000)) << "the generated answer differs";
  EXPECT_EQ(ReadFile(in_).size(), big.size());  // the document's own file stays
  // Both exchanges must delete their temporary body files from the client's temp directory.
  EXPECT_TRUE(fs::is_empty(temp)) << "temporary body files were left behind";
}

// A large answer lands in XMLOUT as a copy would: the file keeps its permissions, and a link
// named XMLOUT gets the answer written into the file it points to.
TEST_F(XmlMode, LargeAnswerIntoAnExistingFileOrThroughALink) {
  StandIn server({"--user", std::string("ann:") + kPassword});
  const std::string temp = dir_ + "/tmp";
  fs::create_directories(temp);
  const std::string link = dir_ + "/link.xml";
  // out.xml starts as "old" with mode 0640, so the test can check that writing the answer keeps
  // those permissions.
  WriteFile(out_, "old");
  fs::permissions(out_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(out_, link);
  // The first pass names the file itself; the second names the link, whose target is out.xml.
  for (const std::string& name : {out_, link}) {
    SCOPED_TRACE(name);
    Request r(Connect(server, "MaxMsgSize=|64| TempDir=|" + temp + "|"));
    r.Files(in_, name);
    ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND| COMMAND=|&SIZE=200000|"), 1)
        << r.ErrorCode();
    // Both passes read out.xml, so on the second pass the answer must have gone through the link
    // into the file it points to.
    EXPECT_TRUE(ReadFile(out_) == Pattern(200000)) << "the answer differs";
    // Masking with perms::all drops the non-permission bits before comparing.
    EXPECT_EQ(fs::status(out_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_empty(temp)) << "temporary body files were left behind";
    // Restores "old" so the second pass starts from the same content.
    WriteFile(out_, "old");
  }
}

TEST_F(XmlMode, OverTlsDirectAndThroughATunnel) {
  const std::string tls = kPeerDir + "/tls/";
  ASSERT_TRUE(fs::exists(tls + "server.pem")) << "the peer tier's certificates are missing "
                                                 "(scripts/peers/start.sh makes them)";
  StandIn server({"--user", std::string("ann:") + kPassword, "--cert", tls + "server.pem", "--key",
                  tls + "server.key"});
  const std::string direct = server.address();
  const std::string tunnel =
      "PROXY::http://127.0.0.1:" + std::to_string(kApacheProxy) + "::" + server.address();
  for (const std::string& where : {direct, tunnel}) {
    SCOPED_TRACE(where);
    // Both the direct path and the tunnel verify the server against the peer tier's CA file.
    Request r("Server=|" + where + "| User=|ann| Password=|" + kPassword + "| Ssl=|YES| CaFile=|" +
              tls + "ca.pem|");
    r.Files(in_, out_);
    ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND| SOAP=|YES|"), 1) << r.ErrorCode();
    EXPECT_NE(ReadFile(out_).find("mode=\"SOAPCOMMAND\""), std::string::npos) << ReadFile(out_);
  }
}

TEST_F(XmlMode, ThroughTheApacheForwardProxy) {
  StandIn server({"--user", std::string("ann:") + kPassword});
  Request r("Server=|PROXY::http://127.0.0.1:" + std::to_string(kApacheProxy) +
            "::" + server.address() + "| User=|ann| Password=|" + kPassword + "|");
  r.Files(in_, out_);
  ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND|"), 1) << r.ErrorCode();
  EXPECT_NE(ReadFile(out_).find("mode=\"XMLCOMMAND\""), std::string::npos) << ReadFile(out_);
  // The web-service path, which has no slash of its own, in an absolute URI.
  ASSERT_EQ(r.Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND| WEBS=|YES| WEBSERVICE=|desk|"), 1)
      << r.ErrorCode();
  EXPECT_NE(ReadFile(out_).find("service=\"desk\""), std::string::npos) << ReadFile(out_);
}

// The request a proxy gets, recorded by the stand-in's scripted mode: an absolute URI with the
// server's address, the server in Host, and the answer taken as from the server itself.
TEST_F(XmlMode, WhatAProxyReceives) {
  const std::string ok = dir_ + "/200.http";
  // The Content-Length of 9 counts "<done/>" (7 bytes) plus CR LF (2 bytes), which is exactly the
  // XMLOUT expected below.
  WriteFile(ok, "HTTP/1.1 200 OK\r\nTZ_SESSION_ID: 7\r\nContent-Length: 9\r\n\r\n<done/>\r\n");
  struct Case {
    const char* server;  // %d: the proxy's port
    const char* params;
    const char* requestLine;
  };
  // Credentials in parentheses may follow the proxy or the server; in both cases s3cr3t must never
  // reach the proxy.
  const Case cases[] = {
      {"PROXY::http://127.0.0.1:%d(pu;s3cr3t)::srv:1081", "",
       "POST http://srv:1081/TZS?XMLCOMMAND&TZ_USER=ann&"},
      {"PROXY::http://127.0.0.1:%d::srv:1090(pu;s3cr3t)", "SOAP=|YES|",
       "POST http://srv:1090/TZS?SOAPCOMMAND&TZ_USER=ann&"},
      {"PROXY::http://127.0.0.1:%d::srv:1081", "WEBS=|YES| OPERATION=|op|",
       "POST http://srv:1081/tzdef/tzdef/TZS?WEBS&Operation=op&TZ_USER=ann&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    const std::string record = dir_ + "/record";
    // The record directory is emptied so request-1.bin can only come from this case's request.
    fs::remove_all(record);
    fs::create_directories(record);
    StandIn proxy({"--scripted", "--reply", ok, "--record", record});
    char server_text[128];
    std::snprintf(server_text, sizeof server_text, c.server, proxy.port());
    Request r(std::string("Server=|") + server_text + "| User=|ann| Password=|x|");
    r.Files(in_, out_);
    ASSERT_EQ(r.Run(std::string("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND| ") + c.params), 1)
        << r.ErrorCode();
    EXPECT_EQ(ReadFile(out_), "<done/>\r\n");
    // The session id comes from the canned reply's TZ_SESSION_ID header, as it would from the
    // server itself.
    EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|"), "7");
    const std::string sent = ReadFile(record + "/request-1.bin");
    // rfind with position 0 returns 0 only when the recorded request begins with the expected
    // request line.
    EXPECT_EQ(sent.rfind(c.requestLine, 0), 0u) << sent;
    // "srv:10" matches both 1081 and 1090, so one check covers every case's Host header.
    EXPECT_NE(sent.find("\r\nHost: srv:10"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("s3cr3t"), std::string::npos) << sent;
  }
}

}  // namespace
