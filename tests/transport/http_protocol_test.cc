// HTTP messages through a socket pair: the wire form of built messages, and Receive on exact
// bytes (folding, repeated challenges, chunks, multipart, bodies in files, every kind of cut or
// hostile reply), and the start-line reader.
#include "transport/http_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "base/platform.h"
#include "scratch_dir.h"
#include "scripted_server.h"
#include "test_files.h"

namespace {

using tztest::ReadFile;

namespace fs = std::filesystem;

// A message whose socket is one end of a socket pair; the test plays the peer on the other.
struct Wire {
  // The first end of the pair becomes the handle of this Wire's own socket and the second stays
  // with the test as the peer; message.socket points at that member, so every read and write of
  // the message goes through the first end.
  Wire() {
    test_peer::Socket ends[2];
    EXPECT_TRUE(test_peer::ConnectedPair(ends));
    socket.handle = static_cast<intptr_t>(ends[0]);
    peer = ends[1];
    message.socket = &socket;
  }
  // A writer still running may be blocked sending into a full pair because the message stopped
  // reading early, so the message's end is closed first to make that send fail and let join
  // return.
  ~Wire() {
    if (writer.joinable()) {
      socket.Close();
      writer.join();
    }
    if (peer != test_peer::kNoSocket) test_peer::CloseSocket(peer);
  }
  // The peer sends the bytes (from a thread, so any size goes) and then closes when asked.
  void Feed(std::string bytes, bool close_after = true) {
    writer = std::thread([this, b = std::move(bytes), close_after] {
      test_peer::SendAll(peer, b);
      if (close_after) test_peer::EndOutput(peer);
    });
  }
  // Defaults to bodies in memory, a threshold of 1 << 20 = 1048576 bytes and no directory. The
  // first argument of message.Receive is passed as 0 here; WaitLimitAndNoSocket passes 1 instead
  // and gets kNothingYet on a silent peer.
  TzStatus Receive(bool use_files = false, int64_t threshold = 1 << 20,
                   const std::string& dir = "") {
    return message.Receive(0, use_files, threshold, dir);
  }
  // Ends the output of the message's own end so the peer's read loop sees end of stream once it
  // has everything Send wrote; without it the loop would wait forever. Only for messages small
  // enough to sit in the pair's buffer, since nothing reads during Send.
  std::string Drain() {
    test_peer::EndOutput(static_cast<test_peer::Socket>(socket.handle));
    std::string got;
    char c[65536];
    ptrdiff_t n;
    while ((n = test_peer::Receive(peer, c, sizeof c)) > 0) got.append(c, static_cast<size_t>(n));
    return got;
  }
  TzSocket socket;
  TzHttpProtocol message;
  // kNoSocket marks a peer that was never set, which the destructor checks before closing.
  test_peer::Socket peer = test_peer::kNoSocket;
  std::thread writer;
};

// A fresh directory for temporary body files, removed with its content at the end.
struct TempDir {
  // Counts the entries of the directory, so a test can check that temporary body files appear and
  // are removed.
  size_t Files() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(path), fs::directory_iterator()));
  }
  tztest::ScratchDir dir{"http"};
  // Ends in a slash because tests append file names directly and pass it as the directory for body
  // files.
  const std::string path = dir.path().string() + "/";
};

// Headers leave in byte order of their names (Connection, Content-Length, Host, User-Agent), not
// in the order they were set; a header set for part index 7 of a one-part message is dropped, and
// built names are looked up with their exact case.
TEST(HttpSend, HeadersComeOutSortedAndTheBodyFollows) {
  Wire w;
  TzData* head = w.message.AddPart();
  head->firstLine = "POST /TZS?Tamzo HTTP/1.1";
  w.message.SetHeader("User-Agent", "Tamzo");
  w.message.SetHeader("Host", "srv:1081");
  w.message.SetHeader("Connection", "Keep-Alive");
  head->body = "hello";
  // Taken after the body is set, so the 5 bytes of "hello" give "Content-Length: 5".
  w.message.SetHeader("Content-Length", std::to_string(w.message.ContentLength()));
  w.message.SetHeader("Ignored", "x", 7);  // past the last part: nothing
  EXPECT_FALSE(w.message.HasHeader("Ignored", 7));
  EXPECT_EQ(w.message.GetHeader("Host"), "srv:1081");
  EXPECT_EQ(w.message.GetHeader("host"), "");  // built names keep their case
  ASSERT_EQ(w.message.Send(), TzStatus::kOk);
  EXPECT_EQ(w.Drain(),
            "POST /TZS?Tamzo HTTP/1.1\r\nConnection: Keep-Alive\r\nContent-Length: 5\r\n"
            "Host: srv:1081\r\nUser-Agent: Tamzo\r\n\r\nhello");
}

