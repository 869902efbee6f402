// Requests through the C API: results and the result writer, variables, errors, the command
// buffer, handles and the wide forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/client.h"
#include "core/request.h"
#include "tzc.h"

namespace {

struct Result {
  int rc;
  std::string text;
  int written;
};

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing listens on port 1: server commands fail at once with a network error.
    handle_ = TzOpenRequest("Server=|127.0.0.1:1| ConnectionTimeOut=|1|");
    ASSERT_NE(handle_, 0);
  }
  void TearDown() override { TzCloseRequest(handle_); }

  Result Run(const char* command, int length = 256) {
    std::vector<char> out(static_cast<size_t>(length > 0 ? length : 1), 'X');
    int written = -7;
    const int rc = TzCommand(handle_, command, out.data(), length, &written);
    return {rc, std::string(out.data()), written};
  }
  std::string Error(const char* which = "CODE") {
    return Run((std::string("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|") + which + "|")
                   .c_str())
        .text;
  }

  TzHandle handle_ = 0;
};

TEST_F(RequestTest, ResultWriterTruncatesAndCountsFullLength) {
  Result r = Run("TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, "0");
  EXPECT_EQ(r.written, 1);

  ASSERT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|t| VALUE=|0123456789|").rc, 1);
  r = Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|t|", 4);
  EXPECT_EQ(r.text, "012");
  EXPECT_EQ(r.written, 10);
  // The fast path gives the whole text back and touches neither the count nor the error.
  r = Run("tz_cmd=|local:get_last_output_buffer|");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, "0123456789");
  EXPECT_EQ(r.written, -7);
  // One blank more is not the fast path: it is a server command of class LOCAL.
  r = Run("TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER| ");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(Error(), "104");
}

TEST_F(RequestTest, OutputBufferEdgeCases) {
  ASSERT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|t| VALUE=|abc|").rc, 1);
  // Length 1 holds only the NUL; a negative length is no buffer and is never written.
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|t|", 1).text, "");
  char untouched[4] = {'Q', 'Q', 'Q', '\0'};
  int written = 0;
  EXPECT_EQ(TzCommand(handle_, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|t|", untouched, -5, &written), 1);
  EXPECT_STREQ(untouched, "QQQ");
  EXPECT_EQ(written, 3);
  // No buffer and no count: the result still lands in TZ_RESULT but not in the last output.
  ASSERT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|t| VALUE=|new|").rc, 1);
  EXPECT_EQ(TzCommand(handle_, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|t|", nullptr, 0, nullptr), 1);
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|tz_result|").text, "new");
}

TEST_F(RequestTest, VariablesAndResultVariable) {
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|").text, "");
  Result r = Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|A|");
  EXPECT_EQ(r.text, "1");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|TZ_RESULT|").text, "1");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=| a |").text, "YES");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|b|").text, "NO");

  Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a| TZ_VAR=|x|");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|x|").text, "1");

  Run("TZ_CMD=|LOCAL:VARIABLE:SET| VALUE=|p=1;q=2;=3;r|");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|q|").text, "2");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|r|").text, "YES");

  // Substitution uses the variables, also the result of the previous command.
  Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|p|");
  Run("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|joined| VALUE=|#tz_result|+|-|+|#q|");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|joined|").text, "1-2");

  Run("TZ_CMD=|LOCAL:VARIABLE:REMOVE| NAME=|a|");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|a|").text, "NO");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:REMOVE| NAME=|never|").rc, 1);
  Run("TZ_CMD=|LOCAL:VARIABLE:REMOVE|");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|TZ_RESULT|").text, "NO");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|q|").text, "NO");
}

