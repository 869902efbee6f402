// tzcmd's shell parts without a terminal: the history file (cap, mode, links), the trace's
// masking of secrets (also when a secret line arrives in several reads), the reading of
// command strings, parameter-name completion, the command help and the connect-string keys.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command_table.h"
#include "command_text.h"
#include "commands.h"
#include "completion.h"
#include "core/dispatcher.h"
#include "core/request.h"
#include "history_file.h"
#include "trace_mask.h"

namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tzcmd_shell_XXXXXX").string();
    // mkdtemp rewrites the trailing six X characters in place, so the pattern must be a writable
    // buffer; the changed pattern is then the folder's own path. EXPECT is used because ASSERT
    // cannot appear in a constructor, so on failure the test goes on and its later file steps fail
    // instead.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~Scratch() {
    // The error_code form keeps remove_all from throwing inside a destructor; a folder that cannot
    // be removed is left behind without a report.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Joins a name onto the folder; with "" the result names the folder itself, which the tests use
  // to list or load the folder.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Reads in binary mode so the bytes are compared exactly as written, line ends included.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates any old content and writes the text byte for byte.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Makes count command lines that differ only in the number inside NAME, so the position a loaded
// line came from can be read off its text.
std::vector<std::string> Numbered(size_t count) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i)
    lines.push_back("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|" + std::to_string(i) + "|");
  return lines;
}

TEST(TzcmdHistoryTest, SavesTheNewestLinesPrivately) {
  Scratch scratch;
  const std::string path = scratch / ".tzcmd_history";
  struct Case {
    size_t lines;
    size_t kept;
  };
  // Zero, one, exactly the cap, one over it and three times it; every round saves to the same
  // path, so each later round also checks that a rewrite keeps the cap and the mode.
  for (const Case& c :
       {Case{0, 0}, Case{1, 1}, Case{kHistoryEntries, kHistoryEntries},
        Case{kHistoryEntries + 1, kHistoryEntries}, Case{3 * kHistoryEntries, kHistoryEntries}}) {
    const std::vector<std::string> lines = Numbered(c.lines);
    std::string error;
    ASSERT_TRUE(SaveHistory(path, lines, &error)) << error;
    struct stat st {};
    // lstat rather than stat, so a link at the path would be seen as a link and fail S_ISREG.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Only the permission bits are compared; 0600 is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600U) << c.lines;
    const std::vector<std::string> loaded = LoadHistory(path);
    ASSERT_EQ(loaded.size(), c.kept) << c.lines;
    if (c.kept > 0) {
      EXPECT_EQ(loaded.back(), lines.back()) << "the newest line is kept";
      // With 3 * kHistoryEntries lines the first kept line is lines[2 * kHistoryEntries]: the
      // oldest lines go and the newest stay in their order.
      EXPECT_EQ(loaded.front(), lines[c.lines - c.kept]);
    }
  }
  // Nothing but the history file is left in the folder.
  size_t entries = 0;
  // Exactly one entry after the five saves shows that no temporary or second file is left beside
  // the history.
  for (const auto& entry : fs::directory_iterator(scratch / "")) entries += entry.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1U);
}

TEST(TzcmdHistoryTest, LeavesOutLinesItCannotKeep) {
  Scratch scratch;
  const std::string path = scratch / "h";
  // The line one byte over kHistoryLineLimit, the empty line and the line holding a line feed are
  // each left out, so only "one" and "four" come back, in order.
  const std::vector<std::string> lines = {"one", std::string(kHistoryLineLimit + 1, 'x'), "",
                                          "two\nthree", "four"};
  std::string error;
  ASSERT_TRUE(SaveHistory(path, lines, &error)) << error;
  EXPECT_EQ(LoadHistory(path), (std::vector<std::string>{"one", "four"}));
}