// ContentLength counts each part as it goes on the wire: its first line, its headers, a blank line
// and its body. The first part after the head shows this: "\r\n--XyZ\r\n" (9) + "Content-Length:
// 3\r\n" (19) + "\r\n" (2) + "abc" (3) = 33 bytes.
TEST(HttpSend, MultipartContentLengthCountsEveryPartWhole) {
  TempDir dir;
  const std::string file = dir.path + "body.bin";
  // The stream is a temporary, so the file is closed and complete before Send reads it.
  std::ofstream(file, std::ios::binary) << std::string(20000, 'f');
  Wire w;
  w.message.AddPart()->firstLine = "POST / HTTP/1.1";
  w.message.SetHeader("Content-Type", "multipart/form-data; boundary=XyZ");
  TzData* a = w.message.AddPart();
  a->firstLine = "\r\n--XyZ";
  a->headers["Content-Length"] = "3";
  a->body = "abc";
  TzData* b = w.message.AddPart();
  b->firstLine = "\r\n--XyZ";
  b->headers["Content-Length"] = "20000";
  b->bodyFile = file;
  w.message.AddPart()->firstLine = "\r\n--XyZ--";
  const uint64_t length = w.message.ContentLength();
  w.message.SetHeader("Content-Length", std::to_string(length));
  std::string got;
  // Read concurrently because more than 20000 bytes cannot all be written into the pair before the
  // peer drains it.
  std::thread reader([&] { got = test_peer::ReadRequest(w.peer); });
  ASSERT_EQ(w.message.Send(),
            TzStatus::kOk);  // above 16384 bytes: part by part, the file in pieces
  reader.join();
  const size_t body_at = got.find("\r\n\r\n") + 4;
  EXPECT_EQ(got.size() - body_at, length);
  EXPECT_EQ(got.substr(body_at, 49),
            "\r\n--XyZ\r\nContent-Length: 3\r\n\r\nabc\r\n--XyZ\r\nContent");
  EXPECT_TRUE(got.ends_with(std::string(20000, 'f') + "\r\n--XyZ--\r\n\r\n"));
}

// A lent file is counted and sent at the length it had when lent, in either write path: bytes
// added later never reach the wire (they would put the connection out of step), and a file that
// cannot be read is refused when lent.
TEST(HttpSend, LentFileGoesAtItsLentLength) {
  TempDir dir;
  const std::string file = dir.path + "lent.bin";
  // The two sizes take the two write paths: 10 bytes keeps the whole message below 16384 bytes,
  // 40000 puts it above.
  for (const size_t size : {size_t{10}, size_t{40000}}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, 'f');
    Wire w;
    w.message.AddPart()->firstLine = "POST / HTTP/1.1";
    w.message.SetHeader("Content-Type", "multipart/form-data; boundary=XyZ");
    TzData* part = w.message.AddPart();
    part->firstLine = "\r\n--XyZ";
    ASSERT_TRUE(part->LendFile(file));
    EXPECT_FALSE(part->ownsBodyFile);
    // BodySize right after lending gives the size at that moment, which becomes the part's
    // declared length.
    part->headers["Content-Length"] = std::to_string(part->BodySize());
    w.message.AddPart()->firstLine = "\r\n--XyZ--";
    // Grows the file by 500 bytes after it was lent; the length counted and the bytes sent must
    // still stop at the lent size, as the ends_with check with only 'f' bytes shows.
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(500, 'g');
    const uint64_t length = w.message.ContentLength();
    w.message.SetHeader("Content-Length", std::to_string(length));
    std::string got;
    std::thread reader([&] { got = test_peer::ReadRequest(w.peer); });
    ASSERT_EQ(w.message.Send(), TzStatus::kOk) << size;
    reader.join();
    const size_t body_at = got.find("\r\n\r\n") + 4;
    EXPECT_EQ(got.size() - body_at, length) << size;
    EXPECT_TRUE(got.ends_with(std::string(size, 'f') + "\r\n--XyZ--\r\n\r\n")) << size;
    w.message.Reset();
    EXPECT_TRUE(std::filesystem::exists(file)) << "a lent file is never deleted";
  }
  // A file that does not exist is refused and leaves bodyFile empty.
  TzData missing;
  EXPECT_FALSE(missing.LendFile(dir.path + "absent.bin"));
  EXPECT_TRUE(missing.bodyFile.empty());
}

