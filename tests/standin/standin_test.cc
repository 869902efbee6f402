// Tests of tzstandin, the stand-in server, run as a real process on 127.0.0.1 and spoken to over
// raw sockets (and through curl for TLS and Digest). The client library lends only its password
// scrambler and object image reader, to check the stand-in against independent code.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "child_process.h"
#include "objects/local_container.h"
#include "objects/local_object.h"
#include "objects/object_image.h"
#include "scratch_dir.h"
#include "standin_process.h"
#include "test_certificate.h"
#include "test_files.h"
#include "transport/scramble.h"

namespace {

namespace fs = std::filesystem;

using tztest::MakeCertificate;
using tztest::ReadFile;
using tztest::Scratch;
using tztest::WriteFile;
using StandIn = tztest::StandInProcess;

// Runs a program (looked up in PATH) with its stdout into `out`; the exit status, or -1.
int RunProgram(const std::vector<std::string>& args, std::string& out) {
  // Forwards args[0] as the program and the rest as its arguments; stdout is appended to `out`,
  // not copied over it, so a caller reusing one string must clear it between runs.
  tztest::ProcessResult run =
      tztest::RunProgram(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  out += run.out;
  return run.exit_code;
}

// One HTTP response as Exchange parses it; status and headers keep their defaults when no blank
// line ending the head ever arrives.
struct HttpReply {
  bool complete = false;  // all Content-Length bytes arrived
  int status = 0;
  std::map<std::string, std::string> headers;  // upper-case names
  std::string body;
};

// Opens a TCP connection to the loopback address on `port`; returns the descriptor, or -1 when
// connect fails, in which case the socket is closed here.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Each char is cast to unsigned char before toupper, because bytes of 0x80 and above would
// otherwise reach it as negative values, which toupper does not accept.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Sends raw bytes on a new connection and reads one response (the whole body, or what arrives
// before the server drops the connection).
HttpReply Exchange(int port, const std::string& bytes) {
  HttpReply reply;
  int fd = Connect(port);
  if (fd < 0) return reply;
  // MSG_NOSIGNAL keeps a server that has already closed the connection from killing the test
  // process with SIGPIPE.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string data;
  char buffer[65536];
  size_t head_end = std::string::npos;
  uint64_t length = 0;
  // Reads until the whole declared body is in, or until recv returns 0 or an error because the
  // server dropped the connection.
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    data.append(buffer, n);
    // The head is parsed only once, the first time the blank line shows up in the bytes gathered
    // so far; later reads only append body bytes.
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::istringstream lines(data.substr(0, head_end));
      std::string line;
      std::getline(lines, line);
      // The status is the number after the first space of the status line: "HTTP/1.1 200 OK" gives
      // 200, atoi stopping at the space before the reason.
      reply.status = std::atoi(line.substr(line.find(' ') + 1).c_str());
      while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // Names are upper-cased for lookup, and the first byte after the colon, the usual space,
        // is dropped: "Content-Length: 28" is stored as CONTENT-LENGTH = "28".
        reply.headers[Upper(line.substr(0, colon))] = value.empty() ? value : value.substr(1);
      }
      // Without a Content-Length header, operator[] inserts an empty value, strtoull gives 0, and
      // the reply counts as whole as soon as the head ends.
      length = std::strtoull(reply.headers["CONTENT-LENGTH"].c_str(), nullptr, 10);
    }
    // head_end + 4 skips the CRLFCRLF; a head ending at offset 100 with length 28 needs 132 bytes
    // before the loop stops.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
  }
  close(fd);
  if (head_end == std::string::npos) return reply;
  reply.body = data.substr(head_end + 4);
  // complete stays false when the server dropped the connection before the declared length, as the
  // CUT fault test expects.
  reply.complete = reply.body.size() >= length;
  return reply;
}

// One multipart part; headers keep their sent order and case, while Get and Has compare names
// case-insensitively.
struct Part {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Returns the first matching value, or "" when absent, so an empty value and a missing header
  // look the same here; Has tells them apart.
  std::string Get(const std::string& name) const {
    for (const auto& h : headers)
      if (Upper(h.first) == Upper(name)) return h.second;
    return "";
  }
  bool Has(const std::string& name) const {
    for (const auto& h : headers)
      if (Upper(h.first) == Upper(name)) return true;
    return false;
  }
};

