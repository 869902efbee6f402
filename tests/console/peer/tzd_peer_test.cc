// tzd run as a real process against the stand-in server on loopback: attaching to new, given and
// next sessions, the command on the second thread, levels, no-close, attach failures, a console
// stream that never opens, a 100 MB console, and an interrupted console.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "child_process.h"
#include "scratch_dir.h"
#include "standin_process.h"
#include "test_files.h"
#include "tzc.h"

namespace {

using namespace std::chrono_literals;
using tztest::ReadFile;
using tztest::Scratch;
using tztest::StandInProcess;

const std::string kTzd = std::string(TZ_BINARY_DIR) + "/console/tzd";
const std::string kClosing = "\n\nConsole has been closed by tamzo\n";

// Every process of this program (tzd, the stand-in) shares one TMPDIR, where the consoles live.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string dir = std::filesystem::temp_directory_path().string() + "/tz_tzd_peer_" +
                      std::to_string(getpid());
    std::filesystem::create_directories(dir);
    setenv("TMPDIR", dir.c_str(), 1);
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

std::vector<std::string> ConsoleStreamsLeft() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(getenv("TMPDIR"))) {
    std::string name = entry.path().filename().string();
    if (name.rfind("tz-console-", 0) == 0) names.push_back(name);
  }
  return names;
}

