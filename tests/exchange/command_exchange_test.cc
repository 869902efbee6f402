// The server command exchange end to end: requests of the C API against the stand-in server
// (tzstandin) on 127.0.0.1, in its normal mode (sessions, scrambled passwords, batches, objects
// both ways, faults) and in its scripted mode (the exact request bytes, hand-made replies).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/file_util.h"
#include "base/platform.h"
#include "core/client.h"
#include "scratch_dir.h"
#include "standin_process.h"
#include "test_certificate.h"
#include "test_files.h"
#include "transport/scramble.h"
#include "tzc.h"

namespace {

using tztest::MakeCertificate;
using tztest::ReadFile;
using tztest::Scratch;
using tztest::StandInProcess;
using tztest::WriteFile;
namespace fs = std::filesystem;

struct Outcome {
  int rc = -1;
  std::string text;
  int written = 0;
};

// One request of the C API, closed at the end of the test.
class Request {
 public:
  explicit Request(const std::string& connect) : handle_(TzOpenRequest(connect.c_str())) {
    EXPECT_NE(handle_, 0);
  }
  ~Request() { TzCloseRequest(handle_); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  Outcome Run(const std::string& command) {
    Outcome outcome;
    std::vector<char> out(1 << 16);
    outcome.rc = TzCommand(handle_, command.c_str(), out.data(), static_cast<int>(out.size()),
                           &outcome.written);
    outcome.text = out.data();
    return outcome;
  }
  // A field of the request error, or of buffered command `index` (1-based).
  std::string Error(const std::string& field = "CODE", int index = 0) {
    // Into a variable of its own, so that TZ_RESULT keeps what the exchange left there.
    std::string command =
        "TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| TZ_VAR=|tz_test_error| ERROR_STRING=|" + field + "|";
    if (index > 0) command += " TZ_COMMAND_INDEX=|" + std::to_string(index) + "|";
    return Run(command).text;
  }
  std::string Variable(const std::string& name) {
    return Run("TZ_CMD=|LOCAL:VARIABLE:GET| TZ_VAR=|tz_test_get| NAME=|" + name + "|").text;
  }

 private:
  TzHandle handle_;
};

std::string Connect(int port, const std::string& more = "") {
  return "Server=|127.0.0.1:" + std::to_string(port) + "| " + more;
}

TEST(CommandExchange, SessionStartsWithCredentialsAndIsReused) {
  StandInProcess server({"--user", "ann:s3cret pass"});
  Request request(Connect(server.port(), "User=|ann| Password=|s3cret pass| Application=|Shop|"));
  Outcome echo = request.Run("TZ_CMD=|TEST:CMD:ECHO| Colour=|dark blue| N=|1|");
  ASSERT_EQ(echo.rc, 1) << request.Error("INFO") << "\n" << server.log();
  EXPECT_EQ(echo.text, "COLOUR=|dark blue| N=|1| TZ_CMD=|TEST:CMD:ECHO|");
  EXPECT_EQ(echo.written, static_cast<int>(echo.text.size()));
  EXPECT_EQ(request.Variable("TZ_RESULT"), echo.text);
  const std::string session = request.Run("TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|").text;
  EXPECT_EQ(session, "1");
  // The second exchange goes by session id and Tz_Control, which the stand-in checks.
  Outcome again = request.Run("TZ_CMD=|TEST:CMD:TEXT| TEXT=|abc| TZ_VAR=|three|");
  ASSERT_EQ(again.rc, 1) << request.Error("INFO");
  EXPECT_EQ(again.text, "abc");
  EXPECT_EQ(request.Variable("three"), "abc");
  EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|").text, session);
  EXPECT_EQ(request.Run("TZ_CMD=|TEST:SESSION:LIST|").text.find("2 "), std::string::npos);
  // Closing the session brings the next exchange back to the credentials.
  ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:SESSION:CLOSE|").rc, 1);
  EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|").text, "");
  ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:MISC:NOP|").rc, 1) << request.Error("INFO");
  EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|").text, "2");
}

TEST(CommandExchange, PasswordsAreCheckedByTheServer) {
  StandInProcess server({"--user", "ann:secret", "--user", "bob:", "--key-constant", "qzx"});
  struct Case {
    std::string connect;
    int rc;
    std::string code;
  } cases[] = {
      {"User=|ann| Password=|secret| ScrambleConstant=|qzx|", 1, "0"},
      {"User=|ann| Password=|wrong| ScrambleConstant=|qzx|", 0, "1001"},
      {"User=|ann| Password=|secret|", 0, "1001"},    // the other key constant
      {"User=|bob| ScrambleConstant=|qzx|", 1, "0"},  // an empty password is sent empty
  };
  for (const Case& c : cases) {
    Request request(Connect(server.port(), c.connect));
    EXPECT_EQ(request.Run("TZ_CMD=|SYSTEM:MISC:NOP|").rc, c.rc) << c.connect;
    EXPECT_EQ(request.Error(), c.code) << c.connect;
  }
  // A password the scrambler cannot take is refused before anything is sent.
  Request request(Connect(server.port(), "User=|ann| Password=|" + std::string(256, 'p') + "|"));
  EXPECT_EQ(request.Run("TZ_CMD=|SYSTEM:MISC:NOP|").rc, 0);
  EXPECT_EQ(request.Error(), "102");
  EXPECT_EQ(request.Error("INFO").rfind("Password:", 0), 0u);
}

TEST(CommandExchange, BatchCarriesEachCommandsErrorAndNoResult) {
  StandInProcess server({});
  Request request(Connect(server.port()));
  ASSERT_EQ(request.Run("TZ_CMD=|TEST:CMD:TEXT| TEXT=|one| TZ_COMMAND_INDEX=||").rc, 1);
  ASSERT_EQ(request
                .Run("TZ_CMD=|TEST:CMD:FAIL| CODE=|4321| INFO=|why| DESC=|broken| "
                     "SERVICE=|SHOP| CLASS=|ORDERS| TZ_COMMAND_INDEX=||")
                .rc,
            1);
  ASSERT_EQ(request.Run("TZ_CMD=|TEST:CMD:TEXT| TEXT=|three| TZ_COMMAND_INDEX=||").rc, 1);
  EXPECT_EQ(request.Error("CODE", 1), "108");
  ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|TZ_RESULT| VALUE=|before|").rc, 1);
  Outcome sent = request.Run("TZ_CMD=|LOCAL:REQUEST:SEND_COMMANDS|");
  EXPECT_EQ(sent.rc, 0);
  EXPECT_EQ(sent.text, "");
  EXPECT_EQ(request.Error(), "107");
  EXPECT_EQ(request.Error("CODE", 1), "0");
  EXPECT_EQ(request.Error("CODE", 2), "4321");
  EXPECT_EQ(request.Error("INFO", 2), "why");
  EXPECT_EQ(request.Error("DESCRIPTION", 2), "broken");
  EXPECT_EQ(request.Error("SERVICE", 2), "SHOP");
  EXPECT_EQ(request.Error("CLASS", 2), "ORDERS");
  EXPECT_EQ(request.Error("CODE", 3), "0");
  EXPECT_EQ(request.Variable("TZ_RESULT"), "before") << "a batch writes no result";

  // With stop-on-error the commands after the failed one are not run.
  EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:REQUEST:SEND_COMMANDS| TZ_STOP_ON_ERROR=|yes|").rc, 0);
  EXPECT_EQ(request.Error("CODE", 3), "2003");

  // A command sent on its own that fails: its own error becomes the request error.
  ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:REQUEST:RESET_COMMAND_BUFFER|").rc, 1);
  EXPECT_EQ(request.Run("TZ_CMD=|TEST:CMD:FAIL| CODE=|77| INFO=|alone|").rc, 0);
  EXPECT_EQ(request.Error(), "77");
  EXPECT_EQ(request.Error("INFO"), "alone");
}

// Every object type travels to the server and back, and the stand-in's own images of every
// type arrive as the right values.
TEST(CommandExchange, ObjectsOfEveryTypeTravelBothWays) {
  StandInProcess server({});
  const std::string dir = Scratch("objects");
  Request request(Connect(server.port(), "TempDir=|" + dir + "|"));
  const std::pair<std::string, std::string> creations[] = {
      {"TYPE=|BOOLEAN| VALUE=|true|", "BOOLEAN_GET_VALUE"},
      {"TYPE=|INTEGER| VALUE=|-42|", "INTEGER_GET_VALUE"},
      {"TYPE=|STRING| VALUE=|two words|", "STRING_GET_VALUE"},
      {"TYPE=|STRINGLIST| VALUE=|a;;c| SEPARATOR=|;|", "STRINGLIST_GET_SIZE"},
      {"TYPE=|INDSTRINGLIST| VALUE=|k=v;x=y|", "INDSTRINGLIST_GET_SIZE"},
      {"TYPE=|TABLE|", "TABLE_GET_NUM_COLUMNS"},
      {"TYPE=|BINARY|", "BINARY_GET_SIZE"},
  };
  for (const auto& [creation, getter] : creations) {
    SCOPED_TRACE(creation);
    ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|mine| REPLACE=|YES| " + creation).rc,
              1)
        << request.Error("INFO");
    const std::string before = request.Run("TZ_CMD=|LOCAL:OBJECT:" + getter + "| NAME=|mine|").text;
    ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:SEND| NAME=|Stored| LNAME=|mine|").rc, 1)
        << request.Error("INFO");
    ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|stored| LNAME=|back|").rc, 1)
        << request.Error("INFO");
    EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:" + getter + "| NAME=|back|").text, before);
    EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:GET_TYPE| NAME=|back|").text,
              request.Run("TZ_CMD=|LOCAL:OBJECT:GET_TYPE| NAME=|mine|").text);
  }

