// The table's elementary operations: cells and their line storage, columns, rows, lines and the
// primary key with its index.
#include "table/intdb_table.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/text.h"
#include "table_test_util.h"

namespace {

// Covers a cell's line list through short lines, a 5000-byte line, insertions at several
// positions, removals, swaps, a copy and a move.
TEST(IntdbfieldTest, LineStorageAcrossShortLongAndManyLines) {
  const std::string long_line(5000, 'x');
  Intdbfield cell;
  EXPECT_EQ(cell.NumLines(), 0);
  EXPECT_EQ(cell.Line(0), "");
  cell.AppendLine("");
  EXPECT_EQ(cell.NumLines(), 1);  // one empty line is not "no line"
  EXPECT_TRUE(cell.SetLine(0, "fourteen bytes"));
  EXPECT_EQ(cell.Line(0), "fourteen bytes");
  EXPECT_TRUE(cell.SetLine(0, "fifteen bytes.."));
  EXPECT_EQ(cell.Line(0), "fifteen bytes..");
  // Inserting at 0 puts the long line before "fifteen bytes..", 1 puts "mid" after it, -1 appends
  // "end", and -7 counts as position 0, giving the five lines checked below.
  cell.InsertLine(long_line, 0);
  cell.InsertLine("mid", 1);
  cell.InsertLine("end", -1);
  cell.InsertLine("first", -7);
  ASSERT_EQ(cell.NumLines(), 5);
  EXPECT_EQ(cell.Lines(),
            (std::vector<std::string>{"first", long_line, "mid", "fifteen bytes..", "end"}));
  // The copy must keep all five lines while the original is changed below.
  Intdbfield copy = cell;
  cell.RemoveLine(0);
  cell.RemoveLine(9);
  cell.SwapLines(0, 3);
  EXPECT_EQ(cell.Lines(), (std::vector<std::string>{"end", "mid", "fifteen bytes..", long_line}));
  EXPECT_EQ(copy.NumLines(), 5);
  for (int i = 0; i < 3; ++i) cell.RemoveLine(0);
  EXPECT_EQ(cell.Lines(), (std::vector<std::string>{long_line}));
  Intdbfield moved = std::move(cell);
  EXPECT_EQ(moved.Line(0), long_line);
  // The moved-from cell must report no lines.
  EXPECT_EQ(cell.NumLines(), 0);
  moved.SetSingleLine(moved.Line(0).substr(0, 3));  // a text taken from the cell itself
  EXPECT_EQ(moved.Line(0), "xxx");
  // SetLine only replaces an existing line: index 1 of a one-line cell and a negative index both
  // return false.
  EXPECT_FALSE(moved.SetLine(1, "y"));
  EXPECT_FALSE(moved.SetLine(-1, "y"));
}

// A fresh table has no name, no columns and no rows, and it becomes valid as soon as it is named.
TEST(IntdbtableTest, NewTableIsEmpty) {
  Intdbtable table;
  EXPECT_EQ(table.name(), "");
  EXPECT_EQ(table.NumColumns(), 0);
  EXPECT_EQ(table.NumRows(), 0);
  EXPECT_FALSE(table.primaryCaseSensitive());
  EXPECT_FALSE(table.IsValid());  // no name
  table.setName("x");
  EXPECT_TRUE(table.IsValid());
}

TEST(IntdbtableTest, InsertColumnNormalizesAndRefusesDuplicates) {
  Intdbtable table;
  FillTable(table, {"A"}, {{"1"}, {"2"}});
  // Outer blanks are dropped and the inner run shrinks to one, giving "my col" at column 0; the
  // third argument marks the column numeric.
  table.InsertColumn("  my   col ", "desc", true, 0);
  table.InsertColumn("MY COL", "other", false, -1);  // same name in another case
  table.InsertColumn("", "x", false, -1);
  // A position past the end appends, so after "F" goes to 0 the order is F, my col, A, Z.
  table.InsertColumn("Z", "", false, 99);
  table.InsertColumn("F", "", false, -5);  // negative other than -1 means 0
  EXPECT_EQ(ColumnNames(table), "F,my col,A,Z");
  EXPECT_EQ(table.ColumnDescription(1), "desc");
  EXPECT_TRUE(table.IsColumnNumeric(1));
  EXPECT_FALSE(table.IsColumnNumeric(2));
  EXPECT_FALSE(table.IsColumnNumeric(40));
  EXPECT_EQ(table.ColumnName(-1), "");
  EXPECT_EQ(ColumnText(table, 2), "1,2");
  // New columns give existing rows empty cells, shown as "~".
  EXPECT_EQ(ColumnText(table, 0), "~,~");
  EXPECT_EQ(table.FindColumn("a"), 2);
  // FindColumn matches "a" to "A" regardless of case; with 3 as second argument it misses "A" at
  // column 2.
  EXPECT_EQ(table.FindColumn("A", 3), -1);
  EXPECT_EQ(table.FindColumn(""), -1);
  EXPECT_TRUE(table.IsValid());
}

// Each case starts from a fresh table with columns A, B, C; a rename fails on another column's
// name, on a column out of range, and on a name that is empty once blanks are removed.
TEST(IntdbtableTest, RenameColumnCases) {
  struct Case {
    int col;
    const char* newName;
    bool ok;
    const char* names;
  } cases[] = {
      {0, "b", false, "A,B,C"},         // another column's name
      {0, "a", true, "A,B,C"},          // own name in another case: done, unchanged
      {0, " n e w ", true, "new,B,C"},  // every blank removed
      {3, "x", false, "A,B,C"},        {0, "   ", false, "A,B,C"},
  };
  for (const Case& c : cases) {
    Intdbtable table;
    FillTable(table, {"A", "B", "C"}, {});
    EXPECT_EQ(table.RenameColumn(c.col, c.newName), c.ok) << c.newName;
    EXPECT_EQ(ColumnNames(table), c.names) << c.newName;
  }
  // Renaming the primary column carries the key along: primaryColumn reports the new name and the
  // case-insensitive index still finds "k1" by "K1".
  Intdbtable table;
  FillTable(table, {"ID", "B"}, {{"k1", "x"}});
  ASSERT_TRUE(table.SetPrimaryColumn("id", false));
  ASSERT_TRUE(table.RenameColumn(0, "KEY"));
  EXPECT_EQ(table.primaryColumn(), "KEY");
  EXPECT_EQ(table.FindRowByPrimary("K1"), 0);
}

TEST(IntdbtableTest, SwapAndRemoveColumnsMoveCells) {
  Intdbtable table;
  FillTable(table, {"ID", "B", "C"}, {{"1", "b1", "c1"}, {"2", "b2", "c2"}});
  ASSERT_TRUE(table.SetPrimaryColumn("ID", false));
  // Cells move with their column names, and the primary key follows ID to column 2; a swap with
  // column 7, out of range, is ignored.
  table.SwapColumns(0, 2);
  table.SwapColumns(0, 7);
  EXPECT_EQ(ColumnNames(table), "C,B,ID");
  EXPECT_EQ(ColumnText(table, 0), "c1,c2");
  EXPECT_EQ(table.primaryColumn(), "ID");
  EXPECT_EQ(table.FindRowByPrimary("2"), 1);
  // Removing B and ignoring -1 leaves ID at column 1; removing it next drops the primary key and
  // empties the index.
  table.RemoveColumn(1);
  table.RemoveColumn(-1);
  EXPECT_EQ(ColumnNames(table), "C,ID");
  EXPECT_EQ(table.primaryColumn(), "ID");
  table.RemoveColumn(1);
  EXPECT_EQ(table.primaryColumn(), "");
  EXPECT_EQ(table.FindRowByPrimary("2"), -1);
  EXPECT_EQ(table.IndexSize(), 0u);

  Intdbtable empty;  // also without rows the primary key goes with its column
  FillTable(empty, {"ID"}, {});
  ASSERT_TRUE(empty.SetPrimaryColumn("ID", false));
  empty.RemoveColumn(0);
  EXPECT_EQ(empty.primaryColumn(), "");
}

TEST(IntdbtableTest, RowsInsertRemoveClearSwapKeepTheIndexRight) {
  Intdbtable table;
  FillTable(table, {"ID", "V"}, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  ASSERT_TRUE(table.SetPrimaryColumn("ID", false));
  // Three empty rows at the front shift every indexed row by three, so "a" moves from 0 to 3 and
  // "c", found without case, from 2 to 5.
  table.InsertRows(3, 0);
  EXPECT_EQ(table.NumRows(), 6);
  EXPECT_EQ(table.FindRowByPrimary("a"), 3);
  EXPECT_EQ(table.FindRowByPrimary("C"), 5);
  // Both -1 and a position past the end append, and counts of zero or below change nothing, so 6 +
  // 2 + 1 gives the 9 rows checked.
  table.InsertRows(2, -1);
  table.InsertRows(1, 100);
  table.InsertRows(0, 0);
  table.InsertRows(-4, 0);
  table.InsertRows(std::numeric_limits<int>::max(), 0);  // beyond 32-bit row numbers: refused
  EXPECT_EQ(table.NumRows(), 9);
  table.InsertRows(1, -3);  // other negative positions mean 0
  EXPECT_EQ(table.FindRowByPrimary("a"), 4);
  // Removing the four leading empty rows leaves a, b, c and three empty rows; the removals at 99
  // and -1 change nothing, so 6 rows remain.
  for (int i = 0; i < 4; ++i) table.RemoveRow(0);
  table.RemoveRow(99);
  table.RemoveRow(-1);  // the engine takes -1 literally here
  EXPECT_EQ(table.NumRows(), 6);
  EXPECT_EQ(table.FindRowByPrimary("b"), 1);

  // SwapRows exchanges "a" and "c" together with their index entries; the swap with row 6, one
  // past the end, is ignored.
  table.SwapRows(0, 2);
  EXPECT_EQ(ColumnText(table, 0), "c,b,a,~,~,~");
  EXPECT_EQ(table.FindRowByPrimary("a"), 2);
  EXPECT_EQ(table.FindRowByPrimary("c"), 0);
  table.SwapRows(0, 6);
  EXPECT_EQ(ColumnText(table, 0), "c,b,a,~,~,~");

  // Clearing row 1 empties both its cells, so "b" leaves the index.
  table.ClearRow(1);
  EXPECT_EQ(CellText(table, 1, 1), "~");
  EXPECT_EQ(table.FindRowByPrimary("b"), -1);
  EXPECT_TRUE(table.InsertCellLine(-1, 1, "last", -1));  // -1 is the last row
  EXPECT_EQ(CellText(table, 5, 1), "last");
  // Unlike RemoveRow above, ClearRow takes -1 as the last row.
  table.ClearRow(-1);
  EXPECT_EQ(CellText(table, 5, 1), "~");
}

// In FillTable "~" makes a cell with no line and "" a cell with one empty line; NumLines returns
// -1 for a row or a column out of range.
TEST(IntdbtableTest, EmptyLineAndNoLineDifferInThePrimaryColumn) {
  Intdbtable table;
  FillTable(table, {"ID"}, {{""}, {"~"}, {"x"}});
  EXPECT_EQ(table.NumLines(0, 0), 1);
  EXPECT_EQ(table.NumLines(1, 0), 0);
  EXPECT_EQ(table.NumLines(3, 0), -1);
  EXPECT_EQ(table.NumLines(0, 1), -1);
  ASSERT_TRUE(table.SetPrimaryColumn("ID", false));
  EXPECT_EQ(table.IndexSize(), 2u);  // the empty line is indexed, the empty cell is not
  EXPECT_EQ(table.FindRowByPrimary(""), 0);
  // Clearing or swapping rows without a value leaves the empty line's key with its row.
  table.ClearRow(1);
  // Clearing a cell that has no line does not touch row 0's "" key either.
  table.ClearCell(1, 0);
  EXPECT_EQ(table.FindRowByPrimary(""), 0);
  // The swap moves "x" to row 1, while "" stays at row 0.
  table.SwapRows(1, 2);
  EXPECT_EQ(table.FindRowByPrimary(""), 0);
  EXPECT_EQ(table.FindRowByPrimary("x"), 1);
}

// Outer whitespace, tab and newline included, is trimmed and an inner run of blanks counts as one;
// without case sensitivity "abc" and "ABC" give the same 32-character key.
TEST(IntdbtableTest, PrimaryKeyNormalizesBlanksAndCase) {
  Intdbtable table;
  const std::string abc = table.PrimaryKey("  abc  ");
  EXPECT_EQ(abc, table.PrimaryKey("ABC"));
  EXPECT_EQ(abc, "902FBDD2B1DF0C4F70B4A5D23525E932");  // MD5 of "ABC"
  // Once case-sensitive, the keys differ by case, but blanks are normalised as before.
  table.setPrimaryCaseSensitive(true);
  EXPECT_NE(table.PrimaryKey("abc"), table.PrimaryKey("ABC"));
  EXPECT_EQ(table.PrimaryKey("a  b"), table.PrimaryKey("a b"));
  EXPECT_EQ(table.PrimaryKey("\ta b\n"), table.PrimaryKey("a b"));
}

// A rebuilt index digests short keys in groups and the others one by one; a lookup digests its
// value alone. Both must agree for every form of key, and a clash between the two kinds counts.
TEST(IntdbtableTest, RebuiltIndexAgreesWithLookupsForEveryFormOfKey) {
  // Keys include blanks, a tab, embedded NULs, bytes above 127, mixed case and runs of 55, 56 and
  // 70 bytes, so every form passes through both the rebuild and a lookup.
  const std::string lower55(55, 'q'), lower56(56, 'q'), lower70(70, 'q');
  const std::vector<std::string> keys = {"k0500001",
                                         "K0500002",
                                         "",
                                         "a b",
                                         " lead",
                                         "tab\there",
                                         std::string("nul\0tail", 8),
                                         std::string("nix\0 blank", 10),
                                         lower55,
                                         lower56,
                                         lower70,
                                         "\xe9t\xe9",
                                         "Mixed-Case_9",
                                         "x",
                                         "y",
                                         "z",
                                         "w",
                                         "v",
                                         "u",
                                         "t"};
  // Both case modes need one index entry per row, and every row must be found by its own value.
  for (const bool sensitive : {false, true}) {
    Intdbtable table;
    table.setName("T");
    table.InsertColumn("K", "", false, -1);
    for (const std::string& key : keys) {
      table.AppendRow();
      // Row -1 addresses the row just appended.
      table.mutableCell(-1, 0)->AppendLine(key);
    }
    ASSERT_TRUE(table.SetPrimaryColumn("K", sensitive));
    EXPECT_EQ(table.IndexSize(), keys.size());
    for (size_t r = 0; r < keys.size(); ++r) {
      EXPECT_EQ(table.FindRowByPrimary(keys[r]), static_cast<int>(r)) << r;
      std::string upper = keys[r];
      for (char& c : upper) c = ToUpperAscii(c);
      // Only without case sensitivity must the upper-cased value find the same row.
      if (!sensitive) {
        EXPECT_EQ(table.FindRowByPrimary(upper), static_cast<int>(r)) << r;
      }
    }
  }
  // "abc" goes in a group, the long value with the same text before its NUL does not.
  const std::string long_nul = std::string("abc\0", 4) + lower70;
  // Each pair must count as a duplicate without case: differing case, identical 56-byte runs, and
  // "abc" against a value equal to it up to its NUL.
  for (const auto& pair : std::vector<std::vector<std::string>>{
           {"abc", long_nul}, {"ab c", "AB C"}, {"k1", "K1"}, {lower56, lower56}}) {
    Intdbtable table;
    table.setName("T");
    table.InsertColumn("K", "", false, -1);
    for (int i = 0; i < 9; ++i) {  // a full group before the pair
      table.AppendRow();
      table.mutableCell(-1, 0)->AppendLine("f" + std::to_string(i));
    }
    for (const std::string& key : pair) {
      table.AppendRow();
      table.mutableCell(-1, 0)->AppendLine(key);
    }
    // A clash makes SetPrimaryColumn fail and leaves no entries, even though nine distinct keys
    // came before the pair.
    EXPECT_FALSE(table.SetPrimaryColumn("K", false)) << pair[0];
    EXPECT_EQ(table.IndexSize(), 0u);
  }
}

TEST(IntdbtableTest, SetPrimaryColumnFailsAndRestores) {
  Intdbtable table;
  FillTable(table, {"K", "C", "M"}, {{"k1", "x", "a|b"}, {"k2", "X", "c"}});
  ASSERT_TRUE(table.SetPrimaryColumn("k", false));
  EXPECT_FALSE(table.SetPrimaryColumn("C", false));  // x and X clash without case
  EXPECT_EQ(table.primaryColumn(), "k");             // the name as given, normalised
  EXPECT_FALSE(table.primaryCaseSensitive());
  EXPECT_EQ(table.FindRowByPrimary("K2"), 1);
  // A cell with two lines cannot hold a primary value, and an unknown column fails too; the
  // earlier index on "k" still answers afterwards.
  EXPECT_FALSE(table.SetPrimaryColumn("M", true));  // two lines in a cell
  EXPECT_FALSE(table.SetPrimaryColumn("nothing", false));
  EXPECT_EQ(table.FindRowByPrimary("k1"), 0);
  // Blanks around the name are trimmed, and with case sensitivity "x" and "X" are separate keys
  // for rows 0 and 1.
  ASSERT_TRUE(table.SetPrimaryColumn(" C ", true));
  EXPECT_EQ(table.primaryColumn(), "C");
  EXPECT_EQ(table.FindRowByPrimary("X"), 1);
  EXPECT_EQ(table.FindRowByPrimary("x"), 0);
  EXPECT_EQ(table.PrimaryValue(1), "X");
  // A row out of range has an empty primary value.
  EXPECT_EQ(table.PrimaryValue(5), "");
  // An empty name succeeds, removes the primary key and leaves nothing to find.
  ASSERT_TRUE(table.SetPrimaryColumn("", false));
  EXPECT_EQ(table.primaryColumn(), "");
  EXPECT_EQ(table.FindRowByPrimary("x"), -1);
}

TEST(IntdbtableTest, InsertAndSetCellLineOnThePrimaryColumn) {
  Intdbtable table;
  FillTable(table, {"ID", "V"}, {{"a", "1|2"}, {"~", "~"}});
  ASSERT_TRUE(table.SetPrimaryColumn("ID", false));
  EXPECT_FALSE(table.InsertCellLine(0, 0, "z", -1));    // already has its line
  EXPECT_FALSE(table.InsertCellLine(1, 0, " A ", -1));  // another row holds it
  EXPECT_FALSE(table.InsertCellLine(5, 0, "q", -1));
  EXPECT_FALSE(table.SetCellLine(0, 0, "b", 1));  // only line 0 on the primary column
  EXPECT_TRUE(table.SetCellLine(0, 0, "b", 0));
  EXPECT_EQ(table.FindRowByPrimary("a"), -1);
  EXPECT_EQ(table.FindRowByPrimary("b"), 0);
  EXPECT_TRUE(table.SetCellLine(1, 0, "c", 7));  // empty primary cell: any index
  EXPECT_EQ(CellText(table, 1, 0), "c");
  EXPECT_EQ(table.FindRowByPrimary("C"), 1);
  // Without case sensitivity row 0 already holds "b", so the write is refused and "c" stays.
  EXPECT_FALSE(table.SetCellLine(1, 0, "B", 0));
  EXPECT_EQ(CellText(table, 1, 0), "c");
  EXPECT_TRUE(table.SetCellLine(1, 0, "C ", 0));  // same key, new text
  EXPECT_EQ(table.FindRowByPrimary("c"), 1);

  EXPECT_TRUE(table.SetCellLine(0, 1, "x", 5));  // beyond the end appends exactly one line
  EXPECT_EQ(CellText(table, 0, 1), "1|2|x");
  // A negative line index is refused on an ordinary column too.
  EXPECT_FALSE(table.SetCellLine(0, 1, "x", -2));
  // Inserting at 0 and then at 1 puts "first" and "second" before 1, 2 and x.
  EXPECT_TRUE(table.InsertCellLine(0, 1, "first", 0));
  EXPECT_TRUE(table.InsertCellLine(0, 1, "second", 1));
  EXPECT_EQ(CellText(table, 0, 1), "first|second|1|2|x");
  EXPECT_EQ(table.GetCellLine(0, 1, 1), "second");
  // The fourth argument is returned when the line does not exist; a missing row without it gives
  // "".
  EXPECT_EQ(table.GetCellLine(0, 1, 9, "dflt"), "dflt");
  EXPECT_EQ(table.GetCellLine(9, 1, 0), "");

  // Removing the primary cell's only line drops "b" from the index.
  table.RemoveCellLine(0, 0, 0);
  EXPECT_EQ(table.FindRowByPrimary("b"), -1);
  table.RemoveCellLine(0, 1, 4);
  table.RemoveCellLine(0, 1, 4);
  EXPECT_EQ(CellText(table, 0, 1), "first|second|1|2");
  table.SwapCellLines(0, 1, 0, 3);
  table.SwapCellLines(0, 1, 0, 4);
  EXPECT_EQ(CellText(table, 0, 1), "2|second|1|first");
}

TEST(IntdbtableTest, SwapAndSortCellLinesDoNothingOnThePrimaryColumn) {
  Intdbtable table;
  FillTable(table, {"ID", "N#", "T"}, {{"k", "10|9|100", "b|A|c"}});
  ASSERT_TRUE(table.SetPrimaryColumn("ID", false));
  // Neither swapping nor sorting changes the primary cell, so its single key stays valid.
  table.SwapCellLines(0, 0, 0, 0);
  table.SortCell(0, 0, true);
  EXPECT_EQ(CellText(table, 0, 0), "k");
  // The N# column sorts its lines as numbers, 9 before 10 before 100, where text order would put
  // "10" first.
  table.SortCell(0, 1, true);
  EXPECT_EQ(CellText(table, 0, 1), "9|10|100");
  // Row -1 is the only row here, and false sorts in descending order.
  table.SortCell(-1, 1, false);
  EXPECT_EQ(CellText(table, 0, 1), "100|10|9");
  table.SortCell(0, 2, true);
  EXPECT_EQ(CellText(table, 0, 2), "A|b|c");
  // A column out of range is ignored.
  table.SortCell(0, 9, true);
}

TEST(IntdbtableTest, SetCellByName) {
  Intdbtable table;
  FillTable(table, {"ID", "V"}, {{"a", "1"}, {"~", "2"}});
  ASSERT_TRUE(table.SetPrimaryColumn("ID", false));
  // The column name is matched without case; true appends the value as a new line, false replaces
  // the whole cell, and an empty value with false leaves no line.
  EXPECT_TRUE(table.SetCellByName(0, "v", "x", true));
  EXPECT_EQ(CellText(table, 0, 1), "1|x");
  EXPECT_TRUE(table.SetCellByName(0, "V", "y", false));
  EXPECT_EQ(CellText(table, 0, 1), "y");
  EXPECT_TRUE(table.SetCellByName(0, "V", "", false));
  EXPECT_EQ(CellText(table, 0, 1), "~");
  EXPECT_FALSE(table.SetCellByName(0, "ID", "b", true));  // primary already has its line
  EXPECT_FALSE(table.SetCellByName(1, "ID", "A", true));  // value of another row
  // Row 1 has an empty ID cell, so appending "b" gives it its key.
  EXPECT_TRUE(table.SetCellByName(1, "ID", "b", true));
  EXPECT_EQ(table.FindRowByPrimary("b"), 1);
  // Replacing the cell re-keys row 0 from "a" to "c".
  EXPECT_TRUE(table.SetCellByName(0, "ID", "c", false));
  EXPECT_EQ(table.FindRowByPrimary("a"), -1);
  EXPECT_EQ(table.FindRowByPrimary("c"), 0);
  EXPECT_TRUE(table.SetCellByName(-1, "V", "last", false));  // -1 is the last row
  EXPECT_EQ(CellText(table, 1, 1), "last");
  // Row 2 does not exist, and an unknown column is refused as well.
  EXPECT_FALSE(table.SetCellByName(2, "V", "x", true));
  EXPECT_FALSE(table.SetCellByName(0, "NOPE", "x", true));
}

TEST(IntdbtableTest, ClearAndClearData) {
  Intdbtable table;
  FillTable(table, {"ID", "V"}, {{"a", "1"}, {"b", "2"}});
  table.setDescription("d");
  ASSERT_TRUE(table.SetPrimaryColumn("ID", true));
  // ClearData(true) keeps the rows but empties every cell, so the primary column name stays while
  // its index is emptied.
  table.ClearData(true);
  EXPECT_EQ(table.NumRows(), 2);
  EXPECT_EQ(ColumnText(table, 1), "~,~");
  EXPECT_EQ(table.primaryColumn(), "ID");
  EXPECT_EQ(table.IndexSize(), 0u);
  // ClearData(false) also removes the rows but keeps the columns; Clear below also resets the
  // name, description, primary column and case mode.
  table.ClearData(false);
  EXPECT_EQ(table.NumRows(), 0);
  EXPECT_EQ(table.NumColumns(), 2);
  table.Clear();
  EXPECT_EQ(table.NumColumns(), 0);
  EXPECT_EQ(table.name(), "");
  EXPECT_EQ(table.description(), "");
  EXPECT_EQ(table.primaryColumn(), "");
  EXPECT_FALSE(table.primaryCaseSensitive());
}

TEST(IntdbtableTest, IsValidChecksNamesAndCellCounts) {
  Intdbtable table;
  table.setName("t");
  // AppendColumnDesc and AppendRawRow add no cells, so validity depends on each row holding
  // exactly one cell per column.
  table.AppendColumnDesc()->setName("A");
  EXPECT_TRUE(table.IsValid());
  table.AppendRawRow();
  EXPECT_FALSE(table.IsValid());  // a row without its cell
  table.mutableRow(0)->AppendCell();
  EXPECT_TRUE(table.IsValid());
  // Row 0 gets a second cell to match, so only the name clash with "A" makes the table invalid.
  table.AppendColumnDesc()->setName("a");
  table.mutableRow(0)->AppendCell();
  EXPECT_FALSE(table.IsValid());  // duplicate name ignoring case
  table.mutableColumn(1)->setName("");
  EXPECT_FALSE(table.IsValid());
  table.mutableColumn(1)->setName("B");
  EXPECT_TRUE(table.IsValid());
}

// Every call below names a row, column or line out of range; none may change the single cell "x",
// and the pointer getters return null.
TEST(IntdbtableTest, OutOfRangeArgumentsAreHarmless) {
  Intdbtable table;
  FillTable(table, {"A"}, {{"x"}});
  table.ClearCell(4, 0);
  table.ClearCell(0, 4);
  table.ClearRow(-2);
  table.SwapRows(-1, 0);
  table.SwapColumns(-1, 0);
  table.RemoveCellLine(0, 0, -1);
  table.SwapCellLines(0, 0, -1, 0);
  table.SortCell(5, 0, true);
  EXPECT_FALSE(table.InsertCellLine(-2, 0, "x", 0));
  EXPECT_FALSE(table.SetCellLine(0, -1, "x", 0));
  EXPECT_EQ(table.cell(-2, 0), nullptr);
  EXPECT_EQ(table.row(1), nullptr);
  EXPECT_EQ(CellText(table, 0, 0), "x");
  Intdbtable empty;
  // An empty table has no last row for -1 to mean, so these calls change nothing.
  empty.ClearRow(-1);
  empty.ClearCell(-1, 0);
  EXPECT_EQ(empty.cell(-1, 0), nullptr);
  EXPECT_FALSE(empty.InsertCellLine(-1, 0, "x", 0));
}

TEST(IntdbtableTest, ThousandsOfColumns) {
  Intdbtable table;
  table.setName("wide");
  auto name = [](int i) { return std::string("C").append(std::to_string(i)); };
  for (int i = 0; i < 5000; ++i) table.InsertColumn(name(i), "", false, -1);
  table.InsertRows(20, -1);
  // Row 19 and column 4999 are the last ones.
  ASSERT_TRUE(table.SetCellLine(19, 4999, "end", 0));
  EXPECT_TRUE(table.IsValid());
  std::string list;
  // The list names every other column, from C4999 down, separated by ";".
  for (int i = 4999; i >= 0; i -= 2) list.append(name(i)).append(";");
  // The 2500 kept columns take the list's order, as C4999 at column 0 shows, and the cell written
  // above moves with its column.
  EXPECT_TRUE(table.FilterColumns(list));
  EXPECT_EQ(table.NumColumns(), 2500);
  EXPECT_EQ(table.ColumnName(0), "C4999");
  EXPECT_EQ(CellText(table, 19, 0), "end");
  EXPECT_TRUE(table.IsValid());
}

}  // namespace