TEST(HttpSend, OneWriteBelow16384BytesPartByPartFromThere) {
  // The two totals sit on either side of the limit between one write and writes part by part.
  for (const int total : {16383, 16384}) {
    Wire w;
    // A log file makes the socket record each write as a "->***WRITE" entry, which is how the
    // writes are counted below.
    w.socket.logFile = MakeTempFileName(platform::TempDirectory(), "log", "httplog", "").value();
    TzData* head = w.message.AddPart();
    head->firstLine = "PUT / HTTP/1.1";  // 14 + 2 + 2 bytes of head
    // The head is 14 bytes of first line, 2 of its line end and 2 of the blank line, 18 in all, so
    // a body of total - 18 bytes makes the whole message exactly total bytes: 16383 gives one
    // write, 16384 gives two.
    head->body.assign(static_cast<size_t>(total - 18), 'b');
    // Drains the peer until the close below, so Send never stalls on a full pair whatever its
    // size.
    std::thread reader([&] {
      char c[65536];
      while (test_peer::Receive(w.peer, c, sizeof c) > 0) {
      }
    });
    ASSERT_EQ(w.message.Send(), TzStatus::kOk);
    w.socket.Close();
    reader.join();
    const std::string log = ReadFile(w.socket.logFile);
    int writes = 0;
    // The position is stepped past each match so the same entry is not counted twice.
    for (size_t at = 0; (at = log.find("->***WRITE", at)) != std::string::npos; ++at) ++writes;
    EXPECT_EQ(writes, total == 16383 ? 1 : 2) << total;
    RemoveFile(w.socket.logFile);
  }
}

// Three challenge lines collapse to the strongest (NTLM), and the proxy pair to Negotiate; the
// lower-case name joins the others because received names are found by their upper-case form. A
// continuation line is joined to the previous value with its leading spaces dropped ("abc" +
// "def"), a repeated ordinary header keeps its first value, and " 3 " around the length is
// accepted.
TEST(HttpReceive, FoldingChallengesAndRepeatedHeaders) {
  Wire w;
  w.Feed(
      "HTTP/1.1 401 Unauthorized\r\n"
      "WWW-Authenticate: Basic realm=\"a\"\r\n"
      "www-authenticate: NTLM\r\n"
      "WWW-Authenticate: Digest realm=\"b\"\r\n"
      "Proxy-Authenticate: Negotiate\r\n"
      "Proxy-Authenticate: Kerberos\r\n"
      "X-Folded: abc\r\n"
      "   def\r\n"
      "X-Twice: first\r\n"
      "X-Twice: second\r\n"
      "Content-Length:  3 \r\n\r\nxyz");
  ASSERT_EQ(w.Receive(), TzStatus::kOk);
  const TzHttpProtocol& m = w.message;
  EXPECT_EQ(m.parts[0]->firstLine, "HTTP/1.1 401 Unauthorized");
  // For a status line the code lands in target and method stays 0, as in the start-line table
  // below.
  EXPECT_EQ(m.target, "401");
  EXPECT_EQ(m.method, 0);
  EXPECT_EQ(m.GetHeader("WWW-AUTHENTICATE"), "NTLM");
  EXPECT_EQ(m.GetHeader("PROXY-AUTHENTICATE"), "Negotiate");
  EXPECT_EQ(m.GetHeader("X-FOLDED"), "abcdef");
  EXPECT_EQ(m.GetHeader("X-TWICE"), "first");
  EXPECT_EQ(m.parts[0]->body, "xyz");
}