// The stand-in's list of sessions (GET /standin/sessions), read over a plain socket so that
// looking does not open a session.
std::string Sessions(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string ask =
        "GET /standin/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!write(s, ask.data(), ask.size());
    char buffer[4096];
    for (ssize_t n; (n = read(s, buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
  }
  close(s);
  size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// tzd as a child process, its standard output in a file (a base of its own, so that the path
// exists before the process starts).
struct TzdOutput {
  std::string out_;
};

class TzdProcess : private TzdOutput, public tztest::ChildProcess {
 public:
  explicit TzdProcess(const std::vector<std::string>& options)
      : TzdOutput{Scratch("tzd-" + std::to_string(++instances_)) + "/out"},
        ChildProcess(kTzd, options, {.stdout_path = out_}) {
    EXPECT_TRUE(started()) << "cannot start " << kTzd;
  }

  std::string Output() const { return ReadFile(out_); }
  const std::string& output_path() const { return out_; }
  long max_rss_kib() const { return usage().ru_maxrss; }

 private:
  static inline int instances_ = 0;
};

// A request of the test itself, to open, write to and end sessions beside tzd. It keeps no
// connection open after an exchange, so the stand-in can stop at once.
class Client {
 public:
  explicit Client(int port)
      : request_(TzOpenRequest(
            ("Server=\"127.0.0.1:" + std::to_string(port) + "\" Autoclose=\"YES\"").c_str())) {}
  ~Client() { TzCloseRequest(request_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  std::string Run(const std::string& command) {
    char out[4096] = "";
    int written = 0;
    EXPECT_EQ(TzCommand(request_, command.c_str(), out, sizeof out, &written), 1) << command;
    return out;
  }

 private:
  TzHandle request_;
};

bool Contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

std::string Port(const StandInProcess& server) { return std::to_string(server.port()); }

TEST(TzdPeer, NewSessionShowsTheCommandAndClosesTheSession) {
  StandInProcess server({});
  TzdProcess tzd(
      {"-p", Port(server), "-z", "TZ_CMD=|TEST:CONSOLE:WRITE| TEXT=|hello from the test|"});
  EXPECT_EQ(tzd.Wait(), 0);
  const std::string out = tzd.Output();
  EXPECT_EQ(
      out.rfind("Waiting for a session to be attached...\n[1] attached to session 1 (CLIENT)\n", 0),
      0u)
      << out;
  EXPECT_TRUE(Contains(out, "[1] session 1: TEST:CONSOLE:WRITE\n")) << out;
  EXPECT_TRUE(Contains(out, "\nhello from the test\n")) << out;
  EXPECT_TRUE(Contains(out, "[1] session 1: SYSTEM:SESSION:CLOSE\n")) << out;
  ASSERT_GE(out.size(), kClosing.size());
  EXPECT_EQ(out.substr(out.size() - kClosing.size()), kClosing);
  EXPECT_FALSE(Contains(Sessions(server.port()), "CLIENT")) << "the session was left open";
  EXPECT_TRUE(ConsoleStreamsLeft().empty());
}

TEST(TzdPeer, RunsTheCommandOrTheProcedureAtTheAskedLevel) {
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {{"-r", "proc1"}, {"procedure proc1 started", "procedure proc1 ended"}, {"[2]"}},
      {{"-r", "proc1", "-z", "TZ_CMD=|TEST:CMD:ECHO| A=|1|"},
       {"session 1: TEST:CMD:ECHO"},
       {"procedure proc1"}},
      {{"-l", "0", "-z", "TZ_CMD=|TEST:CMD:ECHO| A=|1|"}, {"session 1: TEST:CMD:ECHO"}, {"[2]"}},
      {{"-l", "2", "-z", "TZ_CMD=|TEST:CMD:ECHO| A=|1|"}, {"[2]   A=|1|"}, {"[3]"}},
      {{}, {"[1] session 1: SYSTEM:SESSION:CLOSE"}, {"[2]"}},  // nothing to run: closed at once
  };
  for (const auto& c : cases) {
    StandInProcess server({});
    std::vector<std::string> options = {"-p", Port(server)};
    options.insert(options.end(), c.options.begin(), c.options.end());
    TzdProcess tzd(options);
    EXPECT_EQ(tzd.Wait(), 0);
    const std::string out = tzd.Output();
    for (const std::string& piece : c.present)
      EXPECT_TRUE(Contains(out, piece)) << piece << "\n" << out;
    for (const std::string& piece : c.absent)
      EXPECT_FALSE(Contains(out, piece)) << piece << "\n" << out;
    EXPECT_FALSE(Contains(Sessions(server.port()), "CLIENT"));
  }
}

TEST(TzdPeer, NoCloseLeavesTheSessionOpen) {
  StandInProcess server({});
  TzdProcess tzd({"-p", Port(server), "-c", "-z", "TZ_CMD=|TEST:CONSOLE:WRITE| TEXT=|still here|"});
  ASSERT_TRUE(WaitFor([&] { return Contains(tzd.Output(), "still here\n"); })) << tzd.Output();
  std::this_thread::sleep_for(300ms);  // time for a close that must not come
  EXPECT_TRUE(tzd.Running());
  EXPECT_TRUE(Contains(Sessions(server.port()), "1 CLIENT user=tzdef")) << Sessions(server.port());
  Client client(server.port());
  client.Run("TZ_CMD=|TEST:SESSION:END| ID=|1|");
  EXPECT_EQ(tzd.Wait(), 0);
  EXPECT_FALSE(Contains(tzd.Output(), "SESSION:CLOSE"));
}

TEST(TzdPeer, AttachesToAGivenSessionWithoutClosingIt) {
  StandInProcess server({});
  Client client(server.port());
  client.Run("TZ_CMD=|TEST:CMD:ECHO| A=|1|");  // logs in: session 1
  TzdProcess tzd({"-p", Port(server), "-s", "1"});
  ASSERT_TRUE(WaitFor([&] { return Contains(Sessions(server.port()), "consoles=1"); }))
      << Sessions(server.port());
  EXPECT_FALSE(Contains(Sessions(server.port()), "\n2 ")) << "tzd opened a session of its own";
  client.Run("TZ_CMD=|TEST:CONSOLE:WRITE| TEXT=|seen by tzd|");
  ASSERT_TRUE(WaitFor([&] { return Contains(tzd.Output(), "seen by tzd\n"); })) << tzd.Output();
  EXPECT_TRUE(tzd.Running());
  EXPECT_TRUE(Contains(Sessions(server.port()), "1 CLIENT")) << "tzd closed a session not its own";
  client.Run("TZ_CMD=|SESSION:CLOSE|");
  EXPECT_EQ(tzd.Wait(), 0);
  const std::string out = tzd.Output();
  EXPECT_EQ(out.substr(out.size() - kClosing.size()), kClosing);
}

TEST(TzdPeer, AttachesToTheNextSessionOfAType) {
  const struct {
    std::vector<std::string> options;
    std::string pending;
    std::string type;  // of the session the test opens with TEST:SESSION:NEW; empty: its login
  } cases[] = {
      {{"-s", "next:web", "-a", "app1", "-u", "ann"}, "pending WEB", "WEB"},
      {{"-s", "next"}, "pending ANY", ""},
  };
  for (const auto& c : cases) {
    StandInProcess server({});
    std::vector<std::string> options = {"-p", Port(server)};
    options.insert(options.end(), c.options.begin(), c.options.end());
    TzdProcess tzd(options);
    ASSERT_TRUE(WaitFor([&] { return Contains(Sessions(server.port()), c.pending); }))
        << Sessions(server.port());
    Client client(server.port());
    if (c.type.empty()) {
      // The test's own login is the next session of any type.
      client.Run("TZ_CMD=|TEST:CONSOLE:WRITE| TEXT=|next one|");
      ASSERT_TRUE(WaitFor([&] { return Contains(tzd.Output(), "next one\n"); })) << tzd.Output();
      client.Run("TZ_CMD=|SESSION:CLOSE|");
    } else {
      std::string id = client.Run("TZ_CMD=|TEST:SESSION:NEW| TYPE=|" + c.type + "|");
      ASSERT_TRUE(WaitFor([&] { return Contains(tzd.Output(), "(" + c.type + ")"); }))
          << tzd.Output();
      client.Run("TZ_CMD=|TEST:SESSION:END| ID=|" + id + "|");
    }
    EXPECT_EQ(tzd.Wait(), 0);
    EXPECT_TRUE(Contains(tzd.Output(), kClosing));
    // tzd's own session (the one its attach logged into) is never closed by it, and with an
    // application it sends no user.
    const std::string sessions = Sessions(server.port());
    EXPECT_TRUE(Contains(sessions, "1 CLIENT user=tzdef")) << sessions;
    if (!c.type.empty()) {
      EXPECT_TRUE(Contains(sessions, "application=app1")) << sessions;
    }
  }
}

// The user given with -u is dropped when its value is the next option; the password stays.
TEST(TzdPeer, LogsInWithTheGivenUser) {
  StandInProcess server({"--user", "tzdef:x", "--user", "ann:y"});
  const struct {
    std::vector<std::string> options;
    int exit_code;
    std::string user;
  } cases[] = {
      {{"-u", "-w", "x", "-c"}, 0, "user=tzdef"},
      {{"-u", "ann", "-w", "y", "-c"}, 0, "user=ann"},
      {{"-u", "ann", "-w", "x"}, 255, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> options = {"-p", Port(server)};
    options.insert(options.end(), c.options.begin(), c.options.end());
    TzdProcess tzd(options);
    if (c.exit_code != 0) {
      EXPECT_EQ(tzd.Wait(), c.exit_code);
      EXPECT_TRUE(Contains(tzd.Output(), "\tError description : 1001\n")) << tzd.Output();
      continue;
    }
    ASSERT_TRUE(WaitFor([&] { return Contains(Sessions(server.port()), c.user); }))
        << Sessions(server.port());
    // Interrupted once it copies the console (the handler is in place by then).
    ASSERT_TRUE(WaitFor([&] { return Contains(tzd.Output(), "[1] attached to session"); }))
        << tzd.Output();
    tzd.Signal(SIGINT);
    EXPECT_EQ(tzd.Wait(), 0);
  }
}

TEST(TzdPeer, ReportsAnAttachTheServerRefuses) {
  StandInProcess server({"--console-fault", "refuse"});
  TzdProcess tzd({"-p", Port(server), "-z", "TZ_CMD=|TEST:CMD:ECHO|"});
  EXPECT_EQ(tzd.Wait(), 255);
  const std::string out = tzd.Output();
  EXPECT_EQ(out.rfind("Tamzo command error\n\tError description : ", 0), 0u) << out;
  EXPECT_TRUE(Contains(out, "\tError description : 2004\n")) << out;
  EXPECT_TRUE(Contains(out, "\tError description : consoles are refused (--console-fault)\n"))
      << out;
  EXPECT_FALSE(Contains(out, "Waiting"));
  // The session the attach opened was closed again.
  EXPECT_FALSE(Contains(Sessions(server.port()), "CLIENT")) << Sessions(server.port());
}

TEST(TzdPeer, GivesUpOnAConsoleStreamThatNeverOpens) {
  StandInProcess server({"--console-fault", "no-fifo"});
  TzdProcess tzd({"-p", Port(server)});
  EXPECT_EQ(tzd.Wait(60s), 255);
  const std::string out = tzd.Output();
  EXPECT_TRUE(Contains(out, "Cannot open the console ")) << out;
  EXPECT_TRUE(Contains(out, ": it does not exist\n")) << out;
  EXPECT_FALSE(Contains(out, kClosing));
  EXPECT_FALSE(Contains(Sessions(server.port()), "CLIENT")) << Sessions(server.port());
}

// 100 MB through the console: copied byte for byte, in blocks, without tzd growing.
TEST(TzdPeer, CopiesALargeConsoleExactly) {
  constexpr uint64_t kSize = 100ull << 20;
  StandInProcess server({});
  TzdProcess tzd({"-p", Port(server), "-z",
                  "TZ_CMD=|TEST:CONSOLE:WRITE| SIZE=|" + std::to_string(kSize) + "|"});
  EXPECT_EQ(tzd.Wait(120s), 0);
  std::ifstream in(tzd.output_path(), std::ios::binary);
  std::string line;
  const std::string marker = "[1] session 1: TEST:CONSOLE:WRITE";
  while (std::getline(in, line) && line != marker) {
  }
  ASSERT_EQ(line, marker);
  std::vector<char> block(1 << 20);
  uint64_t at = 0;
  bool same = true;
  while (at < kSize && same) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), kSize - at));
    in.read(block.data(), static_cast<std::streamsize>(want));
    ASSERT_EQ(static_cast<size_t>(in.gcount()), want) << "the console ended at " << at;
    for (size_t i = 0; i < want && same; ++i)
      same = block[i] == static_cast<char>('a' + (at + i) % 26);
    at += want;
  }
  EXPECT_TRUE(same) << "first difference near byte " << at;
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest.rfind("[1] session 1: SYSTEM:SESSION:CLOSE\n", 0), 0u) << rest.substr(0, 200);
  EXPECT_EQ(rest.substr(rest.size() - kClosing.size()), kClosing);
  // Far below the 100 MB that went through (sanitizer builds carry their own overhead).
  EXPECT_LT(tzd.max_rss_kib(), 96 * 1024);
}

// Ctrl-C while the command runs: the copy stops, the session is still closed by the second
// thread, and nothing is left behind.
TEST(TzdPeer, InterruptedConsoleLeavesNothingBehind) {
  StandInProcess server({});
  TzdProcess tzd({"-p", Port(server), "-z", "TZ_CMD=|TEST:CMD:SLEEP| MS=|1500|"});
  ASSERT_TRUE(WaitFor([&] { return Contains(tzd.Output(), "TEST:CMD:SLEEP"); })) << tzd.Output();
  tzd.Signal(SIGINT);
  EXPECT_EQ(tzd.Wait(), 0);
  EXPECT_TRUE(Contains(tzd.Output(), "\n\nConsole closed\n")) << tzd.Output();
  EXPECT_TRUE(WaitFor([&] { return !Contains(Sessions(server.port()), "CLIENT"); }))
      << Sessions(server.port());
  EXPECT_TRUE(WaitFor([] { return ConsoleStreamsLeft().empty(); }));
}

}  // namespace