  struct Builtin {
    std::string name, getter, expected;
  } builtins[] = {
      {"STANDIN_TRUE", "BOOLEAN_GET_VALUE", "TRUE"},
      {"STANDIN_INTEGER", "INTEGER_GET_VALUE", "-5"},
      {"STANDIN_STRING", "STRING_GET_VALUE", "Hello from the stand-in"},
      {"STANDIN_LIST", "STRINGLIST_GET_SIZE", "3"},
      {"STANDIN_KEYED", "INDSTRINGLIST_GET_SIZE", "2"},
      {"STANDIN_TABLE", "TABLE_GET_NUM_ROWS", "2"},
      {"STANDIN_BINARY", "BINARY_GET_SIZE", "256"},
      {"STANDIN_FILE", "FILE_GET_SIZE", "22"},
  };
  for (const Builtin& b : builtins) {
    SCOPED_TRACE(b.name);
    ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|" + b.name + "|").rc, 1)
        << request.Error("INFO");
    EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:" + b.getter + "| NAME=|" + b.name + "|").text,
              b.expected);
  }
  EXPECT_EQ(request
                .Run("TZ_CMD=|LOCAL:OBJECT:INDSTRINGLIST_GET_VALUE| NAME=|standin_keyed| "
                     "KEY=|beta|")
                .text,
            "two");
  // A case-sensitive keyed list comes back case-sensitive.
  ASSERT_EQ(request
                .Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|cs| TYPE=|INDSTRINGLIST| "
                     "CASE_SENSITIVE=|YES| VALUE=|beta=1|")
                .rc,
            1);
  ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:SEND| NAME=|cs|").rc, 1);
  ASSERT_EQ(request
                .Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|cs| LNAME=|cs2| "
                     "CASE_SENSITIVE=| yes |")
                .rc,
            1);
  EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:INDSTRINGLIST_KEY_EXIST| NAME=|cs2| KEY=|beta|").text,
            "YES");
  EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:INDSTRINGLIST_KEY_EXIST| NAME=|cs2| KEY=|BETA|").text,
            "NO");
}

// Files below and above the message size (10 KiB here), sent and received through FILENAME,
// DIRECTORY and PERSIST, with nothing left in the temporary directory.
TEST(CommandExchange, FileObjectsSmallAndLarge) {
  StandInProcess server({});
  const std::string dir = Scratch("files");
  const std::string temp = dir + "/tmp";
  fs::create_directories(temp);
  Request request(Connect(server.port(), "TempDir=|" + temp + "| MaxMsgSize=|10|"));
  for (size_t size : {size_t{0}, size_t{100}, size_t{10240}, size_t{300000}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    const std::string source = dir + "/source.bin", target = dir + "/target.bin";
    WriteFile(source, bytes);
    fs::remove(target);
    ASSERT_EQ(request
                  .Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|src| TYPE=|FILE| REPLACE=|YES| "
                       "FILENAME=|" +
                       source + "| PERSIST=||")
                  .rc,
              1);
    ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:SEND| NAME=|blob| LNAME=|src|").rc, 1)
        << request.Error("INFO");
    ASSERT_EQ(
        request.Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|blob| LNAME=|dst| FILENAME=|" + target + "|")
            .rc,
        1)
        << request.Error("INFO");
    EXPECT_TRUE(ReadFile(target) == bytes);
    EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|dst|").text, target);
    ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|dst|").rc, 1);
    EXPECT_TRUE(fs::exists(target)) << "a named file is persistent";
    EXPECT_TRUE(fs::is_empty(temp));
  }
  // A generated name in DIRECTORY; without PERSIST it goes with its object, with PERSIST=|1| it
  // stays.
  const std::string out_dir = dir + "/out";
  fs::create_directories(out_dir);
  ASSERT_EQ(request
                .Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|STANDIN_BIG| SIZE=|50000| LNAME=|big| "
                     "DIRECTORY=|" +
                     out_dir + "| EXTENSION=|dat| PREFIX=|pre|")
                .rc,
            1)
      << request.Error("INFO");
  const std::string big = request.Run("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|big|").text;
  EXPECT_EQ(fs::path(big).parent_path(), fs::path(out_dir));
  EXPECT_EQ(fs::path(big).extension(), ".dat");
  EXPECT_EQ(fs::file_size(big), 50000u);
  EXPECT_EQ(ReadFile(big).substr(0, 5), "abcde");
  EXPECT_TRUE(fs::is_empty(temp));
  ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|big|").rc, 1);
  EXPECT_FALSE(fs::exists(big));
  ASSERT_EQ(request
                .Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|STANDIN_FILE| LNAME=|kept| "
                     "DIRECTORY=|" +
                     out_dir + "| PERSIST=|1| ASCII=|YES|")
                .rc,
            1);
  const std::string kept = request.Run("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|kept|").text;
  ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|kept|").rc, 1);
  EXPECT_EQ(ReadFile(kept), "file content\r\nline 2\r\n");
  // A large non-file object lands through a temporary file, which is gone afterwards.
  ASSERT_EQ(request
                .Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|s| TYPE=|STRING| VALUE=|" +
                     std::string(40000, 'q') + "|")
                .rc,
            1);
  ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:SEND| NAME=|long| LNAME=|s|").rc, 1);
  ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|long| LNAME=|t|").rc, 1);
  EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|t|").text,
            std::string(40000, 'q'));
  EXPECT_TRUE(fs::is_empty(temp));
  // A long text result through a temporary file too.
  Outcome text = request.Run("TZ_CMD=|TEST:CMD:TEXT| SIZE=|30000|");
  EXPECT_EQ(text.rc, 1);
  EXPECT_EQ(text.written, 30000);
  EXPECT_TRUE(fs::is_empty(temp));
}