TEST(HttpReceive, StrongestChallengeWinsLastAmongEquals) {
  struct Case {
    const char* first;
    const char* second;
    const char* kept;
  };
  // By these rows: NTLM beats Basic in either order, two Digest challenges keep the later one,
  // Negotiate beats Kerberos, and Basic beats an unknown scheme in either order.
  const Case cases[] = {
      {"Basic a", "NTLM", "NTLM"},          {"NTLM", "Basic a", "NTLM"},
      {"Digest x", "Digest y", "Digest y"}, {"Negotiate", "Kerberos", "Negotiate"},
      {"Other", "Basic a", "Basic a"},      {"Basic a", "Other", "Basic a"}};
  for (const Case& c : cases) {
    Wire w;
    w.Feed(std::string("HTTP/1.1 401 No\r\nWWW-Authenticate: ") + c.first +
           "\r\nWWW-Authenticate: " + c.second + "\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(w.Receive(), TzStatus::kOk);
    EXPECT_EQ(w.message.GetHeader("WWW-AUTHENTICATE"), c.kept) << c.first << " / " << c.second;
  }
}

TEST(HttpReceive, BodyKinds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string body;
  };
  // Chunk sizes are hexadecimal: 1a is 26, the length of the alphabet, and A is 10; the
  // ";name=value" extension and the trailer after the 0 chunk never reach the body, and "Chunked"
  // is matched without regard to case. A 102 answer ends at its head although it declares 3 bytes,
  // and blank lines before the status line are skipped.
  const Case cases[] = {
      {"chunked with an extension",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;name=value\r\n"
       "abcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: 1\r\n\r\n",
       "abcdefghijklmnopqrstuvwxyz"},
      {"chunked, empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
      {"chunked in pieces",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "Chunked\r\n\r\n3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n",
       "abc0123456789"},
      {"to the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(10000, 'c'),
       std::string(10000, 'c')},
      {"no length", "HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
      {"an interim answer has no body", "HTTP/1.1 102 Processing\r\nContent-Length: 3\r\n\r\n", ""},
      {"blank lines before the status", "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "ok"},
  };
  for (const Case& c : cases) {
    Wire w;
    w.Feed(c.bytes);
    ASSERT_EQ(w.Receive(), TzStatus::kOk) << c.name;
    EXPECT_EQ(w.message.parts[0]->body, c.body) << c.name;
  }
}

// The quoted boundary contains a space. Part 1 keeps "hi"; part 2 has no Content-Length, so "no
// length" is dropped and its body stays empty; its repeated X-Name keeps the first value; the
// closing delimiter makes no part and the epilogue is ignored, giving 3 parts with the head.
TEST(HttpReceive, MultipartWithQuotedBoundary) {
  Wire q;
  const std::string body2 =
      "--simple boundary\r\nContent-Length: 2\r\n\r\nhi\r\n--simple boundary\r\n"
      "X-Name: two\r\nX-Name: ignored\r\n\r\nno length\r\n--simple boundary--\r\nepilogue";
  q.Feed(
      "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=\"simple boundary\"\r\n"
      "Content-Length: " +
      std::to_string(body2.size()) + "\r\n\r\n" + body2);
  ASSERT_EQ(q.Receive(), TzStatus::kOk);
  ASSERT_TRUE(q.message.multipart);
  ASSERT_EQ(q.message.parts.size(), 3u);
  EXPECT_EQ(q.message.parts[1]->firstLine, "--simple boundary");
  EXPECT_EQ(q.message.parts[1]->body, "hi");
  EXPECT_EQ(q.message.GetHeader("X-NAME", 2), "two");
  EXPECT_EQ(q.message.parts[2]->body, "");  // no Content-Length: no body
}

// A multipart type without a boundary, or with an empty quoted one, fails and leaves no parts. The
// second reply has no Content-Length either, yet still gets kNoBoundary, so the boundary is
// checked before the missing-length refusal seen later.
TEST(HttpReceive, MultipartFailures) {
  Wire w;
  w.Feed(
      "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data\r\nContent-Length: "
      "10\r\n\r\n0123456789");
  EXPECT_EQ(w.Receive(), TzStatus::kNoBoundary);
  EXPECT_TRUE(w.message.parts.empty());
  Wire e;
  e.Feed("HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=\"\"\r\n\r\n");
  EXPECT_EQ(e.Receive(), TzStatus::kNoBoundary);
}

// 100000 delimited parts plus the head make 100001 parts, far beyond the 64 parts allowed by
// default in the limits test below.
TEST(HttpReceive, AHundredThousandParts) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "--b\r\nContent-Length: 1\r\n\r\nx\r\n";
  body += "--b--\r\n";
  Wire w;
  w.message.maxParts = 100001;  // a batch of 99999 commands would allow as many
  w.Feed("HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_EQ(w.Receive(), TzStatus::kOk);
  EXPECT_EQ(w.message.parts.size(), 100001u);
  EXPECT_EQ(w.message.parts.back()->body, "x");
}

// With a threshold of 3000: a declared 5000 bytes goes straight to a file; two chunks of 0x800 =
// 2048 bytes pass 3000 only with the second, so a body first gathered in memory ends in a file of
// 4096 bytes; a body read to the close does the same. Each leaves one owned file that Reset
// deletes.
TEST(HttpReceive, BodiesGoToTemporaryFilesThatResetRemoves) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    size_t size;
  };
  const std::string big(5000, 'z');
  const Case cases[] = {
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + big, 5000},
      {"chunked past the threshold",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + big.substr(0, 2048) +
           "\r\n800\r\n" + big.substr(0, 2048) + "\r\n0\r\n\r\n",
       4096},
      {"to the close past the threshold", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big,
       5000},
  };
  for (const Case& c : cases) {
    Wire w;
    w.Feed(c.bytes);
    ASSERT_EQ(w.Receive(true, 3000, dir.path), TzStatus::kOk) << c.name;
    const TzData& part = *w.message.parts[0];
    ASSERT_FALSE(part.bodyFile.empty()) << c.name;
    EXPECT_TRUE(part.ownsBodyFile);
    EXPECT_TRUE(part.body.empty());
    EXPECT_EQ(ReadFile(part.bodyFile), big.substr(0, c.size)) << c.name;
    EXPECT_EQ(part.BodySize(), c.size);
    EXPECT_EQ(dir.Files(), 1u);
    w.message.Reset();
    EXPECT_EQ(dir.Files(), 0u) << c.name;
  }
  // Below the threshold the body stays in memory.
  Wire small;
  small.Feed("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  ASSERT_EQ(small.Receive(true, 3000, dir.path), TzStatus::kOk);
  EXPECT_EQ(small.message.parts[0]->body, "abc");
  EXPECT_EQ(dir.Files(), 0u);
}

// The caller picks parts whose bodies go to temporary files below the threshold; a pick whose
// file cannot be made leaves the body in memory, and without temporary files nothing is asked.
TEST(HttpReceive, PartsTheCallerPicksGoToTemporaryFiles) {
  TempDir dir;
  const std::string body =
      "--b\r\nContent-Length: 3\r\n\r\none\r\n--b\r\nPICK: yes\r\nContent-Length: 3\r\n\r\n"
      "two\r\n--b\r\nPICK: yes\r\nContent-Length: 0\r\n\r\n\r\n--b--\r\n";
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const struct {
    const char* name;
    bool use_files;
    std::string directory;
    bool in_file;
  } cases[] = {
      {"into a file", true, dir.path, true},
      {"no file can be made", true, dir.path + "missing/", false},
      {"no temporary files", false, dir.path, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w;
    std::vector<size_t> asked;
    // Records each index asked about and picks the parts that carry a PICK header.
    w.message.partBodyToFile = [&asked](size_t index, const TzData& part) {
      asked.push_back(index);
      return part.headers.count("PICK") != 0;
    };
    w.Feed(reply);
    ASSERT_EQ(w.Receive(c.use_files, 1000, c.directory), TzStatus::kOk) << w.message.failure;
    ASSERT_EQ(w.message.parts.size(), 4u);
    // Only parts with a body are asked about.
    EXPECT_EQ(asked, (c.use_files ? std::vector<size_t>{1, 2} : std::vector<size_t>{}));
    EXPECT_EQ(w.message.parts[1]->body, "one");
    const TzData& picked = *w.message.parts[2];
    EXPECT_EQ(picked.bodyFile.empty(), !c.in_file);
    EXPECT_EQ(c.in_file ? ReadFile(picked.bodyFile) : picked.body, "two");
    EXPECT_EQ(dir.Files(), c.in_file ? 1u : 0u);
    w.message.Reset();
    EXPECT_EQ(dir.Files(), 0u);
  }
}

// The peer closes without sending a byte; Receive reports the close only after at least 160 ms of
// retries and keeps no parts.
TEST(HttpReceive, CloseBeforeTheStatusLineAfterRetries) {
  Wire w;
  w.Feed("");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(w.Receive(), TzStatus::kPeerClosed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(160));
  EXPECT_TRUE(w.message.parts.empty());
}

TEST(HttpReceive, HostileReplies) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;
    TzStatus result;
  };
  // A declared 10^15 bytes followed by 5 and a close ends as a cut answer; the other cases never
  // close, so each is stopped by a size limit (200000 bytes of one line, 200000 header lines of 8
  // bytes each) or, for "zz", by a chunk size that is not hexadecimal.
  const Case cases[] = {
      {"huge length, short body",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\nshort", true,
       TzStatus::kPeerClosed},
      {"endless header line", "HTTP/1.1 200 OK\r\nX-Endless: " + std::string(200000, 'a'), false,
       TzStatus::kNoMemory},
      {"endless chunk size line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(200000, '1'), false,
       TzStatus::kNoMemory},
      {"chunk size not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       true, TzStatus::kNoMemory},
      {"endless head",
       "HTTP/1.1 200 OK\r\n" +
           [] {
             std::string lines;
             for (int i = 0; i < 200000; ++i) lines += "X-A: 1\r\n";
             return lines;
           }(),
       false, TzStatus::kNoMemory},
  };
  for (const Case& c : cases) {
    // Each case runs with bodies in memory and in files; with files, nothing may be left in the
    // directory after the failure.
    for (const bool files : {false, true}) {
      Wire w;
      w.Feed(c.bytes, c.close_after);
      EXPECT_EQ(w.Receive(files, 1000, dir.path), c.result) << c.name;
      EXPECT_TRUE(w.message.parts.empty());
      EXPECT_EQ(dir.Files(), 0u) << c.name;
    }
  }
}

// Answers that cannot be read to a known end, or that ask for more than any answer needs: each
// fails (nothing kept) with its reason in words.
TEST(HttpReceive, AnswersWithoutAKnownEndOrBeyondTheLimits) {
  TempDir dir;
  // Repeats `line` `times` times, to build floods.
  const auto repeated = [](const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += line;
    return out;
  };
  // Wraps a body with its exact Content-Length, so each failure comes from the parts and not from
  // the outer length.
  const auto multipart = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=b\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct Case {
    const char* name;
    std::string bytes;
    TzStatus result;
    const char* why;
  };
  // Two differing lengths are named together ("2, 20"). A chunked coding on a second
  // Transfer-Encoding line is still honoured: 80000000 (2^31) is taken as a size and the close
  // after "ab" reads as a cut. FFFFFFFF0 needs 36 bits and is accepted too, while
  // 10000000000000000 needs 65 and is refused. 60 part heads of 700 six-byte lines, 4200 bytes
  // each, stay under 64 parts but exceed the limit on all part heads together.
  const Case cases[] = {
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", TzStatus::kNoMemory,
       "bad Content-Length: abc"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", TzStatus::kNoMemory,
       "bad Content-Length"},
      {"length beyond 63 bits",
       "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nok", TzStatus::kNoMemory,
       "bad Content-Length"},
      {"two lengths that differ",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 20\r\n\r\nok", TzStatus::kNoMemory,
       "bad Content-Length: 2, 20"},
      {"chunked on a second Transfer-Encoding line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
       "80000000\r\nab",
       TzStatus::kPeerClosed, "answer cut after"},
      {"two lengths that differ in a part",
       multipart("--b\r\nContent-Length: 1\r\nContent-Length: 3\r\n\r\nx\r\n--b--\r\n"),
       TzStatus::kNoMemory, "bad Content-Length in part 1"},
      {"no length, no chunks, no close", "HTTP/1.1 200 OK\r\n\r\nbody", TzStatus::kNoMemory,
       "cannot be delimited"},
      {"chunk size of 2^31", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\nab",
       TzStatus::kPeerClosed, "answer cut after"},
      {"chunk size of 2^32", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF0\r\nab",
       TzStatus::kPeerClosed, "answer cut after"},
      {"chunk size beyond 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nab",
       TzStatus::kNoMemory, "bad chunk size"},
      {"chunk size with a sign", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n",
       TzStatus::kNoMemory, "bad chunk size"},
      {"chunk longer than its size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n",
       TzStatus::kNoMemory, "bad chunk"},
      {"endless trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
           repeated("X-T: 1\r\n", 200000),
       TzStatus::kNoMemory, "answer too large: trailer"},
      {"folded header flood", "HTTP/1.1 200 OK\r\nX-A: 1\r\n" + repeated(" folded\r\n", 200000),
       TzStatus::kNoMemory, "answer too large: head"},
      {"tiny header flood", "HTTP/1.1 200 OK\r\n" + repeated("A:\r\n", 20000), TzStatus::kNoMemory,
       "answer too large: head"},
      {"delimiter flood", multipart(repeated("--b\r\n", 100000)), TzStatus::kNoMemory,
       "answer too large: more than 64 parts"},
      {"part head flood", multipart("--b\r\nX-A: 1\r\n" + repeated(" folded\r\n", 200000)),
       TzStatus::kNoMemory, "answer too large: part head"},
      {"part heads together",
       multipart(repeated("--b\r\n" + repeated("X: 1\r\n", 700) + "\r\n", 60)), TzStatus::kNoMemory,
       "answer too large: part heads"},
      {"part length not a number", multipart("--b\r\nContent-Length: 1x\r\n\r\nx\r\n--b--\r\n"),
       TzStatus::kNoMemory, "bad Content-Length in part 1"},
      {"part length beyond the answer",
       multipart("--b\r\nContent-Length: 99\r\n\r\nx\r\n--b--\r\n"), TzStatus::kNoMemory,
       "beyond the answer's length"},
      {"multipart without a length",
       "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=b\r\nConnection: close\r\n"
       "\r\n--b--\r\n",
       TzStatus::kNoMemory, "multipart answer without Content-Length"},
  };
  for (const Case& c : cases) {
    for (const bool files : {false, true}) {
      Wire w;
      w.Feed(c.bytes);
      EXPECT_EQ(w.Receive(files, 1000, dir.path), c.result) << c.name;
      EXPECT_NE(w.message.failure.find(c.why), std::string::npos)
          << c.name << ": " << w.message.failure;
      EXPECT_TRUE(w.message.parts.empty());
      EXPECT_EQ(dir.Files(), 0u) << c.name;
    }
  }
}