// Splits a multipart reply body the way the client reads it: delimiter lines, headers up to a
// blank line, then Content-Length bytes of body.
std::vector<Part> SplitReply(const std::string& body, const std::string& boundary) {
  std::vector<Part> parts;
  const std::string delimiter = "--" + boundary;
  size_t at = 0;
  // Scans line by line for delimiter lines, skipping anything else, such as a preamble or the CRLF
  // that follows the previous part's body.
  while (at < body.size()) {
    size_t lf = body.find('\n', at);
    if (lf == std::string::npos) break;
    std::string line = body.substr(at, lf - at);
    at = lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // rfind at position 0 is a starts-with test, so the closing delimiter also passes here and is
    // caught on the next line.
    if (line.rfind(delimiter, 0) != 0) continue;
    if (line == delimiter + "--") break;
    Part part;
    while (at < body.size()) {
      lf = body.find('\n', at);
      // Headers cut off without a line feed end the split, returning the parts completed so far.
      if (lf == std::string::npos) return parts;
      line = body.substr(at, lf - at);
      at = lf + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The blank line ends this part's headers; its body starts right after it.
      if (line.empty()) break;
      size_t colon = line.find(':');
      // Assumes ": " between name and value, the form BuildExchange and the replies use, hence
      // colon + 2.
      part.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    // The body is exactly Content-Length bytes rather than whatever lies before the next
    // delimiter, so binary bodies holding delimiter-like bytes stay whole; a part without
    // Content-Length gets an empty body, and substr clips a length running past the end.
    uint64_t length = std::strtoull(part.Get("Content-Length").c_str(), nullptr, 10);
    part.body = body.substr(at, length);
    at += length;
    parts.push_back(part);
  }
  return parts;
}

// One command part: service, klass and command become the Tz_Service, Tz_Class and Tz_Command
// headers, params become further headers and body becomes the part body.
struct Command {
  std::string service, klass, command;
  std::vector<std::pair<std::string, std::string>> params;
  std::string body;
};

// Boundary of the requests built here; replies are split on the separate boundary given in Send.
const char kBoundary[] = "tamzo_multipart_separator";

// A command exchange as the client builds it: part 0, one part per command, the closing part.
std::string BuildExchange(const std::vector<std::pair<std::string, std::string>>& head,
                          const std::vector<Command>& commands) {
  std::string body;
  for (const Command& c : commands) {
    body += std::string("\r\n--") + kBoundary + "\r\n";
    // A std::map sends the headers sorted by name, and a param named like a default header
    // replaces that default instead of adding a second line.
    std::map<std::string, std::string> headers = {{"Content-Type", "tamzo/command"},
                                                  {"Tz_Service", c.service},
                                                  {"Tz_Class", c.klass},
                                                  {"Tz_Command", c.command},
                                                  {"Tz_In_Container", ""},
                                                  {"Tz_Out_Container", ""},
                                                  {"Tz_Language", ""}};
    for (const auto& p : c.params) headers[p.first] = p.second;
    // Content-Length is sent only for a non-empty body, so a command without a body has no length
    // header.
    if (!c.body.empty()) headers["Content-Length"] = std::to_string(c.body.size());
    for (const auto& [name, value] : headers) body += name + ": " + value + "\r\n";
    body += "\r\n" + c.body;
  }
  // The closing delimiter and a final blank line end the multipart body; the outer Content-Length
  // below counts only this body, not the HTTP head.
  body += std::string("\r\n--") + kBoundary + "--\r\n\r\n";
  std::string message = "POST /TZS?Tamzo HTTP/1.1\r\n";
  message += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  message += std::string("Content-Type: multipart/form-data; boundary=") + kBoundary + "\r\n";
  message += "Host: 127.0.0.1\r\nTz_Source: TAMZO HTTP client\r\n";
  // `head` carries the login or session headers from Login or InSession, or nothing at all, as in
  // the curl test.
  for (const auto& [name, value] : head) message += name + ": " + value + "\r\n";
  return message + "\r\n" + body;
}

struct Batch {
  HttpReply http;
  std::vector<Part> parts;  // parts[0] is the batch part
};

// Builds, sends and splits one batch; a missing head or a cut body yields fewer parts, which the
// tests check through parts.size().
Batch Send(int port, const std::vector<std::pair<std::string, std::string>>& head,
           const std::vector<Command>& commands) {
  Batch batch;
  batch.http = Exchange(port, BuildExchange(head, commands));
  batch.parts = SplitReply(batch.http.body, "tzstandin_reply_boundary");
  return batch;
}

// Credentials as the client sends them for a request without a session.
std::vector<std::pair<std::string, std::string>> Login(const std::string& user,
                                                       const std::string& password,
                                                       const std::string& machine = "host1",
                                                       const std::string& application = "app") {
  // An empty password is sent empty and unscrambled; any other is scrambled in place under a key
  // made from the machine name, the constant "tzk" and the application, the same values the
  // headers below carry.
  std::string scrambled = password;
  if (!scrambled.empty()) ScramblePassword(ScrambleKey(machine, "tzk", application), scrambled);
  return {{"Tz_Machine_Name", machine}, {"Tz_Machine_User", "tester"},
          {"Tz_Session_Id", ""},        {"Tz_User", user},
          {"Tz_Password", scrambled},   {"Tz_Application", application},
          {"Tz_TimeOut", "0"}};
}

// Headers for a request inside an existing session: no user or password, only the session id and
// its control string.
std::vector<std::pair<std::string, std::string>> InSession(const std::string& id,
                                                           const std::string& control) {
  return {{"Tz_Machine_Name", "host1"}, {"Tz_Session_Id", id}, {"Tz_Control", control}};
}

std::string Control(const std::string& application, const std::string& user,
                    const std::string& password) {
  // The control is the upper-case MD5 hex of application, user and password joined with nothing
  // between; Control("app", "ann", "pw 1") hashes "appannpw 1".
  return Upper(Md5Hex(application + user + password));
}

Command Echo(std::vector<std::pair<std::string, std::string>> params) {
  return {"TEST", "CMD", "ECHO", std::move(params), ""};
}

// The text result of a command part: its body without the final byte.
std::string Text(const Part& part) {
  // For "A=|1|" the body is six bytes, and the final byte is cut off before comparing; an empty
  // body gives "".
  return part.body.empty() ? "" : part.body.substr(0, part.body.size() - 1);
}

// The first login with one command gives two parts: the batch part carrying the new session id,
// and the command's own part.
TEST(StandIn, SessionStartsWithCredentialsAndContinuesWithItsControl) {
  StandIn server({"--user", "ann:pw 1"});
  Batch first = Send(server.port(), Login("ann", "pw 1"), {Echo({{"A", "1"}})});
  ASSERT_EQ(first.parts.size(), 2u) << first.http.body;
  const std::string id = first.parts[0].Get("TZ_SESSION_ID");
  EXPECT_FALSE(id.empty());
  EXPECT_FALSE(first.parts[0].Has("TZERROR"));
  EXPECT_EQ(Text(first.parts[1]), "A=|1|");
  EXPECT_EQ(first.parts[1].body.size(), 6u);  // the text and one final byte

  // This request has no credentials; the control built from the same application, user and
  // password continues the session.
  Batch again = Send(server.port(), InSession(id, Control("app", "ann", "pw 1")), {Echo({})});
  ASSERT_EQ(again.parts.size(), 2u);
  EXPECT_EQ(again.parts[0].Get("TZ_SESSION_ID"), id);
  EXPECT_EQ(again.parts[1].Get("TZ_ERROR_CODE"), "0");

  // "0123" is not the session's control, so the batch part reports error 1003.
  Batch wrong_control = Send(server.port(), InSession(id, "0123"), {Echo({})});
  ASSERT_EQ(wrong_control.parts.size(), 2u);
  EXPECT_EQ(wrong_control.parts[0].Get("TZERROR"), "yes");
  EXPECT_EQ(wrong_control.parts[0].Get("TZ_ERROR_CODE"), "1003");

  // After SESSION CLOSE the batch part carries an empty session id, and reusing the old id gives
  // 1002.
  Batch closing = Send(server.port(), InSession(id, Control("app", "ann", "pw 1")),
                       {{"SYSTEM", "SESSION", "CLOSE", {}, ""}});
  EXPECT_EQ(closing.parts.at(0).Get("TZ_SESSION_ID"), "");
  Batch gone = Send(server.port(), InSession(id, Control("app", "ann", "pw 1")), {Echo({})});
  EXPECT_EQ(gone.parts.at(0).Get("TZ_ERROR_CODE"), "1002");
}

TEST(StandIn, PasswordsAreUnscrambledWithTheKeyRule) {
  const std::string long_password(200, 'L');
  const std::string exact = std::string(112, 'x');
  // "u0:" defines a user with an empty password; the others cover one byte, eight bytes, exactly
  // 112 bytes, more than 112 bytes, and bytes of 0x80 and above.
  StandIn server({"--user", "u0:", "--user", "u1:a", "--user", "u8:12345678", "--user",
                  "u112:" + exact, "--user", "u200:" + long_password, "--user",
                  "u9:p\xE9ssw\xF6rd"});
  struct Case {
    std::string user, password, machine;
    bool accepted;
  } cases[] = {
      {"u0", "", "host1", true},
      {"u1", "a", "host1", true},
      {"u8", "12345678", "host1", true},
      {"u8", "12345679", "host1", false},
      {"u112", exact, "host1", true},
      {"u200", long_password, "host1", true},  // only its leading 112 bytes travel
      {"u200", long_password.substr(0, 199), "host1", false},
      {"u9", "p\xE9ssw\xF6rd", "H\xD6ST-\xE9t\xE9", true},  // key bytes of 0x80 and more
      {"u9", "p\xE9ssw\xF6rd", "other", true},
      {"nobody", "a", "host1", false},
  };
  // Each case logs in afresh; an accepted case gets a session id and code 0, a refused one no id
  // and code 1001.
  for (const Case& c : cases) {
    Batch b = Send(server.port(), Login(c.user, c.password, c.machine), {Echo({})});
    ASSERT_EQ(b.parts.size(), 2u) << c.user;
    EXPECT_EQ(b.parts[0].Get("TZ_SESSION_ID").empty(), !c.accepted) << c.user << " " << c.password;
    EXPECT_EQ(b.parts[0].Get("TZ_ERROR_CODE"), c.accepted ? "0" : "1001") << c.user;
  }
  // A password scrambled under another key constant is refused.
  std::string scrambled = "a";
  // Same password, machine and application, but a key built with another constant, so the server's
  // unscrambling cannot give back "a".
  ScramblePassword(ScrambleKey("host1", "zzz", "app"), scrambled);
  auto head = Login("u1", "");
  for (auto& h : head)
    if (h.first == "Tz_Password") h.second = scrambled;
  EXPECT_EQ(Send(server.port(), head, {Echo({})}).parts.at(0).Get("TZ_ERROR_CODE"), "1001");
}

TEST(StandIn, CommandsAnswerTextsAndErrors) {
  StandIn server({});
  // Each case expects an error code, a reply text and a TZ_ERROR_INFO; ECHO with B and A answers
  // them as A then B, the order BuildExchange's header map sends them in, TEXT with SIZE 30
  // repeats the alphabet to 30 letters (26 and then "abcd"), and an unknown command answers 2001
  // with its three names joined by colons.
  struct Case {
    Command command;
    std::string code, text, error_info;
  } cases[] = {
      {Echo({{"B", "two words"}, {"A", ""}}), "0", "A=|| B=|two words|", ""},
      {{"TEST", "CMD", "TEXT", {{"TEXT", "abc"}}, ""}, "0", "abc", ""},
      {{"TEST", "CMD", "TEXT", {{"SIZE", "30"}}, ""}, "0", "abcdefghijklmnopqrstuvwxyzabcd", ""},
      {{"TEST", "CMD", "FAIL", {{"CODE", "77"}, {"INFO", "why"}}, ""}, "77", "", "why"},
      {{"TEST", "CMD", "SLEEP", {{"MS", "20"}}, ""}, "0", "slept 20", ""},
      {{"SYSTEM", "MISC", "NOP", {{"TZ_PROC", "proc1"}}, ""}, "0", "proc1 done", ""},
      {{"SYSTEM", "MISC", "NOP", {}, ""}, "0", "", ""},
      {{"NO", "SUCH", "THING", {}, ""}, "2001", "", "NO:SUCH:THING"},
  };
  for (const Case& c : cases) {
    // Each case runs in a fresh session opened with an empty user and password.
    Batch b = Send(server.port(), Login("", ""), {c.command});
    ASSERT_EQ(b.parts.size(), 2u) << c.command.command;
    // The command part names the service it was sent with.
    EXPECT_EQ(b.parts[1].Get("TZ_SERVICE"), c.command.service);
    EXPECT_EQ(b.parts[1].Get("TZ_ERROR_CODE"), c.code) << c.command.command;
    EXPECT_EQ(Text(b.parts[1]), c.text) << c.command.command;
    EXPECT_EQ(b.parts[1].Get("TZ_ERROR_INFO"), c.error_info) << c.command.command;
  }
  // With stop-on-error, what follows a failure is not run.
  auto head = Login("", "");
  // Tz_Stop_On_Error goes with the login headers, so it applies to the whole batch.
  head.emplace_back("Tz_Stop_On_Error", "yes");
  Batch b =
      Send(server.port(), head, {Echo({}), {"TEST", "CMD", "FAIL", {{"CODE", "5"}}, ""}, Echo({})});
  // Three commands plus the batch part give four parts; the echo after the failing command answers
  // 2003 instead of running.
  ASSERT_EQ(b.parts.size(), 4u);
  EXPECT_EQ(b.parts[3].Get("TZ_ERROR_CODE"), "2003");
}

TEST(StandIn, ObjectsSentAreReturnedAndBuiltInImagesReadBack) {
  // A small spill threshold sends the larger object through a temporary file, which goes
  // with the session when the server stops.
  const std::string spill = Scratch("spill");
  // The server is held through a unique_ptr so the test can stop it before its end and then look
  // at the spill directory.
  auto server_owner =
      std::make_unique<StandIn>(std::vector<std::string>{"--spill", "1000", "--temp-dir", spill});
  StandIn& server = *server_owner;
  std::string binary;
  // 100000 bytes from i * 7 truncated to char, passing through every byte value including zero,
  // far above the 1000-byte spill threshold.
  for (int i = 0; i < 100000; ++i) binary += static_cast<char>(i * 7);
  Batch sent = Send(server.port(), Login("", ""),
                    {{"SYSTEM", "OBJECT", "SEND", {{"NAME", "Big.One"}, {"TYPE", "8"}}, binary},
                     {"SYSTEM", "OBJECT", "SEND", {{"NAME", "small"}, {"TYPE", "3"}}, "xyz"}});
  ASSERT_EQ(sent.parts.size(), 3u);
  const std::string id = sent.parts[0].Get("TZ_SESSION_ID");
  // Objects live in the session, so the GETs continue the session the SENDs opened, with the
  // control for application "app" and empty user and password.
  Batch got = Send(server.port(), InSession(id, Control("app", "", "")),
                   {{"SYSTEM", "OBJECT", "GET", {{"NAME", "big one"}}, ""},
                    {"SYSTEM", "OBJECT", "GET", {{"NAME", "SMALL"}}, ""},
                    {"SYSTEM", "OBJECT", "GET", {{"NAME", "missing"}}, ""}});
  ASSERT_EQ(got.parts.size(), 4u);
  // The object sent as "Big.One" is found under "big one", and the reply names it as it was asked
  // for.
  EXPECT_EQ(got.parts[1].Get("TYPE"), "8");
  EXPECT_EQ(got.parts[1].Get("NAME"), "big one");
  EXPECT_TRUE(got.parts[1].body == binary);
  EXPECT_EQ(got.parts[2].body, "xyz");
  // A missing object answers 2002 and carries no TYPE header.
  EXPECT_EQ(got.parts[3].Get("TZ_ERROR_CODE"), "2002");
  EXPECT_FALSE(got.parts[3].Has("TYPE"));

  // A new login, so a fresh session: the STANDIN_ names are answered without having been sent.
  Batch built =
      Send(server.port(), Login("", ""),
           {{"SYSTEM", "OBJECT", "GET", {{"NAME", "STANDIN_TRUE"}}, ""},
            {"SYSTEM", "OBJECT", "GET", {{"NAME", "STANDIN_INTEGER"}}, ""},
            {"SYSTEM", "OBJECT", "GET", {{"NAME", "STANDIN_STRING"}}, ""},
            {"SYSTEM", "OBJECT", "GET", {{"NAME", "STANDIN_LIST"}}, ""},
            {"SYSTEM", "OBJECT", "GET", {{"NAME", "STANDIN_KEYED"}}, ""},
            {"SYSTEM", "OBJECT", "GET", {{"NAME", "STANDIN_TABLE"}}, ""},
            {"SYSTEM", "OBJECT", "GET", {{"NAME", "STANDIN_BIG"}, {"SIZE", "100000"}}, ""}});
  ASSERT_EQ(built.parts.size(), 8u);
  TzLocalContainer container;
  for (size_t i = 1; i <= 6; ++i) {
    const std::string name = "o" + std::to_string(i);
    ASSERT_TRUE(container.CreateObject(name, std::atoi(built.parts[i].Get("TYPE").c_str())));
    EXPECT_TRUE(ReadObjectImage(*container.FindObject(name), built.parts[i].body)) << i;
  }
  EXPECT_TRUE(static_cast<TzObjBoolean*>(container.FindObject("o1"))->value);
  EXPECT_EQ(static_cast<TzObjInteger*>(container.FindObject("o2"))->value, -5);
  EXPECT_EQ(static_cast<TzObjString*>(container.FindObject("o3"))->value,
            "Hello from the stand-in");
  auto* list = static_cast<TzObjStringList*>(container.FindObject("o4"));
  ASSERT_EQ(list->Size(), 3);
  EXPECT_EQ(list->Get(1), "");
  EXPECT_EQ(static_cast<TzObjIndStringList*>(container.FindObject("o5"))->value.Get("beta"), "two");
  EXPECT_EQ(static_cast<TzObjTable*>(container.FindObject("o6"))->table().NumRows(), 2);
  // STANDIN_BIG answers with a body of the SIZE asked for.
  EXPECT_EQ(built.parts[7].body.size(), 100000u);
  // While the server runs, the spilled object is still on disk; stopping it ends the session and
  // removes the temporary file.
  EXPECT_FALSE(fs::is_empty(spill));
  server_owner.reset();
  EXPECT_TRUE(fs::is_empty(spill));
}

TEST(StandIn, FaultModesBreakTheReplyAsAsked) {
  StandIn server({});
  // Sends an echo whose FAULT parameter names the fault, followed by any further commands, in a
  // new session each time.
  auto faulty = [&](const std::string& fault, std::vector<Command> more = {}) {
    std::vector<Command> commands = {Echo({{"FAULT", fault}})};
    commands.insert(commands.end(), more.begin(), more.end());
    return Send(server.port(), Login("", ""), commands);
  };
  Batch b = faulty("NO_SESSION_ID");
  ASSERT_EQ(b.parts.size(), 2u);
  EXPECT_FALSE(b.parts[0].Has("TZ_SESSION_ID"));

  b = faulty("PART_SHORT", {Echo({})});
  EXPECT_EQ(b.parts.size(), 2u);  // one part fewer than commands + 2

  b = faulty("WRONG_SERVICE");
  EXPECT_EQ(b.parts.at(1).Get("TZ_SERVICE"), "TESTX");

  // PARTS:3 with a single command yields five parts in all.
  b = faulty("PARTS:3");
  EXPECT_EQ(b.parts.size(), 5u);

  b = faulty("STATUS:403");
  EXPECT_EQ(b.http.status, 403);

  b = faulty("CUT:40");
  // CUT:40 drops the connection after 40 body bytes, so the reply is incomplete.
  EXPECT_FALSE(b.http.complete);
  EXPECT_EQ(b.http.body.size(), 40u);

  b = faulty("LENGTH:10");
  EXPECT_TRUE(b.http.complete);  // all bytes came, then the connection was dropped
  EXPECT_EQ(b.parts.at(1).Get("Content-Length"), "28");  // 17 text bytes, 1 final, 10 more

  // The time is measured around the whole exchange, so this shows only that the reply took at
  // least 300 ms.
  auto start = std::chrono::steady_clock::now();
  faulty("SLOW:300");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // REPLY_TYPE and REPLY_NAME replace the reply's TYPE and NAME headers, with "../evil" sent back
  // as is; DAMAGE spoils the image of the second command.
  b = Send(server.port(), Login("", ""),
           {{"SYSTEM",
             "OBJECT",
             "GET",
             {{"NAME", "STANDIN_TRUE"}, {"REPLY_TYPE", "9"}, {"REPLY_NAME", "../evil"}},
             ""},
            {"SYSTEM", "OBJECT", "GET", {{"NAME", "STANDIN_TRUE"}, {"FAULT", "DAMAGE"}}, ""}});
  ASSERT_EQ(b.parts.size(), 3u);
  EXPECT_EQ(b.parts[1].Get("TYPE"), "9");
  EXPECT_EQ(b.parts[1].Get("NAME"), "../evil");
  TzLocalContainer container;
  ASSERT_TRUE(container.CreateObject("x", 1));
  // The damaged image is read into a type 1 object, and the reader must report failure rather than
  // accept it.
  EXPECT_FALSE(ReadObjectImage(*container.FindObject("x"), b.parts[2].body));

  b = faulty("NO_SUCH_FAULT");
  // An unknown fault name is itself an error, 2004.
  EXPECT_EQ(b.parts.at(1).Get("TZ_ERROR_CODE"), "2004");
  // Malformed multipart bodies are refused, and the server goes on.
  HttpReply bad = Exchange(server.port(),
                           "POST /TZS?Tamzo HTTP/1.1\r\nContent-Type: multipart/form-data; "
                           "boundary=b\r\nContent-Length: 20\r\n\r\n--b\r\nno colon\r\n\r\n\r\n");
  // A part header line without a colon makes the request malformed, answered with 400.
  EXPECT_EQ(bad.status, 400);
  // Damaged bodies (bytes changed, length kept) get an answer, never a crash.
  const std::string good = BuildExchange(
      Login("", ""),
      {Echo({{"A", "1"}}), {"SYSTEM", "OBJECT", "SEND", {{"NAME", "n"}, {"TYPE", "3"}}, "abc"}});
  // Changes are kept to the body, so the head and its Content-Length stay intact and the server
  // reads exactly the damaged body.
  const size_t body_start = good.find("\r\n\r\n") + 4;
  // A fixed seed makes the 200 damaged bodies the same on every run, so a failure can be
  // reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string damaged = good;
    // Round r changes 1 + r % 5 bytes, one to five; round 7 changes three.
    for (int flips = 0; flips < 1 + round % 5; ++flips) {
      size_t at = body_start + random() % (damaged.size() - body_start);
      // random() % 7 picks one of the seven characters of the literal, never its terminating zero.
      damaged[at] = "\r\n-:0\xFF "[random() % 7];
    }
    HttpReply reply = Exchange(server.port(), damaged);
    // A status of 0 means no head came back at all and fails this check.
    EXPECT_TRUE(reply.status == 200 || reply.status == 400) << reply.status;
  }
  // A last clean request shows the server still answers after all the damaged ones.
  EXPECT_EQ(faulty("").parts.size(), 2u);
}

