// Row text and separated text file tests: the row text parser through SetRow and
// AddRowsFromText, and ImportText and ExportText on real files (separators, escapes, the
// backslash wrap, read buffer limits, offsets, skipped lines, primary values, failures).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "table/intdb_table.h"
#include "table_file_test_util.h"
#include "table_test_util.h"

namespace {

// Every cell of every row as "cell,cell / cell,cell" in CellText form.
std::string TableText(const Intdbtable& t) {
  std::string text;
  for (int r = 0; r < t.NumRows(); ++r) {
    if (r > 0) text += " / ";
    for (int c = 0; c < t.NumColumns(); ++c) {
      if (c > 0) text += ',';
      text += CellText(t, r, c);
    }
  }
  return text;
}

TEST(RowText, ParsesPiecesAndLines) {
  struct Case {
    int columns;
    const char* primary;  // primary column name or ""
    std::string text;
    std::string cells;
  } cases[] = {
      {3, "", "a|b;z", "a|b,z,~"},
      {2, "", "a;b;y;z", "a,b"},
      {2, "", "x||y;", "x|y,~"},
      {1, "", "x|TZ_EMPTY|y", "x||y"},
      {1, "", "|TZ_EMPTY|", ""},           // one empty line, shown as nothing between the commas
      {2, "", "tz_empty;", "tz_empty,~"},  // the token is matched with its letter case
      {2, "", "", "~,~"},
      {2, "", ";", "~,~"},
      {2, "C0", "k1|k2;v", "k2,v"},
      {2, "C0", "k1|;v", "~,v"},
      {2, "C0", "k1|TZ_EMPTY;v", ",v"},
  };
  for (const Case& c : cases) {
    Intdbtable t;
    std::vector<std::string> names;
    for (int i = 0; i < c.columns; ++i) names.push_back("C" + std::to_string(i));
    FillTable(t, names, {});
    if (*c.primary) {
      ASSERT_TRUE(t.SetPrimaryColumn(c.primary, false));
    }
    ASSERT_TRUE(t.AddRowsFromText(c.text + "\n", "\n", ";", "|")) << c.text;
    ASSERT_EQ(t.NumRows(), 1) << c.text;
    EXPECT_EQ(TableText(t), c.cells) << c.text;
  }
}

TEST(RowText, MultiCharacterSeparators) {
  Intdbtable t;
  FillTable(t, {"A", "B"}, {});
  ASSERT_TRUE(t.AddRowsFromText("a<>b||c##d<>e##", "##", "<>", "||"));
  EXPECT_EQ(TableText(t), "a,b|c / d,e");
  EXPECT_FALSE(t.AddRowsFromText("x", "", ";", "|"));
  EXPECT_FALSE(t.AddRowsFromText("x", "\n", "", "|"));
  EXPECT_FALSE(t.AddRowsFromText("x", "\n", ";", ""));
  EXPECT_EQ(t.NumRows(), 2);
}

TEST(RowText, AddRowsStopsAtAPresentPrimaryValue) {
  Intdbtable t;
  FillTable(t, {"K", "V"}, {});
  ASSERT_TRUE(t.SetPrimaryColumn("K", false));
  EXPECT_FALSE(t.AddRowsFromText("a;1\nA;2\nb;3", "\n", ";", "|"));
  EXPECT_EQ(TableText(t), "a,1");
  // Empty rows between separators add rows; a separator at the very end adds nothing.
  ASSERT_TRUE(t.AddRowsFromText("b;2\n\nc;3\n", "\n", ";", "|"));
  EXPECT_EQ(TableText(t), "a,1 / b,2 / ~,~ / c,3");
  EXPECT_EQ(t.FindRowByPrimary("c"), 3);
  EXPECT_EQ(t.FindRowByPrimary("b"), 1);
}

TEST(RowText, SetRow) {
  Intdbtable t;
  FillTable(t, {"K", "V"}, {{"a", "1"}, {"b", "2|3"}});
  ASSERT_TRUE(t.SetPrimaryColumn("K", false));
  EXPECT_FALSE(t.SetRow(0, "B;x", ";", "|"));  // another row's value: nothing changes
  EXPECT_FALSE(t.SetRow(5, "z;x", ";", "|"));
  EXPECT_FALSE(t.SetRow(0, "z;x", "", "|"));
  EXPECT_EQ(TableText(t), "a,1 / b,2|3");
  ASSERT_TRUE(t.SetRow(-1, "b2;9", ";", "|"));  // -1: the last row
  ASSERT_TRUE(t.SetRow(0, "A;x|y", ";", "|"));  // its own value in another case
  EXPECT_EQ(TableText(t), "A,x|y / b2,9");
  EXPECT_EQ(t.FindRowByPrimary("b"), -1);
  EXPECT_EQ(t.FindRowByPrimary("b2"), 1);
  EXPECT_EQ(t.FindRowByPrimary("a"), 0);
  ASSERT_TRUE(t.SetRow(1, ";only value", ";", "|"));
  EXPECT_EQ(TableText(t), "A,x|y / ~,only value");
  EXPECT_TRUE(t.RebuildIndex());
}

using TextFile = TableFileDir;

TEST_F(TextFile, ExportThenImportRestoresTheTable) {
  Intdbtable t;
  FillTable(t, {"ID", "Text", "N#"},
            {{"k1", "one|two", "1"}, {"k2", "~", "~"}, {"k3", "a\nb\\c\r|x\\", "3"}});
  ASSERT_TRUE(t.SetPrimaryColumn("ID", false));
  ASSERT_TRUE(t.SetCellLine(1, 1, "", 0));  // one empty line is written as nothing
  ASSERT_EQ(t.ExportText(Path("t.txt"), ";", "|", 1024, true), kTableOk);
  EXPECT_EQ(ReadFile(Path("t.txt")), "k1;one|two;1\nk2;;\nk3;a\\nb\\\\c|x\\\\;3");

  Intdbtable back;
  FillTable(back, {"ID", "Text", "N#"}, {{"old", "row", "0"}});
  ASSERT_TRUE(back.SetPrimaryColumn("ID", false));
  ASSERT_EQ(back.ImportText(Path("t.txt"), false, ";", "|", 1024, 0, 0, true), kTableOk);
  EXPECT_EQ(TableText(back), "k1,one|two,1 / k2,~,~ / k3,a\nb\\c|x\\,3");
  EXPECT_EQ(back.FindRowByPrimary("k3"), 2);

  // Without the escape option line feeds become blanks and backslashes stay single.
  ASSERT_EQ(t.ExportText(Path("plain.txt"), ";", "|", 1024, false), kTableOk);
  EXPECT_EQ(ReadFile(Path("plain.txt")), "k1;one|two;1\nk2;;\nk3;a b\\c|x\\;3");
}

TEST_F(TextFile, WrapsLongRowsAndJoinsThemBack) {
  Intdbtable t;
  const std::string long_text(1500, 'w');
  FillTable(
      t, {"A", "B", "C"},
      {{std::string(600, 'a'), std::string(600, 'b') + "|" + "x", "c"}, {long_text, "~", "~"}});
  ASSERT_EQ(t.ExportText(Path("w.txt"), ";", "|", 1024, false), kTableOk);
  const std::string written = ReadFile(Path("w.txt"));
  // A wrap before the text that would pass the limit, none before a text on an empty line.
  // A separator is wrapped too, after a text that passed the limit on its own line.
  EXPECT_EQ(written, std::string(600, 'a') + ";\\\n" + std::string(600, 'b') + "|x;c\n" +
                         long_text + "\\\n;;");

  Intdbtable back;
  FillTable(back, {"A", "B", "C"}, {});
  ASSERT_EQ(back.ImportText(Path("w.txt"), false, ";", "|", 4096, 0, 0, false), kTableOk);
  ASSERT_EQ(back.NumRows(), 2);
  EXPECT_EQ(back.GetCellLine(0, 1, 0), " " + std::string(600, 'b'));  // the wrap is a blank
  EXPECT_EQ(back.GetCellLine(1, 0, 0), long_text + " ");
}

TEST_F(TextFile, ImportLineRules) {
  struct Case {
    const char* what;
    std::string file;
    bool escape;
    int buffer;
    int skip;
    std::string rows;
  } cases[] = {
      {"carriage returns are ignored", "a;b\r\nc\r;d\r\n", false, 1024, 0, "a,b / c,d"},
      {"no rows after the last line feed", "a;b\n", false, 1024, 0, "a,b"},
      {"an empty line is a row of empty cells", "a;b\n\nc;d", false, 1024, 0, "a,b / ~,~ / c,d"},
      {"continuation without escape", "a;b\\\nc\nd;e", false, 1024, 0, "a,b c / d,e"},
      {"two backslashes continue without escape", "a\\\\\nb", false, 1024, 0, "a\\ b,~"},
      {"two backslashes end the line with escape", "a\\\\\nb", true, 1024, 0, "a\\,~ / b,~"},
      {"three backslashes continue with escape", "a\\\\\\\nb", true, 1024, 0, "a\\ b,~"},
      {"escape sequences", "x\\ny;\\\\n\\q", true, 1024, 0, "x\ny,\\n\\q"},
      {"carriage returns go before the escapes are read", "a\\\rnb;x", true, 1024, 0, "a\nb,x"},
      {"a pair split by a carriage return", "c\\\r\\d", true, 1024, 0, "c\\d,~"},
      {"escape pairs are read once", "@@$$TZ_ANTISLASH$$@@;", true, 1024, 0,
       "@@$$TZ_ANTISLASH$$@@,~"},
      {"continuation left open at the end is dropped", "a;b\nc\\", false, 1024, 0, "a,b"},
      {"skip lines counts physical lines", "h1\\\nh2\nh3\na;b", false, 1024, 2, "h3,~ / a,b"},
      {"negative skip is none", "a;b", false, 1024, -4, "a,b"},
      {"a read holds buffer - 2 bytes", "abcdefgh;i\n", false, 6, 0, "abcd,~ / efgh,~ / ~,i"},
      {"a full read leaves the line feed alone", "abcd\nx", false, 6, 0, "abcd,~ / ~,~ / x,~"},
      {"a buffer below 3 reads nothing", "a;b", false, 2, 0, ""},
  };
  for (const Case& c : cases) {
    WriteFile(Path("in.txt"), c.file);
    Intdbtable t;
    FillTable(t, {"A", "B"}, {});
    ASSERT_EQ(t.ImportText(Path("in.txt"), false, ";", "|", c.buffer, 0, c.skip, c.escape),
              kTableOk)
        << c.what;
    EXPECT_EQ(TableText(t), c.rows) << c.what;
  }
}

TEST_F(TextFile, LongPhysicalLineGivesSeveralRows) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += "0123456789";
  WriteFile(Path("long.txt"), line + "\nlast");
  Intdbtable t;
  FillTable(t, {"A"}, {});
  ASSERT_EQ(t.ImportText(Path("long.txt"), false, ";", "|", 1024, 0, 0, false), kTableOk);
  ASSERT_EQ(t.NumRows(), 4);  // 1022 + 1022 + 956 bytes, then "last"
  EXPECT_EQ(t.GetCellLine(0, 0, 0), line.substr(0, 1022));
  EXPECT_EQ(t.GetCellLine(2, 0, 0), line.substr(2044));
  EXPECT_EQ(t.GetCellLine(3, 0, 0), "last");
}