// How the end of an answer is known decides whether its connection can carry another.
TEST(HttpReceive, DelimitedAnswersAndWhatIsLeftOver) {
  struct Case {
    const char* name;
    std::string bytes;
    bool delimited;
    bool unread;
  };
  // An answer is delimited only when its end is known from a single length or from chunks alone;
  // chunks beside a length are read as chunks but not counted as delimited. An HTTP/1.0 answer
  // without a length is read to the close, unlike the HTTP/1.1 "cannot be delimited" case above.
  // Bytes after a delimited body are kept as unread.
  const Case cases[] = {
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true,
       false},
      {"chunked beside a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       false, false},
      {"to the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nok", false, false},
      {"HTTP/1.0 to the close", "HTTP/1.0 200 OK\r\n\r\nok", false, false},
      {"bytes behind the answer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200",
       true, true},
  };
  for (const Case& c : cases) {
    Wire w;
    w.Feed(c.bytes);
    ASSERT_EQ(w.Receive(), TzStatus::kOk) << c.name << ": " << w.message.failure;
    EXPECT_EQ(w.message.parts[0]->body, "ok") << c.name;
    EXPECT_EQ(w.message.delimited, c.delimited) << c.name;
    EXPECT_EQ(w.message.HasUnreadBytes(), c.unread) << c.name;
  }
}

