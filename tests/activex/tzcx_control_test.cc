// The control's logic against the real library: the request it owns from construction to
// destruction, results of every length through the growing buffer, and the states its
// failures leave behind.
#include "tzcx_control.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string SetCommand(const std::string& name, const std::string& value) {
  return "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|" + name + "| VALUE=|" + value + "|";
}

std::string GetCommand(const std::string& name) {
  return "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|" + name + "|";
}

// The library the control is linked against, with a record of the handles it opened and
// closed, and switches that make opening or the refetch of a long result fail.
struct Recorder {
  static inline std::vector<TzHandle> opened;
  static inline std::vector<TzHandle> closed;
  static inline bool fail_open = false;
  static inline bool fail_refetch = false;
  static inline int commands = 0;

  static void Reset() {
    opened.clear();
    closed.clear();
    fail_open = false;
    fail_refetch = false;
    commands = 0;
  }
  static TzHandle Open(const char* connect) {
    if (fail_open) return 0;
    const TzHandle h = TzOpenRequest(connect);
    opened.push_back(h);
    return h;
  }
  static int Command(TzHandle h, const char* command, char* out, int length, int* written) {
    ++commands;
    if (fail_refetch && std::string(command) == "TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|") return 0;
    return TzCommand(h, command, out, length, written);
  }
  static void Close(TzHandle h) {
    closed.push_back(h);
    TzCloseRequest(h);
  }
  static const TzcxLibrary& Library() {
    static const TzcxLibrary library{&Open, &Command, &Close};
    return library;
  }
};

class TzcxControlTest : public ::testing::Test {
 protected:
  void SetUp() override { Recorder::Reset(); }
  void TearDown() override { Recorder::Reset(); }
};

// Whether a handle still names an open request.
bool IsOpen(TzHandle h) { return TzCommand(h, GetCommand("x").c_str(), nullptr, 0, nullptr) != -1; }

TEST_F(TzcxControlTest, NewControlAnswersOnTheDefaultLocalRequest) {
  TzcxControl control;
  EXPECT_TRUE(control.has_request());
  EXPECT_EQ(control.capacity(), TzcxControl::kInitialCapacity);
  EXPECT_TRUE(control.result().empty());
  ASSERT_TRUE(control.Command(SetCommand("a", "hello")));
  ASSERT_TRUE(control.Command(GetCommand("a")));
  EXPECT_EQ(control.result(), "hello");
}

TEST_F(TzcxControlTest, NewControlWithoutARequestWhenTheLibraryRefuses) {
  Recorder::fail_open = true;
  TzcxControl control(Recorder::Library());
  EXPECT_FALSE(control.has_request());
  EXPECT_FALSE(control.Command(SetCommand("a", "1")));
  EXPECT_EQ(Recorder::commands, 0);
}

TEST_F(TzcxControlTest, AfterCloseRequestCommandFailsAndResultIsEmpty) {
  TzcxControl control(Recorder::Library());
  ASSERT_EQ(Recorder::opened.size(), 1u);
  const TzHandle first = Recorder::opened[0];
  ASSERT_TRUE(control.Command(SetCommand("a", "kept")));
  ASSERT_TRUE(control.Command(GetCommand("a")));
  ASSERT_EQ(control.result(), "kept");

  control.CloseRequest();
  EXPECT_FALSE(control.has_request());
  EXPECT_FALSE(IsOpen(first));
  const int before = Recorder::commands;
  EXPECT_FALSE(control.Command(GetCommand("a")));
  EXPECT_TRUE(control.result().empty());
  EXPECT_EQ(Recorder::commands, before);  // nothing reaches the library without a request
  control.CloseRequest();                 // a second close has nothing to close
  EXPECT_EQ(Recorder::closed, std::vector<TzHandle>{first});
}

TEST_F(TzcxControlTest, OpenRequestDropsThePreviousRequest) {
  TzcxControl control(Recorder::Library());
  const TzHandle first = Recorder::opened.at(0);
  ASSERT_TRUE(control.Command(SetCommand("a", "old")));

  ASSERT_TRUE(control.OpenRequest("Server=|TZ.127.0.0.1:1081|"));
  ASSERT_EQ(Recorder::opened.size(), 2u);
  EXPECT_EQ(Recorder::closed, std::vector<TzHandle>{first});
  EXPECT_FALSE(IsOpen(first));
  // The new request has variables of its own.
  ASSERT_TRUE(control.Command("TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|a|"));
  EXPECT_EQ(control.result(), "NO");
}