TEST_F(TextFile, AppendOffsetAndPrimaryValues) {
  WriteFile(Path("in.txt"), "HEADER\nk1;new\nk3;three\nK3;dup in file\n;no key\n;no key again");
  Intdbtable t;
  FillTable(t, {"K", "V"}, {{"k1", "old"}, {"k2", "two"}});
  ASSERT_TRUE(t.SetPrimaryColumn("K", false));
  ASSERT_EQ(t.ImportText(Path("in.txt"), true, ";", "|", 1024, 7, 0, false), kTableOk);
  EXPECT_EQ(TableText(t), "k1,old / k2,two / k3,three / ~,no key / ~,no key again");
  EXPECT_EQ(t.FindRowByPrimary("K3"), 2);

  // Without append the rows go, the columns and the primary column stay.
  ASSERT_EQ(t.ImportText(Path("in.txt"), false, ";", "|", 1024, -3, 1, false), kTableOk);
  EXPECT_EQ(TableText(t), "k1,new / k3,three / ~,no key / ~,no key again");
  EXPECT_EQ(t.primaryColumn(), "K");
  EXPECT_EQ(t.FindRowByPrimary("k1"), 0);

  // An offset beyond the end reads nothing.
  ASSERT_EQ(t.ImportText(Path("in.txt"), false, ";", "|", 1024, 1 << 20, 0, false), kTableOk);
  EXPECT_EQ(t.NumRows(), 0);
}