// Every proper prefix of a complete reply, followed by the close of the connection, is refused
// (the cuts run side by side: each waits out the retries of a line read).
TEST(HttpReceive, ReplyCutAtEveryByte) {
  TempDir dir;
  // The multipart lengths are exact: "--q\r\n" (5) + "Content-Length: 4\r\n" (19) + "\r\n" (2) +
  // "body" (4) + "\r\n" (2) + "--q--\r\n" (7) = 39, and the second body adds 8 + 9 for the folded
  // X-A header and 5 + 8 + 2 for the part with X-B, giving 71.
  const std::string replies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-A: b\r\n\r\nbody",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=q\r\nContent-Length: 39\r\n"
      "\r\n--q\r\nContent-Length: 4\r\n\r\nbody\r\n--q--\r\n",
      "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=q\r\nContent-Length: 71\r\n"
      "\r\n--q\r\nX-A: 1\r\n folded\r\nContent-Length: 4\r\n\r\nbody\r\n--q\r\nX-B: "
      "2\r\n\r\n--q--\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nbody\r\n2\r\nok\r\n"
      "0\r\nX-Trailer: 1\r\n\r\n",
  };
  for (const std::string& reply : replies) {
    std::vector<std::thread> cuts;
    // Sized up front so each thread writes only its own element and nothing reallocates while they
    // run.
    std::vector<TzStatus> results(reply.size());
    for (size_t cut = 0; cut < reply.size(); ++cut) {
      cuts.emplace_back([&, cut] {
        Wire w;
        w.Feed(reply.substr(0, cut));
        // A threshold of 2 with files on sends almost every body to a file, so each cut also
        // checks that a partly written file is removed.
        results[cut] = w.Receive(true, 2, dir.path);
      });
    }
    for (std::thread& t : cuts) t.join();
    for (size_t cut = 0; cut < reply.size(); ++cut) {
      // Every cut is a failure: never a message, never "nothing yet".
      EXPECT_NE(results[cut], TzStatus::kOk) << "cut at " << cut << " of " << reply;
      EXPECT_NE(results[cut], TzStatus::kNothingYet) << "cut at " << cut << " of " << reply;
    }
    // The whole reply must succeed, which shows that every cut above failed only because it was
    // cut.
    Wire whole;
    whole.Feed(reply);
    EXPECT_EQ(whole.Receive(), TzStatus::kOk) << reply;
  }
  EXPECT_EQ(dir.Files(), 0u);
}