// Sends a file object of `size` bytes as "blob" (from the local file object "src", whose file is
// made in `dir`) and returns its bytes.
std::string SendBlob(Request& request, const std::string& dir, size_t size, int step) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * step + 5) % 251);
  WriteFile(dir + "/source.bin", bytes);
  EXPECT_EQ(request
                .Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|src| TYPE=|FILE| FILENAME=|" + dir +
                     "/source.bin|")
                .rc,
            1);
  EXPECT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:SEND| NAME=|blob| LNAME=|src|").rc, 1)
      << request.Error("INFO");
  return bytes;
}

// A fetched file at `target` (`before`: as it was, when it `existed`) holds `bytes`, is another
// file when it was `moved` there and then keeps the permissions 0640 it had, or has those of a
// new file.
void ExpectFetched(const std::string& target, const std::string& bytes, bool existed,
                   const struct stat& before, bool moved) {
  struct stat after {};
  ASSERT_EQ(lstat(target.c_str(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  EXPECT_TRUE(ReadFile(target) == bytes);
  if (existed) {
    EXPECT_EQ(after.st_ino != before.st_ino, moved) << "moved or written in place";
    EXPECT_EQ(after.st_mode & 07777, 0640u) << "the permissions of the file stay";
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(after.st_mode & 07777, 0666u & ~mask) << "as a new file gets them";
  }
}

// A large file object fetched into a named file takes the place of that file by a move of its
// temporary file where nothing can tell the move from a copy: a file of this user with one name
// keeps its permissions (and becomes another inode). A file with a second name is written over
// in place, so that every name sees the new bytes, and a link is never replaced by a file.
TEST(CommandExchange, LargeFileObjectIsMovedOntoItsFileWhereNothingCanTell) {
  StandInProcess server({});
  const std::string dir = Scratch("moved");
  const std::string temp = dir + "/tmp";
  fs::create_directories(temp);
  Request request(Connect(server.port(), "TempDir=|" + temp + "| MaxMsgSize=|10|"));
  const std::string bytes = SendBlob(request, dir, 200000, 13);

  enum class Target { kMissing, kOwn, kSecondName, kLink };
  const struct {
    const char* name;
    Target target;
    bool moved;
  } cases[] = {
      {"no file yet", Target::kMissing, true},
      {"a file of its own", Target::kOwn, true},
      {"a file with a second name", Target::kSecondName, false},
      {"a symbolic link", Target::kLink, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir + "/target.bin", other = dir + "/other.bin";
    fs::remove(target);
    fs::remove(other);
    if (c.target == Target::kOwn || c.target == Target::kSecondName) {
      WriteFile(target, "old");
      fs::permissions(target, fs::perms(0640));
    }
    if (c.target == Target::kSecondName) fs::create_hard_link(target, other);
    if (c.target == Target::kLink) {
      WriteFile(other, "old");
      fs::create_symlink(other, target);
    }
    struct stat before {};
    const bool existed = lstat(target.c_str(), &before) == 0;

    ASSERT_EQ(
        request.Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|blob| LNAME=|dst| FILENAME=|" + target + "|")
            .rc,
        1)
        << request.Error("INFO");
    EXPECT_TRUE(fs::is_empty(temp));
    if (c.target == Target::kLink) {
      EXPECT_TRUE(fs::is_symlink(target)) << "the link was replaced";
      continue;
    }
    ExpectFetched(target, bytes, existed, before, c.moved);
    if (c.target == Target::kSecondName) {
      EXPECT_TRUE(ReadFile(other) == bytes);
    }
  }
  // A file named for the object (DIRECTORY) takes the temporary file's place as well, private
  // as it was made.
  fs::create_directories(dir + "/out");
  ASSERT_EQ(
      request.Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|blob| LNAME=|gen| DIRECTORY=|" + dir + "/out|")
          .rc,
      1)
      << request.Error("INFO");
  const std::string generated =
      request.Run("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|gen|").text;
  EXPECT_TRUE(ReadFile(generated) == bytes);
  struct stat st {};
  ASSERT_EQ(lstat(generated.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(fs::is_empty(temp));
}

// Counts the files made in a folder (inotify), to tell whether a body passed through a
// temporary file there.
class MadeFiles {
 public:
  explicit MadeFiles(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_CREATE), 0) << dir;
  }
  ~MadeFiles() { close(fd_); }
  MadeFiles(const MadeFiles&) = delete;
  MadeFiles& operator=(const MadeFiles&) = delete;

  // The files made since the last call.
  int Count() {
    alignas(inotify_event) char events[4096];
    int count = 0;
    for (ssize_t n; (n = read(fd_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  int fd_;
};

// A new folder on another file system than `than`, removed with its content at the end; its
// path is empty (and the test fails) when this machine has none that can be written.
class OtherDeviceFolder {
 public:
  explicit OtherDeviceFolder(const std::string& than) {
    struct stat reference {};
    EXPECT_EQ(stat(than.c_str(), &reference), 0);
    for (const char* candidate : {"/dev/shm", "/tmp", "/var/tmp", "/run"}) {
      struct stat st {};
      if (stat(candidate, &st) != 0 || st.st_dev == reference.st_dev) continue;
      std::string pattern = std::string(candidate) + "/tz-other-device-XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        return;
      }
    }
    ADD_FAILURE() << "no folder on another file system than " << than
                  << " can be made (tried /dev/shm, /tmp, /var/tmp, /run)";
  }
  ~OtherDeviceFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  OtherDeviceFolder(const OtherDeviceFolder&) = delete;
  OtherDeviceFolder& operator=(const OtherDeviceFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file object below the message size whose file will be moved onto its target goes to a
// temporary file as it arrives and is moved there (a file of its own, named by FILENAME or by the
// object, keeps its permissions). A target that cannot be taken by a move gets the body from
// memory, in place. A failed exchange leaves the target as it was. Nothing is left behind.
TEST(CommandExchange, SmallFileObjectGoesThroughATemporaryFileWhereItIsMoved) {
  StandInProcess server({});
  const std::string dir = Scratch("small-moved");
  const std::string temp = dir + "/tmp";
  fs::create_directories(temp);
  const OtherDeviceFolder elsewhere(dir);
  ASSERT_FALSE(elsewhere.path().empty());
  Request request(Connect(server.port(), "TempDir=|" + temp + "|"));
  const std::string bytes = SendBlob(request, dir, 1 << 20, 29);
  MadeFiles made(temp);

  enum class Target { kMissing, kOwn, kObjectsOwn, kSecondName, kOtherDevice, kCut };
  const struct {
    const char* name;
    Target target;
    bool through_file;
  } cases[] = {
      {"no file yet", Target::kMissing, true},
      {"a file of its own", Target::kOwn, true},
      {"the existing object's own file", Target::kObjectsOwn, true},
      {"a file with a second name", Target::kSecondName, false},
      {"a file on another file system", Target::kOtherDevice, false},
      {"the answer cut in the body", Target::kCut, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = c.target == Target::kOtherDevice ? elsewhere.path() : dir;
    const std::string target = folder + "/target.bin", other = dir + "/other.bin";
    fs::remove(target);
    fs::remove(other);
    if (c.target != Target::kMissing) {
      WriteFile(target, "old");
      fs::permissions(target, fs::perms(0640));
    }
    if (c.target == Target::kSecondName) fs::create_hard_link(target, other);
    std::string get = "TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|blob| LNAME=|dst|";
    if (c.target == Target::kObjectsOwn) {
      ASSERT_EQ(request
                    .Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|dst| TYPE=|FILE| REPLACE=|YES| "
                         "FILENAME=|" +
                         target + "|")
                    .rc,
                1);
    } else {
      get += " FILENAME=|" + target + "|";
    }
    if (c.target == Target::kCut) get += " FAULT=|CUT:500000|";
    struct stat before {};
    const bool existed = lstat(target.c_str(), &before) == 0;
    made.Count();

    EXPECT_EQ(request.Run(get).rc, c.target == Target::kCut ? 0 : 1) << request.Error("INFO");
    EXPECT_EQ(made.Count(), c.through_file ? 1 : 0);
    EXPECT_TRUE(fs::is_empty(temp));
    if (c.target == Target::kCut) {
      ExpectFetched(target, "old", true, before, false);
      continue;
    }
    ExpectFetched(target, bytes, existed, before, c.through_file);
    if (c.target == Target::kSecondName) {
      EXPECT_TRUE(ReadFile(other) == bytes);
    }
  }
}

// Binary objects of every size travel up from the object's own bytes and come back whole, the
// large ones through a temporary file; the object sent is left as it was.
TEST(CommandExchange, BinaryObjectsTravelWhole) {
  StandInProcess server({});
  const std::string dir = Scratch("binary");
  const std::string temp = dir + "/tmp";
  fs::create_directories(temp);
  Request request(Connect(server.port(), "TempDir=|" + temp + "| MaxMsgSize=|10|"));
  // Beside the small and large messages of the transport (1 KiB, 16 KiB) and MaxMsgSize.
  for (size_t size : {size_t{1}, size_t{1000}, size_t{5000}, size_t{20000}, size_t{300000}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + size) % 256);
    WriteFile(dir + "/in.bin", bytes);
    ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|bin| TYPE=|BINARY| REPLACE=|YES|").rc,
              1);
    ASSERT_EQ(
        request.Run("TZ_CMD=|LOCAL:OBJECT:BINARY_LOAD| NAME=|bin| FILENAME=|" + dir + "/in.bin|")
            .rc,
        1);
    ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:SEND| NAME=|b| LNAME=|bin|").rc, 1)
        << request.Error("INFO");
    ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|b| LNAME=|back|").rc, 1)
        << request.Error("INFO");
    for (const char* name : {"bin", "back"}) {
      SCOPED_TRACE(name);
      const std::string out = dir + "/" + name + ".bin";
      ASSERT_EQ(request
                    .Run(std::string("TZ_CMD=|LOCAL:OBJECT:BINARY_SAVE| NAME=|") + name +
                         "| FILENAME=|" + out + "|")
                    .rc,
                1);
      EXPECT_TRUE(ReadFile(out) == bytes);
    }
    EXPECT_TRUE(fs::is_empty(temp));
  }
}

TEST(CommandExchange, ObjectErrors) {
  StandInProcess server({});
  const std::string temp = Scratch("object-errors");
  Request request(Connect(server.port(), "TempDir=|" + temp + "|"));
  // SEND without NAME and LNAME sends the default object under the default name.
  EXPECT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:SEND|").rc, 0);
  EXPECT_EQ(request.Error("CLASS") + request.Error(), "OBJECT106");
  EXPECT_EQ(request.Error("INFO"), "TZ_OBJ_DEFAULT_NAME");
  ASSERT_EQ(request
                .Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|TZ_OBJ_DEFAULT_NAME| TYPE=|STRING| "
                     "VALUE=|dflt|")
                .rc,
            1);
  ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:SEND|").rc, 1) << request.Error("INFO");
  ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|tz_obj_default_name| LNAME=|d|").rc, 1);
  EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|d|").text, "dflt");

  struct Case {
    std::string parameters;
    std::string command_error;  // class and code
  } cases[] = {
      {"REPLY_TYPE=|9|", "OBJECT102"},
      {"REPLY_TYPE=|-1|", "OBJECT102"},
      {"REPLY_TYPE=| |", "OBJECT101"},
      {"DAMAGE_IT=|1| FAULT=|DAMAGE|", "OBJECT105"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    ASSERT_EQ(request
                  .Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|STANDIN_TABLE| LNAME=|x| " + c.parameters +
                       " TZ_COMMAND_INDEX=||")
                  .rc,
              1);
    ASSERT_EQ(request.Run("TZ_CMD=|TEST:CMD:TEXT| TEXT=|after| TZ_COMMAND_INDEX=||").rc, 1);
    ASSERT_EQ(request
                  .Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|STANDIN_STRING| LNAME=|applied| "
                       "TZ_COMMAND_INDEX=||")
                  .rc,
              1);
    ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|applied|").rc, 1);
    EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:REQUEST:SEND_COMMANDS|").rc, 0);
    EXPECT_EQ(request.Error(), "107");
    EXPECT_EQ(request.Error("CLASS", 1) + request.Error("CODE", 1), c.command_error);
    EXPECT_EQ(request.Error("CODE", 2), "0");
    EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|applied|").text,
              "Hello from the stand-in");
    ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:REQUEST:RESET_COMMAND_BUFFER|").rc, 1);
  }
  // A reply NAME with a path in it only names the object: no file lands outside the temporary
  // directory, and the object's file is generated there.
  ASSERT_EQ(
      request.Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|STANDIN_FILE| REPLY_NAME=|../../evil|").rc, 1)
      << request.Error("INFO");
  const std::string path = request.Run("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|evil|").text;
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(temp));
  EXPECT_FALSE(fs::exists(fs::path(temp).parent_path().parent_path() / "evil"));
}

// The random part of temporary names made foreseeable, so that a test can plant links where
// the next names will fall (as somebody who could guess them would).
uint32_t FixedRandom() { return 0x0badf00du; }

std::string ForeseenName(const std::string& dir, const std::string& prefix, uint32_t counter) {
  char digits[40];
  std::snprintf(digits, sizeof digits, "%08x%04x%08x", counter,
                static_cast<unsigned>(platform::ProcessId()), FixedRandom());
  return dir + "/" + prefix + digits;
}

// The counter the next temporary name will carry: one name is made in `dir` and read back.
uint32_t NextTempCounter(const std::string& dir) {
  const auto probe = MakeTempFileName(dir, "", "probe", "");
  EXPECT_TRUE(probe.has_value());
  if (!probe) return 0;
  const uint32_t used =
      static_cast<uint32_t>(std::stoul(FileNamePart(*probe).substr(5, 8), nullptr, 16));
  fs::remove(*probe);
  return used + 1;
}

// A large GET spills the object to a temporary file in TempDir and then makes the object's
// file: links planted under the names both would take (to a file of the victim's, or dangling
// into a folder of the planter's choosing) are passed over, never written through.
TEST(CommandExchange, LargeGetNeverWritesThroughPlantedLinks) {
  StandInProcess server({});
  const std::string dir = Scratch("planted");
  const std::string temp = dir + "/tmp", out = dir + "/out", nowhere = dir + "/nowhere";
  for (const std::string& d : {temp, out, nowhere}) fs::create_directories(d);
  const std::string victim = dir + "/victim";
  WriteFile(victim, "precious");

  SetTempNameRandomSourceForTesting(FixedRandom);
  struct Restore {
    ~Restore() { SetTempNameRandomSourceForTesting(nullptr); }
  } restore;
  constexpr uint32_t kPlanted = 30;
  const uint32_t next = NextTempCounter(dir);
  int planted = 0;
  const auto plant = [&](const std::string& folder, const std::string& prefix, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      const std::string target = i % 2 == 0 ? victim : nowhere + "/" + std::to_string(++planted);
      fs::create_symlink(target, ForeseenName(folder, prefix, next + i));
    }
  };
  plant(temp, "tmp", kPlanted);  // the received body's temporary file
  plant(out, "", 3 * kPlanted);  // the object's own file, made after it

  Request request(Connect(server.port(), "TempDir=|" + temp + "| MaxMsgSize=|10|"));
  ASSERT_EQ(request
                .Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|STANDIN_BIG| SIZE=|300000| LNAME=|big| "
                     "DIRECTORY=|" +
                     out + "|")
                .rc,
            1)
      << request.Error("INFO") << " " << request.Error("DETAIL");
  EXPECT_GE(NextTempCounter(dir), next + 3 * kPlanted) << "the planted names were not reached";

  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_TRUE(fs::is_empty(nowhere)) << "a dangling link was followed";
  const std::string path = request.Run("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|big|").text;
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(out));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 300000u);
  EXPECT_EQ(bytes.substr(0, 28), "abcdefghijklmnopqrstuvwxyzab");
  // The temporary file of the body is gone; the links are still there, untouched.
  size_t links = 0;
  for (const auto& entry : fs::directory_iterator(temp)) {
    EXPECT_TRUE(entry.is_symlink()) << entry.path();
    ++links;
  }
  EXPECT_EQ(links, kPlanted);
}