TEST_F(RequestTest, ZeroLengthBufferNamesAVariable) {
  Run("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|v| VALUE=|payload|");
  Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|v|");  // last output: payload
  char name[] = "MYVAR";
  int written = 99;
  EXPECT_EQ(TzCommand(handle_, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|", name, 0, &written), 1);
  EXPECT_EQ(written, 0);  // cleared before the command, not set by the variable mode
  EXPECT_STREQ(name, "MYVAR");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|myvar|").text, "0");
  Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|v|");
  EXPECT_EQ(TzCommand(handle_, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|myvar|", name, 0, nullptr), 1);
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|").text, "payload");
}

TEST_F(RequestTest, UnknownClassesAndCommands) {
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:VARIABLE:FOO|").rc, 0);
  EXPECT_EQ(Error(), "110");
  EXPECT_EQ(Error("INFO"), "VARIABLE:FOO");
  EXPECT_EQ(Error("DESCRIPTION"), "Unknown command");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:FOO:BAR|").rc, 0);
  EXPECT_EQ(Error(), "111");
  EXPECT_EQ(Error("info"), "FOO");
  EXPECT_EQ(Error("class"), "REQUEST");
  EXPECT_EQ(Error("service"), "LOCAL");
  // OBJECT is a known class: its unknown commands fail with 110.
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:OBJECT:GET_NUM|").text, "0");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:OBJECT:FROB|").rc, 0);
  EXPECT_EQ(Error(), "110");
  EXPECT_EQ(Error("info"), "OBJECT:FROB");
}

TEST_F(RequestTest, ErrorInfoPersistsUntilTheNextCommand) {
  EXPECT_EQ(Error(), "0");
  EXPECT_EQ(Error("SERVICE"), "LOCAL");
  EXPECT_EQ(Error("CLASS"), "");
  EXPECT_EQ(Error("DESCRIPTION"), "");
  EXPECT_EQ(TzCommand(handle_, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Error(), "102");
  EXPECT_EQ(Error("INFO"), "COMMAND:No command string");
  EXPECT_EQ(Error("description"), "Bad function parameter");
  Result r = Run("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|FOO|");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(Error(), "102");
  Run("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|x|");
  EXPECT_EQ(Error(), "0");
}

TEST_F(RequestTest, CommandBuffer) {
  for (const char* text :
       {"TZ_CMD=|SVC:C:ONE| TZ_COMMAND_INDEX=||", "TZ_CMD=|SVC:C:TWO| TZ_COMMAND_INDEX=|0|",
        "TZ_CMD=|SVC:C:THREE| TZ_COMMAND_INDEX=|99|", "TZ_CMD=|SVC:C:FIRST| TZ_COMMAND_INDEX=|1|",
        "TZ_CMD=|SVC:C:SECOND| TZ_COMMAND_INDEX=|-4|"}) {
    Result r = Run(text);
    EXPECT_EQ(r.rc, 1) << text;
    EXPECT_EQ(r.written, 0);
  }
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|").text, "5");
  // Buffered commands are unsent: their own error is REQUEST 108.
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| TZ_COMMAND_INDEX=|1|").text, "108");
  EXPECT_EQ(
      Run("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| TZ_COMMAND_INDEX=|5| ERROR_STRING=|description|").text,
      "This command has not been sent to the server");
  // Index 0, negative or past the end reads the request error.
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| TZ_COMMAND_INDEX=|6|").text, "0");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| TZ_COMMAND_INDEX=|-1|").text, "0");

  // An immediate command is refused while unsent commands wait; the buffer stays.
  EXPECT_EQ(Run("TZ_CMD=|SVC:C:NOW|").rc, 0);
  EXPECT_EQ(Error(), "109");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|").text, "5");

  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:REMOVE_COMMAND| TZ_COMMAND_INDEX=|5|").rc, 1);
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:REMOVE_COMMAND| TZ_COMMAND_INDEX=|5|").rc, 0);
  EXPECT_EQ(Error(), "112");
  EXPECT_EQ(Error("INFO"), "5");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:REMOVE_COMMAND| TZ_COMMAND_INDEX=| -2 |").rc, 0);
  EXPECT_EQ(Error("INFO"), " -2 ");                               // the index text as given
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:REMOVE_COMMAND|").rc, 1);  // the last one
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|").text, "3");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| TZ_COMMAND_INDEX=|3| ERROR_STRING=|CLASS|").text,
            "REQUEST");

  // Sending the batch needs a server; without one it fails cleanly and keeps the buffer.
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:SEND_COMMANDS| TZ_STOP_ON_ERROR=|yes|").rc, 0);
  EXPECT_EQ(Error(), "104");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|").text, "3");

  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:RESET_COMMAND_BUFFER|").rc, 1);
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|").text, "0");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:REMOVE_COMMAND|").rc, 1);  // empty buffer, no index
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:REMOVE_COMMAND| TZ_COMMAND_INDEX=|1|").rc, 0);
}

