// tzcmd's completion: the names it offers are exactly the library's local commands, and the
// prompt completes them after "TZ_CMD=|" (and the keyword at the start of a line).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.h"
#include "completion.h"
#include "core/dispatcher.h"

namespace {

TEST(TzcmdCompletionTest, NamesAreTheRegisteredCommands) {
  std::vector<std::string> registered;
  for (const TzLocalCommand& entry : LocalCommandTable()) {
    registered.push_back("LOCAL:" + std::string(entry.className) + ":" +
                         std::string(entry.command));
  }
  const std::vector<std::string> offered(LocalCommandNames().begin(), LocalCommandNames().end());
  EXPECT_EQ(offered, registered);
}

TEST(TzcmdCompletionTest, Completes) {
  struct Case {
    std::string before;
    std::string word;
    std::vector<std::string> matches;
    char append;
  };
  const std::vector<Case> cases = {
      {"TZ_CMD=|", "LOCAL:OBJECT:TABLE_SEA", {"LOCAL:OBJECT:TABLE_SEARCH"}, '|'},
      {"  tz_cmd=|", "local:variable:g", {"LOCAL:VARIABLE:GET"}, '|'},
      {"TZ_CMD=|",
       "LOCAL:OBJECT:TABLE_SO",
       {"LOCAL:OBJECT:TABLE_SORT", "LOCAL:OBJECT:TABLE_SORT_CELL"},
       '|'},
      {"TZ_CMD=|",
       "LOCAL:REQUEST:",
       {"LOCAL:REQUEST:ERROR_INFO", "LOCAL:REQUEST:GET_NUM_COMMANDS",
        "LOCAL:REQUEST:GET_SESSION_ID", "LOCAL:REQUEST:REMOVE_COMMAND",
        "LOCAL:REQUEST:RESET_COMMAND_BUFFER", "LOCAL:REQUEST:SEND_COMMANDS",
        "LOCAL:REQUEST:XML_COMMAND"},
       '|'},
      {"TZ_CMD=|", "LOCAL:OBJECT:NOPE", {}, '|'},
      // The keyword, as the first word only.
      {"", "tz", {"TZ_CMD=|"}, '\0'},
      {" ", "TZ_CMD=", {"TZ_CMD=|"}, '\0'},
      {"", "x", {}, '\0'},
      {"TZ_CMD=|LOCAL:OBJECT:EXIST| ", "T", {}, '\0'},
      // Other parameters' values are not command names.
      {"TZ_CMD=|LOCAL:OBJECT:EXIST| NAME=|", "LOCAL", {}, '\0'},
  };
  for (const Case& c : cases) {
    const TzCompletion got = CompleteAt(c.before, c.word);
    EXPECT_EQ(got.matches, c.matches) << c.before << "[" << c.word << "]";
    if (!c.matches.empty()) {
      EXPECT_EQ(got.append, c.append) << c.before << "[" << c.word << "]";
    }
  }
  // After the keyword with nothing typed, every command is offered.
  EXPECT_EQ(CompleteAt("TZ_CMD=|", "").matches.size(), LocalCommandTable().size());
}

}  // namespace