// The server text in an error names the proxy's user but never its password.
TEST(CommandExchange, ErrorsDoNotShowTheProxyPassword) {
  StandInProcess server({});
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  Request request("Server=|PROXY::http://" + at + "(proxyuser;topsecret)::" + at +
                  "| ReplyTimeOut=|5|");
  EXPECT_EQ(request.Run("TZ_CMD=|TEST:CMD:TEXT| TEXT=|a| FAULT=|CUT:40|").rc, 0);
  EXPECT_EQ(request.Error(), "104");
  const std::string info = request.Error("INFO");
  EXPECT_NE(info.find("proxyuser"), std::string::npos) << info;
  EXPECT_EQ(info.find("topsecret"), std::string::npos) << info;
}

// Faults of the reply: the request error says 104 and every command stays "not executed".
TEST(CommandExchange, BadRepliesFailTheWholeBatch) {
  StandInProcess server({});
  struct Case {
    std::string fault;
    std::string code;
  } cases[] = {
      {"PART_SHORT", "104"},    {"NO_SESSION_ID", "104"}, {"PARTS:1", "104"},
      {"STATUS:403", "104"},    {"CUT:40", "104"},        {"LENGTH:50", "104"},
      {"WRONG_SERVICE", "107"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Request request(Connect(server.port(), "ReplyTimeOut=|5|"));
    ASSERT_EQ(request.Run("TZ_CMD=|TEST:CMD:TEXT| TEXT=|a| TZ_COMMAND_INDEX=||").rc, 1);
    ASSERT_EQ(
        request.Run("TZ_CMD=|TEST:CMD:TEXT| TEXT=|b| FAULT=|" + c.fault + "| TZ_COMMAND_INDEX=||")
            .rc,
        1);
    EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:REQUEST:SEND_COMMANDS|").rc, 0);
    EXPECT_EQ(request.Error(), c.code);
    if (c.code == "104") {
      EXPECT_EQ(request.Error("INFO"), "127.0.0.1:" + std::to_string(server.port()));
      EXPECT_EQ(request.Error("CODE", 1), "101");
      EXPECT_EQ(request.Error("CODE", 2), "101");
    } else {
      EXPECT_EQ(request.Error("CODE", 1), "0");
      EXPECT_EQ(request.Error("CLASS", 2) + request.Error("CODE", 2), "REQUEST106");
    }
  }
}

TEST(CommandExchange, ReplyWaitLimitAndAutoclose) {
  StandInProcess server({});
  Request slow(Connect(server.port(), "ReplyTimeOut=|1|"));
  EXPECT_EQ(slow.Run("TZ_CMD=|TEST:CMD:SLEEP| MS=|3000|").rc, 0);
  EXPECT_EQ(slow.Error(), "104");
  // The request is still usable afterwards.
  EXPECT_EQ(slow.Run("TZ_CMD=|TEST:CMD:SLEEP| MS=|1|").text, "slept 1");

  Request closing(Connect(server.port(), "Autoclose=|yes|"));
  for (int i = 0; i < 3; ++i) {
    Outcome outcome = closing.Run("TZ_CMD=|TEST:CMD:TEXT| TEXT=|round|");
    EXPECT_EQ(outcome.rc, 1) << closing.Error("INFO");
    EXPECT_EQ(outcome.text, "round");
  }
  EXPECT_EQ(closing.Run("TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|").text.empty(), false);
}

TEST(CommandExchange, LineBreaksInHeaderTextsAreRefusedBeforeSending) {
  const std::string record = Scratch("crlf");
  StandInProcess server({"--scripted", "--record", record});
  struct Case {
    std::string connect;
    std::string command;
    std::string info;
  } cases[] = {
      {"", "TZ_CMD=|TEST:CMD:ECHO| NOTE=|a\r\nTz_User: admin|", "NOTE"},
      {"", "TZ_CMD=|TEST:CMD:ECHO| NOTE=|one\ntwo|", "NOTE"},
      {"", "TZ_CMD=|TEST:CMD:ECHO| CONTENT-LENGTH=|100|", "CONTENT-LENGTH"},
      {"Open=|proc\r\nX: y|", "TZ_CMD=|SYSTEM:MISC:NOP|", "Open"},
      {"Close=|proc\rX|", "TZ_CMD=|SYSTEM:MISC:NOP|", "Close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Request request(Connect(server.port(), c.connect));
    EXPECT_EQ(request.Run(c.command).rc, 0);
    EXPECT_EQ(request.Error(), "102");
    EXPECT_EQ(request.Error("INFO").substr(0, c.info.size() + 1), c.info + ":");
  }
  EXPECT_TRUE(fs::is_empty(record)) << "nothing may have been sent";
}

// --- Scripted replies and the exact request bytes -----------------------------------------

std::string Part(const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::string& body = "", bool with_length = true) {
  std::string part = "--B\r\n";
  for (const auto& [name, value] : headers) part += name + ": " + value + "\r\n";
  if (with_length && !body.empty())
    part += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return part + "\r\n" + body + "\r\n";
}

std::string Reply(const std::string& parts) {
  const std::string body = parts + "--B--\r\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Scripted {
  explicit Scripted(const std::string& name, const std::vector<std::string>& replies)
      : dir(Scratch(name)) {
    std::vector<std::string> options = {"--scripted", "--record", dir + "/rec"};
    fs::create_directories(dir + "/rec");
    for (size_t i = 0; i < replies.size(); ++i) {
      const std::string file = dir + "/reply-" + std::to_string(i);
      WriteFile(file, replies[i]);
      options.push_back("--reply");
      options.push_back(file);
    }
    server = std::make_unique<StandInProcess>(options);
  }
  std::string Recorded(int n) const {
    return ReadFile(dir + "/rec/request-" + std::to_string(n) + ".bin");
  }
  std::string dir;
  std::unique_ptr<StandInProcess> server;
};

TEST(CommandExchangeScripted, RequestBytesAreExact) {
  const std::string batch = Part({{"TZ_SESSION_ID", "77"}});
  Scripted scripted("exact",
                    {Reply(batch + Part({{"TZ_SERVICE", "SHOP"}}, std::string("abc\0", 4))),
                     Reply(batch + Part({{"TZ_SERVICE", "SHOP"}}))});
  const int port = scripted.server->port();
  Request request(Connect(port, "User=|ann| Password=|pw| Application=|App| SessionTimeOut=|30|"));
  Outcome first = request.Run("TZ_CMD=|SHOP:ORDERS:LIST| zeta=|z z| ALPHA=|a|");
  ASSERT_EQ(first.rc, 1) << request.Error("INFO");
  EXPECT_EQ(first.text, "abc");
  EXPECT_EQ(first.written, 3);
  EXPECT_EQ(request.Variable("TZ_RESULT"), "abc");

  TzClient& client = TheClient();
  std::string password = "pw";
  ScramblePassword(ScrambleKey(client.machineName, "tzk", "App"), password);
  const std::string part1 =
      "\r\n--tamzo_multipart_separator\r\n"
      "ALPHA: a\r\nContent-Type: tamzo/command\r\nTZ_CMD: SHOP:ORDERS:LIST\r\nTz_Class: ORDERS\r\n"
      "Tz_Command: LIST\r\n"
      "Tz_In_Container: \r\nTz_Language: \r\nTz_Out_Container: \r\nTz_Service: SHOP\r\n"
      "ZETA: z z\r\n\r\n";
  const std::string closing = "\r\n--tamzo_multipart_separator--\r\n\r\n";
  const std::string body = part1 + closing;
  const std::string head = "POST /TZS?Tamzo HTTP/1.1\r\n";
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string recorded = scripted.Recorded(1);
  const size_t head_end = recorded.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << recorded;
  EXPECT_EQ(recorded.substr(head_end + 4), body);
  // The head: every header of the exchange, in ascending name order, around the ones the
  // authentication layer adds.
  const std::string expected_head =
      head + "Connection: Keep-Alive\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nContent-Type: multipart/form-data; boundary=tamzo_multipart_separator\r\nHost: " + host +
      "\r\nProxy-Connection: Keep-Alive\r\nTz_Application: App\r\nTz_Machine_Name: " +
      client.machineName + "\r\nTz_Machine_User: " + client.userName +
      "\r\nTz_Password: " + password +
      "\r\nTz_Session_Id: \r\nTz_Source: TAMZO HTTP client\r\nTz_TimeOut: 30\r\n" +
      "Tz_User: ann\r\nUser-Agent: Tamzo\r\n";
  EXPECT_EQ(recorded.substr(0, head_end + 2), expected_head);

  // The next exchange goes by session: Tz_Control, no credentials.
  ASSERT_EQ(request.Run("TZ_CMD=|SHOP:ORDERS:COUNT|").rc, 1);
  const std::string second = scripted.Recorded(2);
  EXPECT_NE(second.find("\r\nTz_Session_Id: 77\r\n"), std::string::npos);
  EXPECT_NE(second.find("\r\nTz_Control: "), std::string::npos);
  EXPECT_EQ(second.find("Tz_User"), std::string::npos);
  EXPECT_EQ(second.find("Tz_Password"), std::string::npos);
  EXPECT_EQ(second.find("Tz_Session_Open"), std::string::npos);
}

// Headers that depend on the connect string, on the first exchange of a request.
TEST(CommandExchangeScripted, OptionalHeaders) {
  const std::string ok = Reply(Part({{"TZ_SESSION_ID", ""}}) + Part({{"TZ_SERVICE", "SHOP"}}));
  struct Case {
    std::string connect;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"",
       {"Tz_Password: \r\n"},
       {"Tz_Control", "Tz_Session_Open", "Tz_Sso", "SESSION:", "Tz_Client_Unicode",
        "Tz_New_Password", "Tz_Stop_On_Error"}},
      {"Unicode=|yes| Sso=|yes| Open=|start proc| Close=|end proc|",
       {"Tz_Client_Unicode: YES\r\n", "Tz_Sso: yes\r\n", "Tz_Session_Open: start proc\r\n",
        "Tz_Session_Close: end proc\r\n"},
       {}},
      {"User=|u| Password=|old| TZ_NEW_PASSWORD=|new| TZ_NEW_PASSWORD_CONFIRM=|new|",
       {"Tz_New_Password: ", "Tz_New_Password_Confirm: "},
       {"Tz_New_Password: new", "Tz_Password: old"}},
      {"Session=|12|", {"Tz_Session_Id: 12\r\n", "Tz_Control: "}, {"Tz_User", "Tz_Password"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    Scripted scripted("optional", {ok});
    Request request(Connect(scripted.server->port(), c.connect));
    ASSERT_EQ(request.Run("TZ_CMD=|SHOP:A:B|").rc, 1) << request.Error("INFO");
    const std::string sent = scripted.Recorded(1);
    const std::string head = sent.substr(0, sent.find("\r\n\r\n") + 2);
    for (const std::string& text : c.present) EXPECT_NE(head.find(text), std::string::npos) << text;
    for (const std::string& text : c.absent) EXPECT_EQ(head.find(text), std::string::npos) << text;
  }
  // Stop-on-error travels with SEND_COMMANDS.
  Scripted scripted("stop", {ok});
  Request request(Connect(scripted.server->port()));
  ASSERT_EQ(request.Run("TZ_CMD=|SHOP:A:B| TZ_COMMAND_INDEX=||").rc, 1);
  ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:REQUEST:SEND_COMMANDS| TZ_STOP_ON_ERROR=| yes |").rc, 1);
  EXPECT_NE(scripted.Recorded(1).find("\r\nTz_Stop_On_Error: yes\r\n"), std::string::npos);
}

TEST(CommandExchangeScripted, RepliesThatDoNotFit) {
  const std::string batch = Part({{"TZ_SESSION_ID", "5"}});
  const std::string ok = Part({{"TZ_SERVICE", "SHOP"}});
  struct Case {
    std::string name;
    std::string reply;
    std::string code;
  } cases[] = {
      {"one part short", Reply(batch + ok), "104"},
      {"no session id", Reply(Part({{"TZERROR", "no"}}) + ok + ok), "104"},
      {"not multipart", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", "104"},
      {"batch error",
       Reply(Part({{"TZ_SESSION_ID", "5"},
                   {"TZERROR", "yes"},
                   {"TZ_ERROR_CODE", "1002"},
                   {"TZ_ERROR_INFO", "gone"}}) +
             ok + ok),
       "1002"},
      {"server said 500", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", "104"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted scripted("bad", {c.reply});
    Request request(Connect(scripted.server->port(), "Autoclose=|yes|"));
    ASSERT_EQ(request.Run("TZ_CMD=|SHOP:A:B| TZ_COMMAND_INDEX=||").rc, 1);
    ASSERT_EQ(request.Run("TZ_CMD=|SHOP:A:C| TZ_COMMAND_INDEX=||").rc, 1);
    EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:REQUEST:SEND_COMMANDS|").rc, 0);
    EXPECT_EQ(request.Error(), c.code);
    // A batch error overwrites every command's own error.
    EXPECT_EQ(request.Error("CODE", 1), c.code == "104" ? "101" : c.code);
    EXPECT_EQ(request.Error("CODE", 2), c.code == "104" ? "101" : c.code);
    EXPECT_NE(scripted.Recorded(1).find("\r\nSESSION: close\r\n"), std::string::npos);
  }
}

TEST(CommandExchangeScripted, TextResultVariants) {
  const std::string batch = Part({{"TZ_SESSION_ID", "5"}});
  Scripted scripted("text",
                    {Reply(batch + Part({{"TZ_SERVICE", "SHOP"}}, std::string("xy\0zz\0", 6))),
                     Reply(batch + Part({{"TZ_SERVICE", "SHOP"}}))});
  Request request(Connect(scripted.server->port()));
  Outcome cut = request.Run("TZ_CMD=|SHOP:A:B|");
  EXPECT_EQ(cut.rc, 1);
  EXPECT_EQ(cut.text, "xy");
  ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|r| VALUE=|old|").rc, 1);
  Outcome none = request.Run("TZ_CMD=|SHOP:A:B| TZ_VAR=|r|");
  EXPECT_EQ(none.rc, 1);
  EXPECT_EQ(none.text, "");
  EXPECT_EQ(none.written, 0);
  EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|r|").text, "YES");
  EXPECT_EQ(request.Variable("r"), "");
}

// A failed batch (TZERROR: yes) is a failure with a code, and hands back no text even when the
// server sent one along: with a code, that code; without one, REQUEST 101.
TEST(CommandExchangeScripted, FailedBatchHandsBackNothing) {
  const std::string text = Part({{"TZ_SERVICE", "SHOP"}}, std::string("abc\0", 4));
  const std::string ok = Part({{"TZ_SERVICE", "SHOP"}});
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> batch;
    std::string code;
    std::string detail;
  } cases[] = {
      {"with a code",
       {{"TZ_SESSION_ID", "5"}, {"TZERROR", "yes"}, {"TZ_ERROR_CODE", "1002"}},
       "1002",
       ""},
      {"without a code",
       {{"TZ_SESSION_ID", "5"}, {"TZERROR", "yes"}, {"TZ_ERROR_DESC", "refused"}},
       "101",
       "refused"},
      {"code that is no number",
       {{"TZ_SESSION_ID", "5"}, {"TZERROR", "yes"}, {"TZ_ERROR_CODE", "none"}},
       "101",
       "without an error code"},
      {"code 0", {{"TZ_SESSION_ID", "5"}, {"TZERROR", "yes"}, {"TZ_ERROR_CODE", "0"}}, "101", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string batch = Part(c.batch);
    Scripted scripted("failed-batch", {Reply(batch + text), Reply(batch + ok + ok)});
    Request request(Connect(scripted.server->port()));
    ASSERT_EQ(request.Run("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|TZ_RESULT| VALUE=|before|").rc, 1);
    Outcome lone = request.Run("TZ_CMD=|SHOP:A:B|");
    EXPECT_EQ(lone.rc, 0);
    EXPECT_EQ(lone.text, "");
    EXPECT_EQ(lone.written, 0);
    EXPECT_EQ(request.Error(), c.code);
    EXPECT_NE(request.Error("DETAIL").find(c.detail), std::string::npos) << request.Error("DETAIL");
    EXPECT_EQ(request.Variable("TZ_RESULT"), "before");

    ASSERT_EQ(request.Run("TZ_CMD=|SHOP:A:B| TZ_COMMAND_INDEX=||").rc, 1);
    ASSERT_EQ(request.Run("TZ_CMD=|SHOP:A:C| TZ_COMMAND_INDEX=||").rc, 1);
    EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:REQUEST:SEND_COMMANDS|").rc, 0);
    EXPECT_EQ(request.Error(), c.code);
  }
}

// Once a request has a session the exchange sends neither credentials nor the session
// settings, so texts that could not travel in a header do not stop it; without a session the
// same texts are refused before anything is sent.
TEST(CommandExchangeScripted, OnlyWhatIsSentIsCheckedForHeaders) {
  const std::string ok = Reply(Part({{"TZ_SESSION_ID", "12"}}) + Part({{"TZ_SERVICE", "SHOP"}}));
  const std::string long_password(300, 'p');
  struct Case {
    std::string setting;
    std::string header;   // the header it would have gone in
    std::string refused;  // the name reported without a session
  } cases[] = {
      {"Password=|" + long_password + "|", "Tz_Password", "Password"},
      {"TZ_NEW_PASSWORD=|" + long_password + "|", "Tz_New_Password", "TZ_NEW_PASSWORD"},
      {"User=|an\rna|", "Tz_User", "User"},
      {"Application=|sh\rop|", "Tz_Application", "Application"},
      {"Open=|proc\rX|", "Tz_Session_Open", "Open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    {
      Scripted scripted("sent-with-session", {ok});
      Request request(Connect(scripted.server->port(), "Session=|12| " + c.setting));
      Outcome outcome = request.Run("TZ_CMD=|SHOP:A:B|");
      EXPECT_EQ(outcome.rc, 1) << request.Error("INFO");
      const std::string sent = scripted.Recorded(1);
      EXPECT_NE(sent.find("\r\nTz_Session_Id: 12\r\n"), std::string::npos);
      EXPECT_EQ(sent.find(c.header + ":"), std::string::npos);
    }
    Scripted scripted("refused-without-session", {ok});
    Request request(Connect(scripted.server->port(), c.setting));
    EXPECT_EQ(request.Run("TZ_CMD=|SHOP:A:B|").rc, 0);
    EXPECT_EQ(request.Error(), "102");
    EXPECT_EQ(request.Error("INFO").rfind(c.refused + ":", 0), 0u) << request.Error("INFO");
    EXPECT_TRUE(fs::is_empty(scripted.dir + "/rec")) << "nothing may have been sent";
  }
}

TEST(CommandExchange, NoServerListening) {
  int port = 0;
  {
    StandInProcess gone({});
    port = gone.port();
  }
  Request request(Connect(port, "ConnectionTimeOut=|2|"));
  EXPECT_EQ(request.Run("TZ_CMD=|SYSTEM:MISC:NOP|").rc, 0);
  const std::string code = request.Error();
  EXPECT_TRUE(code == "103" || code == "104") << code;
}

TEST(CommandExchange, OverTls) {
  const std::string dir = Scratch("tls");
  MakeCertificate(dir + "/cert.pem", dir + "/key.pem");
  StandInProcess server(
      {"--cert", dir + "/cert.pem", "--key", dir + "/key.pem", "--user", "ann:pw"});
  Request request(Connect(server.port(), "Ssl=|yes| CaFile=|" + dir +
                                             "/cert.pem| User=|ann| "
                                             "Password=|pw|"));
  Outcome echo = request.Run("TZ_CMD=|TEST:CMD:ECHO| OVER=|tls|");
  ASSERT_EQ(echo.rc, 1) << request.Error("INFO") << server.log();
  EXPECT_EQ(echo.text, "OVER=|tls| TZ_CMD=|TEST:CMD:ECHO|");
  ASSERT_EQ(request.Run("TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|STANDIN_BINARY|").rc, 1);
  EXPECT_EQ(request.Run("TZ_CMD=|LOCAL:OBJECT:BINARY_GET_SIZE| NAME=|standin_binary|").text, "256");
}

// Addresses may be IPv6 literals in brackets: the connection goes to the IPv6 address, the Host
// header and a proxy's request line keep the brackets, and TLS checks the certificate against
// the address.
TEST(CommandExchange, Ipv6LiteralsInBrackets) {
  {
    StandInProcess server({"--bind", "::1", "--user", "ann:pw"});
    Request request("Server=|[::1]:" + std::to_string(server.port()) +
                    "| User=|ann| Password=|pw|");
    Outcome echo = request.Run("TZ_CMD=|TEST:CMD:ECHO| OVER=|ipv6|");
    ASSERT_EQ(echo.rc, 1) << request.Error("INFO") << server.log();
    EXPECT_EQ(echo.text, "OVER=|ipv6| TZ_CMD=|TEST:CMD:ECHO|");
    // The same port on 127.0.0.1 is not the server: no IPv4 address stands in for ::1.
    Request v4(Connect(server.port(), "ConnectionTimeOut=|1|"));
    EXPECT_EQ(v4.Run("TZ_CMD=|SYSTEM:MISC:NOP|").rc, 0);
  }
  {
    const std::string dir = Scratch("tls6");
    MakeCertificate(dir + "/cert.pem", dir + "/key.pem");
    StandInProcess server(
        {"--bind", "::1", "--cert", dir + "/cert.pem", "--key", dir + "/key.pem"});
    Request request("Server=|[::1]:" + std::to_string(server.port()) + "| Ssl=|yes| CaFile=|" +
                    dir + "/cert.pem|");
    EXPECT_EQ(request.Run("TZ_CMD=|TEST:CMD:ECHO| OVER=|tls6|").rc, 1)
        << request.Error("INFO") << server.log();
  }
  {
    // The scripted stand-in as a proxy on ::1 in front of a server at [::1]:1081: the proxy's
    // "::" separator is found outside the brackets.
    const std::string dir = Scratch("proxy6");
    fs::create_directories(dir + "/rec");
    WriteFile(dir + "/reply", Reply(Part({{"TZ_SESSION_ID", "7"}}) +
                                    Part({{"TZ_SERVICE", "SHOP"}}, std::string("via\0", 4))));
    StandInProcess proxy(
        {"--bind", "::1", "--scripted", "--record", dir + "/rec", "--reply", dir + "/reply"});
    Request request("Server=|PROXY::http://[::1]:" + std::to_string(proxy.port()) +
                    "::[::1]:1081|");
    Outcome outcome = request.Run("TZ_CMD=|SHOP:ORDERS:LIST|");
    EXPECT_EQ(outcome.rc, 1) << request.Error() << " " << request.Error("INFO");
    EXPECT_EQ(outcome.text, "via");
    const std::string recorded = ReadFile(dir + "/rec/request-1.bin");
    EXPECT_EQ(recorded.rfind("POST http://[::1]:1081/TZS?Tamzo HTTP/1.1\r\n", 0), 0u)
        << recorded.substr(0, 200);
    EXPECT_NE(recorded.find("\r\nHost: [::1]:1081\r\n"), std::string::npos);
  }
}

}  // namespace
