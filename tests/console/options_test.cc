// tzd's option reader and what it makes of the options: the connect string, the session type,
// the command of the second thread and the attach command.
#include "options.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace {

using tzd::Arguments;

// Runs of spaces, tabs, CR and LF collapse to one space and are trimmed from both ends, so "\t\n
// x" gives "x" and "a\r\r" gives "a"; letter case is kept, and all-blank input gives the empty
// string.
TEST(TzdOptions, NormalizesValues) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc", "abc"},  {"  a  b  ", "a b"},
      {"a\tb", "a b"}, {"a\r\nb", "a b"},
      {"a\r\r", "a"},  {"\t\n x", "x"},
      {"", ""},        {"   ", ""},
      {"a b", "a b"},  {"Keep Case", "Keep Case"},
  };
  for (const auto& c : cases) EXPECT_EQ(tzd::NormalizeOptionValue(c.in), c.out) << c.in;
}

// An argument matches when it is '-' followed by the exact letter, case counting, whatever
// follows. The value is the next argument, absent when there is none or it starts with '-'. Only
// the first match is looked at, so "-s -x -s 2" yields nothing. A flag without a value yields ""
// when present, and values come back normalized.
TEST(TzdOptions, FindsTheFirstMatchingArgumentOnly) {
  const struct {
    Arguments args;
    char letter;
    bool takes_value;
    std::optional<std::string> expected;
  } cases[] = {
      {{"-s", "42"}, 's', true, "42"},
      {{"-sx", "42"}, 's', true, "42"},              // further characters are not checked
      {{"-p"}, 'p', true, std::nullopt},             // last argument: absent
      {{"-u", "-w", "x"}, 'u', true, std::nullopt},  // value begins with '-': absent
      {{"-u", "-w", "x"}, 'w', true, "x"},
      {{"-s", "1", "-s", "2"}, 's', true, "1"},
      {{"-s", "-x", "-s", "2"}, 's', true, std::nullopt},  // only the first occurrence counts
      {{"-", "s"}, 's', true, std::nullopt},
      {{"s", "5"}, 's', true, std::nullopt},
      {{"-S", "5"}, 's', true, std::nullopt},
      {{"-s", ""}, 's', true, ""},
      {{"-z", "  TZ_CMD=|A:B:C|\t\tX=|1| \r\n"}, 'z', true, "TZ_CMD=|A:B:C| X=|1|"},
      {{"-c"}, 'c', false, ""},
      {{"-cx", "-s", "1"}, 'c', false, ""},
      {{"-s", "1"}, 'c', false, std::nullopt},
      {{}, 's', true, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets make empty and blank arguments visible in a failure, e.g. {"-s", ""} shows as
    // [-s][].
    for (const std::string& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(tzd::FindOption(c.args, c.letter, c.takes_value), c.expected)
        << shown << " -" << c.letter;
  }
}

// Per these cases, help comes with no arguments, a lone -h or -help, or a mode other than console,
// but not with -h next to -s 1. The mode is compared after normalizing and without regard to case,
// so " Console " counts as console.
TEST(TzdOptions, DecidesWhenToShowTheHelp) {
  const struct {
    Arguments args;
    bool help;
  } cases[] = {
      {{}, true},
      {{"-h"}, true},
      {{"-help"}, true},
      {{"-h", "-s", "1"}, false},
      {{"-m", "other"}, true},
      {{"-m", "console"}, false},
      {{"-m", " Console "}, false},
      {{"-m"}, false},  // a mode without value is no mode: CONSOLE
      {{"-s", "1"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(tzd::WantsHelp(c.args), c.help) << shown;
  }
}

// The default port is 1081. -s takes an existing session (new_session false, no_close true).
// "next[:type]" gives the upper-cased type after the colon, or ANY, and keeps only the
// application; a given session id is upper-cased and keeps user and application. Without -s a new
// session is planned: -a drops the user, and -r becomes TZ_PROC with '|' doubled unless -z is
// given. -o splits at its first '!' into Open and Close, quotes are doubled, and -l takes leading
// digits, with 1 for zero or digitless values and INT_MAX as the cap.
TEST(TzdOptions, BuildsTheRequestFromTheOptions) {
  const std::string base = "Server=\"127.0.0.1:1081\" ConnectionTimeOut=\"3\"";
  const struct {
    Arguments args;
    std::string connect;
    std::string type;
    std::string command;
    int level;
    bool new_session;
    bool no_close;
  } cases[] = {
      {{"-s", "next"}, base, "ANY", "", 1, false, true},
      {{"-s", "next:web", "-a", "app1", "-u", "ann", "-w", "pw"},
       base + " Application=\"app1\"",
       "WEB",
       "",
       1,
       false,
       true},
      {{"-s", "next", "-u", "ann", "-o", "a!b"}, base, "ANY", "", 1, false, true},
      {{"-s", "next:"}, base, "ANY", "", 1, false, true},
      {{"-s", "x next:xml"}, base, "XML", "", 1, false, true},
      {{"-s", "42"}, base + " Session=\"42\"", "", "", 1, false, true},
      {{"-s", "42", "-z", "cmd", "-u", "ann"},
       base + " Session=\"42\" User=\"ann\"",
       "",
       "cmd",
       1,
       false,
       true},
      {{"-s", "abc"}, base + " Session=\"ABC\"", "", "", 1, false, true},
      {{"-s", "42", "-a", "app"},
       base + " Session=\"42\" Application=\"app\"",
       "",
       "",
       1,
       false,
       true},
      {{"-r", "proc1", "-z", "cmd"}, base, "", "cmd", 1, true, false},
      {{"-r", "proc1"}, base, "", "TZ_PROC=|proc1|", 1, true, false},
      {{"-r", "a|b"}, base, "", "TZ_PROC=|a||b|", 1, true, false},
      {{"-p"}, base, "", "", 1, true, false},
      {{"-p", "40123"},
       "Server=\"127.0.0.1:40123\" ConnectionTimeOut=\"3\"",
       "",
       "",
       1,
       true,
       false},
      {{"-p", "abc"}, "Server=\"127.0.0.1:ABC\" ConnectionTimeOut=\"3\"", "", "", 1, true, false},
      {{"-u", "-w", "x"}, base + " Password=\"x\"", "", "", 1, true, false},
      {{"-u", "ann", "-w", "se\"cret", "-o", "open1!close1"},
       base + " User=\"ann\" Password=\"se\"\"cret\" Open=\"open1\" Close=\"close1\"",
       "",
       "",
       1,
       true,
       false},
      {{"-o", "onlyopen"}, base + " Open=\"onlyopen\"", "", "", 1, true, false},
      {{"-o", "!onlyclose"}, base + " Close=\"onlyclose\"", "", "", 1, true, false},
      {{"-o", "a!b!c"}, base + " Open=\"a\" Close=\"b!c\"", "", "", 1, true, false},
      {{"-a", "app", "-u", "ann"}, base + " Application=\"app\"", "", "", 1, true, false},
      {{"-l", "0"}, base, "", "", 1, true, false},
      {{"-l", "3"}, base, "", "", 3, true, false},
      {{"-l", "2x"}, base, "", "", 2, true, false},
      {{"-l", "abc"}, base, "", "", 1, true, false},
      {{"-l", "-5"}, base, "", "", 1, true, false},
      {{"-l", "99999999999"}, base, "", "", INT_MAX, true, false},
      {{"-c"}, base, "", "", 1, true, true},
      {{"-c", "-z", "cmd"}, base, "", "cmd", 1, true, true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    // Settings are read first and the plan is made from them alone, so each case checks both steps
    // together.
    tzd::Plan plan = tzd::MakePlan(tzd::ReadSettings(c.args));
    EXPECT_EQ(plan.connect, c.connect) << shown;
    EXPECT_EQ(plan.type, c.type) << shown;
    EXPECT_EQ(plan.command, c.command) << shown;
    EXPECT_EQ(plan.level, c.level) << shown;
    EXPECT_EQ(plan.new_session, c.new_session) << shown;
    EXPECT_EQ(plan.no_close, c.no_close) << shown;
  }
}

// Values longer than the 2,048 bytes the console once kept are taken whole, never cut into
// another meaning.
TEST(TzdOptions, TakesLongValuesWhole) {
  std::string command = "TZ_CMD=|TEST:CMD:ECHO| TEXT=|" + std::string(5000, 'x') + "|";
  std::string password(3000, 'p');
  // Both values pass the old limit. The password is looked up with its quotes, so a cut copy would
  // not match.
  tzd::Plan plan = tzd::MakePlan(tzd::ReadSettings({"-z", command, "-w", password}));
  EXPECT_EQ(plan.command, command);
  EXPECT_NE(plan.connect.find(" Password=\"" + password + "\""), std::string::npos);
}

// The fields come in a fixed order, PID, TYPE then LEVEL, and every '|' inside the type is
// doubled, so "A| X=|1" becomes "A|| X=||1".
TEST(TzdOptions, WritesTheAttachCommand) {
  EXPECT_EQ(tzd::AttachCommand(7, "", 1),
            "TZ_CMD=|SESSION:ATTACH_CONSOLE| PID=|7| TYPE=|| LEVEL=|1|");
  EXPECT_EQ(tzd::AttachCommand(123456, "WEB", 3),
            "TZ_CMD=|SESSION:ATTACH_CONSOLE| PID=|123456| TYPE=|WEB| LEVEL=|3|");
  // A delimiter in the type stays inside the TYPE value.
  EXPECT_EQ(tzd::AttachCommand(1, "A| X=|1", 2),
            "TZ_CMD=|SESSION:ATTACH_CONSOLE| PID=|1| TYPE=|A|| X=||1| LEVEL=|2|");
}

// A null or empty directory falls back to /tmp, and the two numbers follow "tz-console-" in the
// order given.
TEST(TzdOptions, NamesTheConsoleStream) {
  EXPECT_EQ(tzd::ConsolePath(nullptr, 5, 3), "/tmp/tz-console-5-3");
  EXPECT_EQ(tzd::ConsolePath("", 5, 3), "/tmp/tz-console-5-3");
  EXPECT_EQ(tzd::ConsolePath("/var/x", 42, 17), "/var/x/tz-console-42-17");
}

}  // namespace