TEST(HttpReceive, AFinalReplyReadAheadBehindAnInterimOneIsKept) {
  Wire w;
  // Both replies go in one send and the peer never closes, so the first Receive stops at the
  // interim answer and the second must find the final one in what was already read past it; Reset
  // clears the parts but keeps those bytes.
  w.Feed("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
  ASSERT_EQ(w.Receive(), TzStatus::kOk);
  EXPECT_EQ(w.message.parts[0]->firstLine, "HTTP/1.1 100 Continue");
  w.message.Reset();
  ASSERT_EQ(w.message.Receive(0, false, 0, ""), TzStatus::kOk);
  EXPECT_EQ(w.message.parts[0]->firstLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(w.message.parts[0]->body, "ok");
}

TEST(HttpReceive, WaitLimitAndNoSocket) {
  TzHttpProtocol lone;
  // A message with no socket answers kNotConnected; with a socket but a silent peer and 1 as the
  // first argument, Receive returns kNothingYet instead of waiting.
  EXPECT_EQ(lone.Receive(0, false, 0, ""), TzStatus::kNotConnected);
  Wire w;
  EXPECT_EQ(w.message.Receive(1, false, 0, ""), TzStatus::kNothingYet);
}

TEST(HttpParseStartLine, Table) {
  struct Case {
    const char* line;
    int method;
    const char* version;
    const char* directory;
    const char* path;
    const char* target;
    std::map<std::string, std::string> parameters;
  };
  // Status lines give method 0, the last word upper-cased as version and the words between as
  // target. Requests give GET 1, PUT 2, POST 3, matched without regard to case. Without a query
  // the last path segment, percent-decoded, is the target; with one, it is the path and the first
  // query item without '=' is the target. Parameter names are upper-cased, '+' becomes a space and
  // %26 '&'; a repeated name keeps its first value, "&amp;" separates like '&', and an item
  // without '=' after the first is dropped.
  const Case cases[] = {
      {"HTTP/1.1 401 Unauthorized", 0, "UNAUTHORIZED", "", "", "401", {}},
      {"HTTP/1.0 200 Connection established", 0, "ESTABLISHED", "", "", "200 Connection", {}},
      {"GET /dir/sub/file%20name.txt HTTP/1.1",
       1,
       "HTTP/1.1",
       "/dir/sub/",
       "",
       "file name.txt",
       {}},
      {"post /TZS?Tamzo&TZ_USER=bob&a+b=c%26d&TZ_USER=later HTTP/1.1",
       3,
       "HTTP/1.1",
       "/",
       "TZS",
       "Tamzo",
       {{"TZ_USER", "bob"}, {"A B", "c&d"}}},
      {"PUT /x?k=v&amp;j=w&skip HTTP/1.1", 2, "HTTP/1.1", "/", "x", "", {{"K", "v"}, {"J", "w"}}},
      {"  GET   /  HTTP/1.1 ", 1, "HTTP/1.1", "/", "", "", {}},
      {"", 0, "", "", "", "", {}},
      {"oneword", 0, "", "", "", "oneword", {}},
  };
  for (const Case& c : cases) {
    TzHttpProtocol p;
    p.ParseStartLine(c.line);
    EXPECT_EQ(p.method, c.method) << c.line;
    EXPECT_EQ(p.version, c.version) << c.line;
    EXPECT_EQ(p.directory, c.directory) << c.line;
    EXPECT_EQ(p.path, c.path) << c.line;
    EXPECT_EQ(p.target, c.target) << c.line;
    EXPECT_EQ(p.parameters, c.parameters) << c.line;
  }
}

}  // namespace