// A link at the history's place is replaced, never followed: the file it points to stays as it
// was; a mode wider than 0600 on an old file does not survive either.
TEST(TzcmdHistoryTest, NeverWritesThroughALink) {
  Scratch scratch;
  const std::string path = scratch / ".tzcmd_history";
  const std::string target = scratch / "elsewhere";
  WriteAll(target, "precious\n");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  // Loading through the link gives nothing, even though the file it points to has a line.
  EXPECT_TRUE(LoadHistory(path).empty()) << "a link is not read";
  std::string error;
  ASSERT_TRUE(SaveHistory(path, {"new"}, &error)) << error;
  // The link's target still holds its old text, and the path itself is now a regular file holding
  // the new line.
  EXPECT_EQ(ReadAll(target), "precious\n");
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(LoadHistory(path), std::vector<std::string>{"new"});

  const std::string wide = scratch / "wide";
  WriteAll(wide, "old\n");
  // 0644 lets group and others read; the save must narrow the existing file back to 0600.
  ASSERT_EQ(::chmod(wide.c_str(), 0644), 0);
  ASSERT_TRUE(SaveHistory(wide, {"old", "new"}, &error)) << error;
  ASSERT_EQ(::stat(wide.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
}

// What is not a regular file gives no history, and a huge file is read only at its end.
TEST(TzcmdHistoryTest, ReadsOnlyBoundedRegularFiles) {
  Scratch scratch;
  const std::string fifo = scratch / "fifo";
  // Opening a FIFO for reading blocks until a writer appears, so this call returning empty also
  // shows the FIFO is not read as a file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(LoadHistory(fifo).empty());
  // The folder itself, a path that does not exist and an empty path all give no history.
  EXPECT_TRUE(LoadHistory(scratch / "").empty());
  EXPECT_TRUE(LoadHistory(scratch / "missing").empty());
  EXPECT_TRUE(LoadHistory("").empty());

  const std::string big = scratch / "big";
  std::string text;
  // Fills more than four times kHistoryFileLimit with short numbered lines.
  for (size_t i = 0; text.size() < 4 * kHistoryFileLimit; ++i)
    text += "line " + std::to_string(i) + "\n";
  // The run of y alone is three times kHistoryFileLimit; "last" being the only line loaded shows
  // none of the numbered lines before that run is reached.
  text += std::string(3 * kHistoryFileLimit, 'y') + "\nlast\n";
  WriteAll(big, text);
  const std::vector<std::string> loaded = LoadHistory(big);
  EXPECT_EQ(loaded, std::vector<std::string>{"last"}) << "only the end; the long line left out";
}

TEST(TzcmdHistoryTest, PathIsInTheHome) {
  const char* saved = std::getenv("HOME");
  // The value is copied before any setenv, because setenv may overwrite the storage that getenv's
  // pointer refers to.
  const std::string old = saved != nullptr ? saved : "";
  ::setenv("HOME", "/some/home", 1);
  EXPECT_EQ(HistoryPath(), "/some/home/.tzcmd_history");
  ::setenv("HOME", "/some/home/", 1);
  // With or without a trailing slash on HOME, the name is joined with exactly one separator.
  EXPECT_EQ(HistoryPath(), "/some/home/.tzcmd_history");
  // HOME is put back, or removed if it was unset, so later tests see the environment as it was.
  if (saved != nullptr)
    ::setenv("HOME", old.c_str(), 1);
  else
    ::unsetenv("HOME");
}

TEST(TzcmdTraceTest, MasksSecretLines) {
  struct Case {
    const char* line;
    const char* masked;
  };
  // Each masked value keeps its length as one star per character. After an Authorization-type name
  // the scheme word stays (NTLM keeps "NTLM ***"), but a single word is masked whole. Names match
  // in any letter case. In query form, only the values of TZ_PASSWORD and TZ_SESSION_ID up to the
  // next & are masked, and MY_TZ_PASSWORD is left alone, so the name must match whole. Tz_User and
  // Content-Type pass unchanged.
  const Case cases[] = {
      {"Authorization: Basic YW5uOnNlY3JldA==", "Authorization: Basic ****************"},
      {"proxy-authorization: NTLM abc", "proxy-authorization: NTLM ***"},
      {"Authorization: token", "Authorization: *****"},
      {"Tz_Password: 0123abcd", "Tz_Password: ********"},
      {"Tz_New_Password_Confirm: x", "Tz_New_Password_Confirm: *"},
      {"Tz_Session_Id: 42", "Tz_Session_Id: **"},
      {"TZ_SESSION_ID: 42", "TZ_SESSION_ID: **"},
      {"Tz_Control: 0123456789ABCDEF", "Tz_Control: ****************"},
      {"Set-Cookie: id=7; Path=/", "Set-Cookie: ************"},
      {"a=1&TZ_PASSWORD=pw&TZ_SESSION_ID=77&b=2", "a=1&TZ_PASSWORD=**&TZ_SESSION_ID=**&b=2"},
      {"Tz_User: ann", "Tz_User: ann"},
      {"Content-Type: tamzo/command", "Content-Type: tamzo/command"},
      {"MY_TZ_PASSWORD=x", "MY_TZ_PASSWORD=x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskTraceLine(c.line), c.masked) << c.line;
}

// The log as the library writes it, cut into pieces at every place: a secret never shows,
// however the reads split its line, and nothing else changes.
TEST(TzcmdTraceTest, SecretsStayMaskedAcrossReads) {
  // One block as the trace shows it: a line feed, the "->***" marker with its kind and byte count,
  // a line feed, then the data without a line end of its own.
  const auto block = [](const char* kind, const std::string& data) {
    return "\n->***" + std::string(kind) + " Numbytes = " + std::to_string(data.size()) + "\n" +
           data;
  };
  // The TZ_PASSWORD name is cut across two WRITE blocks and the session id header across two READ
  // blocks, so masking must join block data before it can match; the log ends on an ERROR marker
  // with no line feed.
  const std::string log =
      block("WRITE", "POST / HTTP/1.1\r\nTz_Session_Id: 8841\r\nTz_User: ann\r\nx=1&TZ_PASS") +
      block("WRITE", "WORD=secret&y=2\r\n") + block("READ", "TZ_SESSION_I") +
      block("READ", "D: 99123\r\nX") + "\n->***ERROR Read error1 10054";
  TzTraceFilter whole;
  // The output of one whole Feed is the reference for what must and must not show.
  std::string expected = whole.Feed(log);
  // The closing ERROR line has no line end, and the check below that it appears relies on this
  // final flush.
  expected += whole.Flush(true);
  EXPECT_EQ(expected.find("8841"), std::string::npos) << expected;
  EXPECT_EQ(expected.find("99123"), std::string::npos) << expected;
  EXPECT_EQ(expected.find("secret"), std::string::npos) << expected;
  EXPECT_NE(expected.find("Tz_User: ann"), std::string::npos) << expected;
  EXPECT_NE(expected.find("->***ERROR Read error1 10054"), std::string::npos) << expected;
  // A fixed seed gives the same 200 splits on every run, so a failure can be repeated.
  std::mt19937 random(31);
  for (int round = 0; round < 200; ++round) {
    TzTraceFilter filter;
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
      // Pieces of 1 to 9 bytes, so every name, value and marker is cut at many different places.
      const size_t piece = std::uniform_int_distribution<size_t>(1, 9)(random);
      out += filter.Feed(log.substr(at, piece));
      at += piece;
      // A pause in the log shows what has begun, except a secret line.
      if (random() % 3 == 0) out += filter.Flush(false);
    }
    out += filter.Flush(true);
    // Each round checks the same facts as the whole feed: the three secret values are absent and
    // the ordinary user header is present.
    EXPECT_EQ(out.find("8841"), std::string::npos) << out;
    EXPECT_EQ(out.find("99123"), std::string::npos) << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    EXPECT_NE(out.find("Tz_User: ann"), std::string::npos) << out;
  }
}

// A body without line ends is passed on in bounded pieces.
TEST(TzcmdTraceTest, LongLinesDoNotGrowTheBuffer) {
  TzTraceFilter filter;
  // Three times kTraceLineLimit bytes with no line feed anywhere.
  const std::string body(3 * TzTraceFilter::kTraceLineLimit, 'b');
  const std::string marker = "\n->***READ Numbytes = " + std::to_string(body.size()) + "\n";
  const std::string out = filter.Feed(marker + body);
  // At least all but kTraceLineLimit bytes of the body must come out of this single Feed, so an
  // unended line is held back by no more than one limit's worth.
  EXPECT_GE(out.size(), body.size() - TzTraceFilter::kTraceLineLimit);
}

TEST(TzcmdCommandTextTest, ReadsParametersAsTheLibraryDoes) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> parameters;
    TzTextScan::End end;
  };
  // Names are upper-cased and trimmed, with an inner run of blanks made one ("  Max  Msg" gives
  // "MAX MSG"). Values sit between bars, a doubled bar stands for one bar, and + joins the next
  // barred piece ("a||b" + "c" gives "a|bc"). Double quotes also enclose a value. A bare trailing
  // name such as X and a value with no name add nothing. end tells where the text stops: kName
  // after whole parameters, kAfterEquals just after "=", kInValue inside an unclosed bar.
  const Case cases[] = {
      {"", {}, TzTextScan::End::kName},
      {"Server=|h:1| user = \"a b\"", {{"SERVER", "h:1"}, {"USER", "a b"}}, TzTextScan::End::kName},
      {"VALUE=|a||b|+|c| X", {{"VALUE", "a|bc"}}, TzTextScan::End::kName},
      {"A=|1| B=", {{"A", "1"}}, TzTextScan::End::kAfterEquals},
      {"A=|1| B=|open", {{"A", "1"}}, TzTextScan::End::kInValue},
      {"  Max  Msg=|5|", {{"MAX MSG", "5"}}, TzTextScan::End::kName},
      {"=|x| Sever=|y|", {{"SEVER", "y"}}, TzTextScan::End::kName},
  };
  for (const Case& c : cases) {
    const TzTextScan scan = ScanCommandText(c.text);
    std::vector<std::pair<std::string, std::string>> got;
    for (const TzTextParameter& parameter : scan.parameters) {
      got.emplace_back(parameter.name, parameter.value);
    }
    EXPECT_EQ(got, c.parameters) << c.text;
    EXPECT_EQ(scan.end, c.end) << c.text;
  }
  // QuoteValue adds the enclosing bars and doubles each bar inside; the next line checks that a
  // value with adjacent bars and a blank scans back unchanged.
  EXPECT_EQ(QuoteValue("a|b"), "|a||b|");
  EXPECT_EQ(ScanCommandText("P=" + QuoteValue("x|| |y")).parameters.at(0).value, "x|| |y");
}

TEST(TzcmdCompletionTest, CompletesParameterNames) {
  struct Case {
    std::string before;
    std::string word;
    std::vector<std::string> matches;
  };
  // Offered names belong to the local command and are each followed by "=|"; a name already given
  // (NAME) is no longer offered, and the command is found despite blanks and lower case. Nothing
  // is offered inside a value, right after "=", for a server command, without the LOCAL prefix, or
  // without TZ_CMD.
  const std::vector<Case> cases = {
      {"TZ_CMD=|LOCAL:VARIABLE:SET| ", "", {"NAME=|", "VALUE=|"}},
      {"TZ_CMD=|LOCAL:VARIABLE:SET| ", "v", {"VALUE=|"}},
      {"tz_cmd=| local : variable : set | NAME=|a| ", "", {"VALUE=|"}},
      {"TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ", "", {"ERROR_STRING=|", "TZ_COMMAND_INDEX=|"}},
      // Inside a value, right after '=', glued to a value, or for a server command: nothing.
      {"TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|", "N", {}},
      {"TZ_CMD=|LOCAL:VARIABLE:SET| NAME=", "", {}},
      {"TZ_CMD=|SHOP:ORDERS:LIST| ", "", {}},
      {"TZ_CMD=|VARIABLE:SET| ", "", {}},
      {"NAME=|a| ", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompleteAt(c.before, c.word).matches, c.matches) << c.before << "[" << c.word << "]";
  }
}

// Every registered command has its help, and every parameter the help names is spelt as a
// parameter name.
TEST(TzcmdHelpTest, EveryCommandHasItsHelp) {
  for (const TzLocalCommand& entry : LocalCommandTable()) {
    // The help is looked up by class and command without the LOCAL prefix, while its stored name
    // carries that prefix.
    const std::string name = std::string(entry.className) + ":" + std::string(entry.command);
    const TzCommandHelp* help = FindCommandHelp(name);
    ASSERT_NE(help, nullptr) << name;
    EXPECT_EQ(std::string(help->name), "LOCAL:" + name);
    EXPECT_NE(std::string(help->summary), "") << name;
    for (const TzParameterHelp* parameter : CommandParameters(*help)) {
      // A parameter name may hold only upper-case letters, digits and underscores.
      EXPECT_EQ(
          std::string(parameter->name).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
          std::string::npos)
          << name << " " << parameter->name;
    }
  }
  // The lookup ignores letter case and blanks around each part, and also takes a LOCAL prefix.
  ASSERT_NE(FindCommandHelp(" local : object : create "), nullptr);
  std::vector<std::string> names;
  for (const TzParameterHelp* parameter :
       CommandParameters(*FindCommandHelp("OBJECT:TABLE_SET_ROW"))) {
    names.push_back(parameter->name);
  }
  // TABLE_SET_ROW's parameters are listed in the order the help gives them.
  EXPECT_EQ(names,
            (std::vector<std::string>{"NAME", "ROW", "PRIMARY", "DATA", "COLSEP", "LINESEP"}));
  EXPECT_EQ(FindCommandHelp("VARIABLE:NOPE"), nullptr);
  // A name with a class other than LOCAL has no help, just as an unknown local command has none.
  EXPECT_EQ(FindCommandHelp("SHOP:ORDERS:LIST"), nullptr);
}

TEST(TzcmdConnectKeysTest, AreTheLibrarysKeys) {
  std::vector<std::string> library;
  for (std::string_view key : ConnectStringKeys()) library.emplace_back(key);
  const std::vector<std::string> known(KnownConnectKeys().begin(), KnownConnectKeys().end());
  // The tool's list must equal the library's ConnectStringKeys, entry for entry and in the same
  // order.
  EXPECT_EQ(known, library);
  struct Case {
    const char* key;
    bool known;
    const char* closest;
  };
  // Matching ignores letter case but not blanks: " connection timeout " is unknown while
  // "connectiontimeout" is known. A near miss gets the nearest key as a suggestion (Sever, Passwd,
  // Usr), and a key near nothing gets "".
  const Case cases[] = {
      {"Server", true, "Server"},
      {"SERVER", true, "Server"},
      {" connection timeout ", false, "ConnectionTimeOut"},
      {"connectiontimeout", true, "ConnectionTimeOut"},
      {"Sever", false, "Server"},
      {"Passwd", false, "Password"},
      {"Usr", false, "User"},
      {"Bogus", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsKnownConnectKey(c.key), c.known) << c.key;
    if (!c.known) {
      // A suggestion is asked for only when the key is unknown.
      EXPECT_EQ(ClosestConnectKey(c.key), c.closest) << c.key;
    }
  }
}

}  // namespace