TEST_F(TzcxControlTest, FailedOpenRequestLeavesNoRequest) {
  struct Case {
    const char* name;
    std::string connect;
    bool library_refuses;
  };
  const Case cases[] = {
      {"refused by the library", "Server=|127.0.0.1|", true},
      {"NUL inside the connect string", std::string("Server=|127.0.0.1|") + '\0' + "User=|u|",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder::Reset();
    TzcxControl control(Recorder::Library());
    const TzHandle previous = Recorder::opened.at(0);
    ASSERT_TRUE(control.Command(SetCommand("a", "1")));
    ASSERT_TRUE(control.Command(GetCommand("a")));
    Recorder::fail_open = c.library_refuses;
    EXPECT_FALSE(control.OpenRequest(c.connect));
    EXPECT_FALSE(control.has_request());
    EXPECT_EQ(Recorder::closed, std::vector<TzHandle>{previous});
    EXPECT_FALSE(IsOpen(previous));
    EXPECT_EQ(Recorder::opened.size(), 1u);
    EXPECT_FALSE(control.Command(GetCommand("a")));
    EXPECT_TRUE(control.result().empty());
    // It can be opened again.
    Recorder::fail_open = false;
    EXPECT_TRUE(control.OpenRequest(""));
    EXPECT_TRUE(control.Command(SetCommand("a", "2")));
  }
}

TEST_F(TzcxControlTest, DestructionClosesTheRequest) {
  TzHandle handle = 0;
  {
    TzcxControl control(Recorder::Library());
    ASSERT_TRUE(control.OpenRequest(""));
    handle = Recorder::opened.at(1);
    EXPECT_TRUE(IsOpen(handle));
  }
  EXPECT_FALSE(IsOpen(handle));
  EXPECT_EQ(Recorder::closed.size(), 2u);
}

// A result of `length` bytes, read through a new control: the whole text arrives, and the buffer
// grows to length + 1 bytes exactly when the first buffer could not hold it with its NUL.
TEST_F(TzcxControlTest, ResultsOfEveryLengthArriveWhole) {
  const int lengths[] = {0, 1, 1022, 1023, 1024, 1025, 2000, 65536, 1 << 20};
  for (const int length : lengths) {
    SCOPED_TRACE(length);
    TzcxControl control;
    std::string value(static_cast<size_t>(length), 'v');
    if (length > 0) value.back() = 'z';  // a cut text would lose its last byte
    ASSERT_TRUE(control.Command(SetCommand("big", value)));
    ASSERT_TRUE(control.Command(GetCommand("big")));
    EXPECT_EQ(control.result(), value);
    const int expected =
        length < TzcxControl::kInitialCapacity ? TzcxControl::kInitialCapacity : length + 1;
    EXPECT_EQ(control.capacity(), expected);
  }
}

TEST_F(TzcxControlTest, ResultOf2000BytesGrowsTheBufferTo2001Bytes) {
  TzcxControl control;
  const std::string value(2000, 'x');
  ASSERT_TRUE(control.Command(SetCommand("big", value)));
  ASSERT_TRUE(control.Command(GetCommand("big")));
  EXPECT_EQ(control.result().size(), 2000u);
  EXPECT_EQ(control.result(), value);
  EXPECT_EQ(control.capacity(), 2001);
  // The buffer never shrinks, and a shorter result then arrives without a refetch.
  ASSERT_TRUE(control.Command(SetCommand("small", "s")));
  ASSERT_TRUE(control.Command(GetCommand("small")));
  EXPECT_EQ(control.result(), "s");
  EXPECT_EQ(control.capacity(), 2001);
}

TEST_F(TzcxControlTest, FailedCommandEmptiesResult) {
  struct Case {
    const char* name;
    std::string command;
    bool fail_refetch;
  };
  const Case cases[] = {
      {"unknown command", "TZ_CMD=|LOCAL:VARIABLE:NO_SUCH_COMMAND|", false},
      {"unknown class", "TZ_CMD=|LOCAL:NO_SUCH_CLASS:GET|", false},
      {"missing object", "TZ_CMD=|LOCAL:OBJECT:GET_TYPE| NAME=|none|", false},
      {"NUL inside the command", GetCommand("a") + '\0' + "x", false},
      {"refetch of a long result refused", GetCommand("long"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder::Reset();
    TzcxControl control(Recorder::Library());
    ASSERT_TRUE(control.Command(SetCommand("a", "before")));
    ASSERT_TRUE(control.Command(SetCommand("long", std::string(3000, 'l'))));
    ASSERT_TRUE(control.Command(GetCommand("a")));
    ASSERT_EQ(control.result(), "before");
    Recorder::fail_refetch = c.fail_refetch;
    EXPECT_FALSE(control.Command(c.command));
    EXPECT_TRUE(control.result().empty());
    EXPECT_TRUE(control.has_request());  // a failed command keeps the request
  }
}

TEST_F(TzcxControlTest, FailedCommandExplainsItselfThroughErrorInfo) {
  TzcxControl control;
  ASSERT_FALSE(control.Command("TZ_CMD=|LOCAL:VARIABLE:NO_SUCH_COMMAND|"));
  ASSERT_TRUE(control.Command("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|CODE|"));
  EXPECT_EQ(control.result(), "110");
}

TEST_F(TzcxControlTest, CommandWithNulRunsNothing) {
  TzcxControl control;
  ASSERT_TRUE(control.Command(SetCommand("a", "1")));
  const std::string cut = SetCommand("a", "2") + std::string(1, '\0') + "rest";
  EXPECT_FALSE(control.Command(cut));
  ASSERT_TRUE(control.Command(GetCommand("a")));
  EXPECT_EQ(control.result(), "1");
}

TEST_F(TzcxControlTest, ResultCanBeSet) {
  TzcxControl control;
  control.set_result("given");
  EXPECT_EQ(control.result(), "given");
  ASSERT_TRUE(control.Command(SetCommand("a", "1")));
  EXPECT_EQ(control.result(), "");  // a command without a text result leaves it empty
}

// Whatever the order of lengths, each result arrives whole and the buffer only grows, to one
// byte more than the longest result that did not fit.
TEST_F(TzcxControlTest, RandomResultLengthsArriveWholeAndTheBufferOnlyGrows) {
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> pick_length(0, 6000);
  TzcxControl control;
  int expected_capacity = TzcxControl::kInitialCapacity;
  for (int i = 0; i < 200; ++i) {
    const int length = pick_length(random);
    std::string value(static_cast<size_t>(length), static_cast<char>('a' + i % 26));
    ASSERT_TRUE(control.Command(SetCommand("v", value)));
    ASSERT_TRUE(control.Command(GetCommand("v")));
    ASSERT_EQ(control.result(), value) << "length " << length;
    if (length >= expected_capacity) expected_capacity = length + 1;
    ASSERT_EQ(control.capacity(), expected_capacity);
  }
}

}  // namespace