// Reads a FIFO until its writer closes it.
std::string ReadConsole(const std::string& path) {
  // Waits up to 500 × 10 ms, five seconds, for the server to create the FIFO before opening it.
  for (int i = 0; i < 500 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string out;
  // Opening a FIFO for reading blocks until a writer opens it, and read returns 0 only once every
  // writer has closed it.
  int fd = open(path.c_str(), O_RDONLY);
  // The error text comes back as the console text, so the test's find checks fail and print it.
  if (fd < 0) return "cannot open " + path;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fd);
  return out;
}

TEST(StandIn, ConsolesCarryTheSessionsDebugLines) {
  const std::string tmp = Scratch("fifo");
  // TMPDIR is set only while the server starts, so the server process inherits it and makes its
  // FIFOs in the scratch directory; unsetting it afterwards keeps it away from later tests.
  setenv("TMPDIR", tmp.c_str(), 1);
  StandIn server({});
  unsetenv("TMPDIR");
  // The test's own pid is sent as the PID; the FIFO name is built from it and the handle the
  // attach returns.
  const std::string pid = std::to_string(getpid());
  Batch attach = Send(
      server.port(), Login("", ""),
      {{"SYSTEM", "SESSION", "ATTACH_CONSOLE", {{"PID", pid}, {"TYPE", ""}, {"LEVEL", "2"}}, ""}});
  ASSERT_EQ(attach.parts.size(), 2u);
  const std::string handle = Text(attach.parts[1]);
  // The FIFO path is TMPDIR, "tz-console-", the pid and the handle: pid 1234 and handle 1 give
  // tmp/tz-console-1234-1.
  const std::string fifo = tmp + "/tz-console-" + pid + "-" + handle;
  std::string console;
  // The reader starts on its own thread before the commands are sent, so console lines are drained
  // while the server writes them, the 100000-byte write included.
  std::thread reader([&] { console = ReadConsole(fifo); });
  const std::string id = attach.parts[0].Get("TZ_SESSION_ID");
  Send(server.port(), InSession(id, Control("app", "", "")),
       {{"SYSTEM", "MISC", "NOP", {{"TZ_PROC", "proc1"}}, ""},
        {"TEST", "CONSOLE", "WRITE", {{"SIZE", "100000"}}, ""},
        {"SYSTEM", "SESSION", "CLOSE", {}, ""}});
  // join returns once the session CLOSE ends the console and the reader sees end of file.
  reader.join();
  // Level 2 carries both the procedure step line tagged [1] and the parameter lines tagged [2].
  EXPECT_NE(console.find("[1] procedure proc1: step 2\n"), std::string::npos) << console;
  EXPECT_NE(console.find("[2]   TZ_PROC=|proc1|\n"), std::string::npos);
  std::string pattern(100000, '\0');
  // The expected console bytes cycle a to z over 100000 bytes, matching the SIZE given to TEST
  // CONSOLE WRITE.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
  EXPECT_NE(console.find(pattern), std::string::npos);
  EXPECT_NE(console.find("session " + id + " closed"), std::string::npos);
  // The FIFO is removed once its session closes.
  EXPECT_FALSE(fs::exists(fifo));

  // A console for the next session of a type waits for such a session.
  Batch next = Send(server.port(), Login("", ""),
                    {{"SYSTEM",
                      "SESSION",
                      "ATTACH_CONSOLE",
                      {{"PID", pid}, {"TYPE", "WEB"}, {"LEVEL", "1"}},
                      ""}});
  // This console is bound to the next WEB session, not to the attaching one; its FIFO name comes
  // from the handle the attach answers.
  const std::string next_fifo = tmp + "/tz-console-" + pid + "-" + Text(next.parts.at(1));
  std::thread next_reader([&] { console = ReadConsole(next_fifo); });
  const std::string own = next.parts[0].Get("TZ_SESSION_ID");
  // The attaching session asks for a new session of type "web"; the listing below shows that type
  // as WEB.
  Batch made = Send(server.port(), InSession(own, Control("app", "", "")),
                    {{"TEST", "SESSION", "NEW", {{"TYPE", "web"}}, ""}});
  const std::string web = Text(made.parts.at(1));
  // A plain GET outside any session lists the sessions; the new id must appear followed by its
  // type.
  HttpReply list = Exchange(server.port(), "GET /standin/sessions HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(list.body.find(web + " WEB "), std::string::npos) << list.body;
  // Ending the web session closes its console, so next_reader's join returns.
  Send(server.port(), InSession(own, Control("app", "", "")),
       {{"TEST", "SESSION", "END", {{"ID", web}}, ""}});
  next_reader.join();
  // console is reused: the second reader replaced the first console's text with its own.
  EXPECT_NE(console.find("attached to session " + web + " (WEB)"), std::string::npos) << console;
  EXPECT_NE(console.find("session " + web + " closed"), std::string::npos) << console;
}

TEST(StandIn, ConsoleFaultsForTheDebuggerTests) {
  const std::string tmp = Scratch("fifo_fault");
  setenv("TMPDIR", tmp.c_str(), 1);
  // Each fault gets its own server, both started while TMPDIR points at the scratch directory.
  for (const char* fault : {"refuse", "no-fifo"}) {
    StandIn server({"--console-fault", fault});
    Batch b =
        Send(server.port(), Login("", ""),
             {{"SYSTEM", "SESSION", "ATTACH_CONSOLE", {{"PID", "4242"}, {"LEVEL", "1"}}, ""}});
    ASSERT_EQ(b.parts.size(), 2u);
    if (std::string(fault) == "refuse") {
      // With refuse, the attach itself fails with 2004.
      EXPECT_EQ(b.parts[1].Get("TZ_ERROR_CODE"), "2004");
    } else {
      // With no-fifo, the attach answers handle 1, but no FIFO is created for it.
      EXPECT_EQ(Text(b.parts[1]), "1");
      EXPECT_FALSE(fs::exists(tmp + "/tz-console-4242-1"));
    }
  }
  // Unset only after the loop, so both servers were started with the scratch path.
  unsetenv("TMPDIR");
}

TEST(StandIn, XmlSoapAndWebServiceEntryPoints) {
  StandIn server({"--user", "ann:p&w"});
  const std::string doc = "<?xml version=\"1.0\"?><order id=\"1\"/>";
  // Posts the XML document to `target`; `extra` adds header lines and must end in CRLF.
  auto post = [&](const std::string& target, const std::string& extra = "") {
    return Exchange(server.port(), "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
                                       "Content-Type: text/xml\r\nContent-Length: " +
                                       std::to_string(doc.size()) + "\r\n\r\n" + doc);
  };
  // Credentials travel in the query string, "p%26w" being the percent-encoded "p&w"; a successful
  // login returns the session id in an HTTP header.
  HttpReply xml = post("/TZS?XMLCOMMAND&ref=7&TZ_USER=ann&TZ_PASSWORD=p%26w&TZ_APPLICATION=a");
  EXPECT_EQ(xml.status, 200);
  const std::string id = xml.headers["TZ_SESSION_ID"];
  EXPECT_FALSE(id.empty());
  // The answer wraps the posted document in TzAnswer, reporting the remaining query parameter as
  // "REF=7", its name upper-cased.
  EXPECT_NE(xml.body.find("<TzAnswer mode=\"XMLCOMMAND\" session=\"" + id +
                          "\" command=\"REF=7\"><order id=\"1\"/></TzAnswer>"),
            std::string::npos)
      << xml.body;

  // SOAPCOMMAND continues the session by id alone and reports the SOAPAction header in the action
  // attribute.
  HttpReply soap = post("/TZS?SOAPCOMMAND&TZ_SESSION_ID=" + id, "SOAPAction: urn:x\r\n");
  EXPECT_EQ(soap.headers["TZ_SESSION_ID"], id);
  EXPECT_NE(soap.body.find("<soap:Body><TzAnswer mode=\"SOAPCOMMAND\""), std::string::npos);
  EXPECT_NE(soap.body.find("action=\"urn:x\""), std::string::npos);

  // The target has no leading slash; application and service come from the path before TZS and the
  // operation from the query, as the expected attributes show.
  HttpReply webs = post("tzdef/orders/TZS?WEBS&Operation=put&TZ_SESSION_ID=" + id);
  EXPECT_NE(webs.body.find("application=\"tzdef\" service=\"orders\" operation=\"put\""),
            std::string::npos)
      << webs.body;

  // STATUS sets the HTTP status, and ANSWER=RAW sends the posted document back unwrapped.
  EXPECT_EQ(post("/TZS?XMLCOMMAND&STATUS=500&ANSWER=RAW&TZ_SESSION_ID=" + id).status, 500);
  EXPECT_EQ(post("/TZS?XMLCOMMAND&ANSWER=RAW&TZ_SESSION_ID=" + id).body, doc);
  // A wrong password on XMLCOMMAND is answered with HTTP 500, not with a multipart error.
  EXPECT_EQ(post("/TZS?XMLCOMMAND&TZ_USER=ann&TZ_PASSWORD=wrong").status, 500);
  // TZ_CLOSE_SESSION=YES closes the session; its id is then refused with 500.
  HttpReply closed = post("/TZS?XMLCOMMAND&TZ_CLOSE_SESSION=YES&TZ_SESSION_ID=" + id);
  EXPECT_EQ(closed.headers["TZ_SESSION_ID"], "");
  EXPECT_EQ(post("/TZS?XMLCOMMAND&TZ_SESSION_ID=" + id).status, 500);
}

TEST(StandIn, TlsAndDigestAuthenticationWithCurl) {
  std::string version;
  // curl runs here once only to check that it is present.
  ASSERT_EQ(RunProgram({"curl", "--version"}, version), 0)
      << "curl is missing: scripts/install-deps.sh installs it";
  const std::string dir = Scratch("tls");
  // A certificate and key are made for the TLS server; curl trusts the certificate through
  // --cacert.
  MakeCertificate(dir + "/cert.pem", dir + "/key.pem");
  const std::string body_file = dir + "/body.bin";
  std::string request = BuildExchange({}, {Echo({{"X", "1"}})});
  // The file holds only the multipart body after the blank line, with no login headers; curl adds
  // its own HTTP head and the boundary header below.
  WriteFile(body_file, request.substr(request.find("\r\n\r\n") + 4));
  // Each mode gets its own server with the HTTP account "web:s3cret".
  for (const char* mode : {"digest", "digest-sess", "basic"}) {
    StandIn server({"--cert", dir + "/cert.pem", "--key", dir + "/key.pem", "--http-auth", mode,
                    "--http-user", "web:s3cret"});
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/TZS?Tamzo";
    auto curl = [&](const std::string& account, std::string& out) {
      std::vector<std::string> args = {
          "curl",
          "-s",
          "--cacert",
          dir + "/cert.pem",
          "-u",
          account,
          "-X",
          "POST",
          "--data-binary",
          "@" + body_file,
          "-H",
          std::string("Content-Type: multipart/form-data; boundary=") + kBoundary,
          "-w",
          "\n%{http_code}",
          url};
      // The authentication option is inserted at index 2, right after "-s".
      args.insert(args.begin() + 2, std::string(mode) == "basic" ? "--basic" : "--digest");
      return RunProgram(args, out);
    };
    // -w appends a newline and the HTTP status, so the last three characters of the output are the
    // status code.
    std::string out;
    ASSERT_EQ(curl("web:s3cret", out), 0) << mode;
    EXPECT_NE(out.find("X=|1|"), std::string::npos) << mode << ": " << out;
    EXPECT_EQ(out.substr(out.size() - 3), "200") << mode;
    out.clear();
    // Without --fail curl exits 0 on a 401 as well, so only the status shows the wrong password
    // was refused.
    ASSERT_EQ(curl("web:wrong", out), 0) << mode;
    EXPECT_EQ(out.substr(out.size() - 3), "401") << mode;
  }
}

TEST(StandIn, ScriptedModeRecordsRequestsAndSendsRepliesAsGiven) {
  const std::string dir = Scratch("scripted");
  // The first reply asks for Basic authentication with an empty body; the second carries "abc" and
  // Connection: close.
  const std::string first =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
      "Content-Length: 0\r\n\r\n";
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc";
  WriteFile(dir + "/1.http", first);
  WriteFile(dir + "/2.http", second);
  // In scripted mode the replies are the given files in order, and each request received is
  // recorded in dir.
  StandIn server(
      {"--scripted", "--reply", dir + "/1.http", "--reply", dir + "/2.http", "--record", dir});
  const std::string request = BuildExchange(Login("", ""), {Echo({})});
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  // Both requests go out in one send, so the second is pipelined behind the first on the same
  // connection.
  std::string both = request + request;  // two requests on one connection
  send(fd, both.data(), both.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[4096];
  // Reads until the server closes the connection, which the test expects after the second reply.
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
  close(fd);
  EXPECT_EQ(got, first + second);  // and the connection closed after the second reply
  // Requests are recorded byte for byte as request-1.bin and request-2.bin, in arrival order.
  EXPECT_EQ(ReadFile(dir + "/request-1.bin"), request);
  EXPECT_EQ(ReadFile(dir + "/request-2.bin"), request);
}

}  // namespace