TEST_F(TextFile, Failures) {
  Intdbtable t;
  FillTable(t, {"A"}, {{"x"}});
  EXPECT_EQ(t.ExportText("", ";", "|", 1024, false), kTableNoFileName);
  EXPECT_EQ(t.ExportText(Path("o.txt"), "", "|", 1024, false), kTableEmptySeparator);
  EXPECT_EQ(t.ExportText(Path("o.txt"), ";", "", 1024, false), kTableEmptySeparator);
  EXPECT_EQ(t.ExportText(Path("no/dir.txt"), ";", "|", 1024, false), kTableCannotOpenFile);
  if (std::filesystem::exists("/dev/full")) {
    Intdbtable big;
    FillTable(big, {"A"}, {});
    for (int i = 0; i < 3000; ++i)
      ASSERT_TRUE(big.AddRowsFromText(std::string(200, 'x'), "\n", ";", "|"));
    EXPECT_EQ(big.ExportText("/dev/full", ";", "|", 1024, false), kTableWriteFailed);
  }

  EXPECT_EQ(t.ImportText(Path("o.txt"), false, "", "|", 1024, 0, 0, false), kTableEmptySeparator);
  EXPECT_EQ(t.ImportText(Path("missing.txt"), false, ";", "|", 1024, 0, 0, false),
            kTableCannotOpenFile);
  EXPECT_EQ(t.NumRows(), 1);  // nothing was touched
  EXPECT_EQ(t.ImportText("", false, ";", "|", 1024, 0, 0, false), kTableOk);
  EXPECT_EQ(t.NumRows(), 0);  // no file name empties the rows
  EXPECT_EQ(t.NumColumns(), 1);
}

// A read that fails (here: the memory file of the process, whose first page is never mapped,
// which answers every read with EIO) is not the end of the file: the import fails.
TEST_F(TextFile, ReadErrorFailsTheImport) {
  Intdbtable t;
  FillTable(t, {"A"}, {{"x"}});
  EXPECT_EQ(t.ImportText("/proc/self/mem", true, ";", "|", 1024, 0, 0, false),
            kTableCannotOpenFile);
  EXPECT_EQ(t.NumRows(), 1);  // appending nothing kept the row
}

}  // namespace