TEST_F(RequestTest, ImmediateServerCommandWithoutServerFailsCleanly) {
  Result r = Run("TZ_CMD=|SVC:CLASS:DO|");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(Error(), "104");
  EXPECT_EQ(Error("INFO"), "127.0.0.1:1");
  EXPECT_EQ(Error("DESCRIPTION"), "Network error");
  // An empty command is SYSTEM:MISC:NOP, a server command as well.
  EXPECT_EQ(Run("").rc, 0);
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|").text, "0");
  EXPECT_EQ(Run("TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|").rc, 1);
}

TEST(Handles, UnknownClosedAndNullHandles) {
  char out[8] = "keep";
  int written = 5;
  EXPECT_EQ(TzCommand(0, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|", out, 8, &written), -1);
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(written, 5);
  const TzHandle h = TzOpenRequest(nullptr);
  ASSERT_NE(h, 0);
  EXPECT_EQ(TzCommand(h, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|", out, 8, &written), 1);
  TzCloseRequest(h);
  TzCloseRequest(h);  // ignored
  EXPECT_EQ(TzCommand(h, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|", out, 8, &written), -1);
  EXPECT_EQ(TzCommand(h + 1000, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|", out, 8, &written), -1);
  TzCloseRequest(h + 1000);
  // Handles are never reused.
  const TzHandle h2 = TzOpenRequest(nullptr);
  EXPECT_NE(h2, h);
  TzCloseRequest(h2);
}

TEST(Client, UninitWithoutInitIsZeroAndExitLibReleasesRequests) {
  TzClient fresh;
  EXPECT_EQ(fresh.Uninit(), 0);
  const TzHandle h = TzOpenRequest("");
  EXPECT_EQ(TzExitLib(), 0);
  EXPECT_EQ(TzCommand(h, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|", nullptr, 0, nullptr), -1);
  // The library can be used again afterwards.
  const TzHandle again = TzOpenRequest("");
  EXPECT_EQ(TzCommand(again, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|", nullptr, 0, nullptr), 1);
  TzCloseRequest(again);
}

TEST(WideForms, RoundTripAndTruncation) {
  const int64_t h = TzOpenRequestW(u"");
  ASSERT_NE(h, 0);
  char16_t out[64];
  int written = 0;
  EXPECT_EQ(TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|w| VALUE=|h\u00e9\u20ac\U0001F600|",
                       out, 64, &written),
            1);
  EXPECT_EQ(TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|w|", out, 64, &written), 1);
  EXPECT_EQ(std::u16string(out), u"h\u00e9\u20ac\U0001F600");
  EXPECT_EQ(written, 1 + 2 + 3 + 4);  // UTF-8 bytes
  // Truncated to 6 UTF-8 bytes: the euro sign's first two bytes are cut off whole.
  EXPECT_EQ(TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|w|", out, 6, &written), 1);
  EXPECT_EQ(std::u16string(out), u"h\u00e9");
  // A surrogate pair is never split by the wide buffer.
  EXPECT_EQ(
      TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|e| VALUE=|\U0001F600|", out, 64, &written),
      1);
  EXPECT_EQ(TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|e|", out, 2, &written), 1);
  EXPECT_EQ(std::u16string(out), u"");
  // A lone surrogate becomes U+FFFD instead of breaking the conversion.
  const char16_t bad[] = u"TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|b| VALUE=|x\xD800y|";
  EXPECT_EQ(TzCommandW(h, bad, out, 64, &written), 1);
  EXPECT_EQ(TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|b|", out, 64, &written), 1);
  EXPECT_EQ(std::u16string(out), u"x\uFFFDy");
  // Zero length: the wide buffer names a variable.
  char16_t name[] = u"WVAR";
  EXPECT_EQ(TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|w|", name, 0, &written), 1);
  EXPECT_EQ(TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|wvar|", out, 64, &written), 1);
  EXPECT_EQ(std::u16string(out), u"YES");
  EXPECT_EQ(TzCommandW(h, nullptr, out, 64, &written), 0);
  EXPECT_EQ(TzCommandW(0, u"x=|y|", out, 64, &written), -1);
  TzCloseRequestW(h);
  EXPECT_EQ(TzCommandW(h, u"TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|", out, 64, &written), -1);
}

}  // namespace
