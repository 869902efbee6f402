// Operations between two tables: copying, column filtering, selection, join, appending rows,
// and adding columns from a list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "table/intdb_table.h"
#include "table_test_util.h"

namespace {

// CopyFrom replaces the target's columns, header texts, primary column and case rule with the
// source's. The third argument limits the rows copied, so a limit of 2 brings rows a and b but not
// c. The old OLD column and its row x leave no trace.
TEST(TableComposeTest, CopyFromWithAndWithoutRows) {
  Intdbtable source;
  FillTable(source, {"ID", "N#"}, {{"a", "1|2"}, {"b", "3"}, {"c", "~"}});
  source.setDescription("desc");
  ASSERT_TRUE(source.SetPrimaryColumn("ID", true));
  Intdbtable copy;
  FillTable(copy, {"OLD"}, {{"x"}});
  copy.CopyFrom(source, true, 2);
  EXPECT_EQ(copy.name(), "T");
  EXPECT_EQ(copy.description(), "desc");
  EXPECT_EQ(ColumnNames(copy), "ID,N");
  // The source header N# gave a numeric column named N, and the copy keeps both the bare name and
  // the numeric flag.
  EXPECT_TRUE(copy.IsColumnNumeric(1));
  EXPECT_TRUE(copy.primaryCaseSensitive());
  EXPECT_EQ(ColumnText(copy, 1), "1|2,3");
  EXPECT_EQ(copy.FindRowByPrimary("b"), 1);
  // The source key is case-sensitive, so the copied index finds b but not B.
  EXPECT_EQ(copy.FindRowByPrimary("B"), -1);
  copy.CopyFrom(source, true);
  EXPECT_EQ(copy.NumRows(), 3);
  ASSERT_TRUE(copy.SetCellLine(0, 1, "changed", 0));
  EXPECT_EQ(CellText(source, 0, 1), "1|2");  // a deep copy
  // Without rows the copy still takes the columns and the primary column, and ends with zero rows.
  copy.CopyFrom(source, false);
  EXPECT_EQ(copy.NumRows(), 0);
  EXPECT_EQ(copy.primaryColumn(), "ID");
  copy.CopyFrom(copy, true);  // onto itself: harmless
  EXPECT_EQ(ColumnNames(copy), "ID,N");
}

// Each list item is a column name or new:old. Columns are matched without letter case and with
// blanks ignored, and the result follows the list's order. Unknown names drop out, and an empty
// list keeps every column. For example "price:COST;name" keeps COST, renamed to price as written,
// and NAME as it was, and drops QTY.
TEST(TableComposeTest, FilterColumns) {
  struct Case {
    const char* list;
    const char* names;
  } cases[] = {
      {"price:COST;name", "price,NAME"},  // a new name in another case only is not applied
      {"qty;cost;name", "QTY,COST,NAME"},
      {" q t y ", "QTY"},
      {"name;qty;name", "QTY,NAME"},  // a later item for the same column wins
      {"nothing;more", ""},
      {"", "NAME,COST,QTY"},
      {"qty:name;qty", "NAME,QTY"},  // a clash leaves the column's name
      {":qty", "QTY"},
  };
  // Every case starts from a fresh one-row table whose cells n, c and q are the lower-case first
  // letters of their columns.
  for (const Case& c : cases) {
    Intdbtable table;
    FillTable(table, {"NAME", "COST", "QTY"}, {{"n", "c", "q"}});
    EXPECT_TRUE(table.FilterColumns(c.list));
    EXPECT_EQ(ColumnNames(table), c.names) << c.list;
    // The expected cell is the lower-case first letter of the column's current name; price is the
    // renamed COST, so it must hold c.
    for (int col = 0; col < table.NumColumns(); ++col) {
      // Cells travel with their columns.
      const std::string expected(
          1, static_cast<char>(
                 std::tolower(table.ColumnName(col) == "price" ? 'c' : table.ColumnName(col)[0])));
      EXPECT_EQ(CellText(table, 0, col), expected) << c.list;
    }
  }
}

// With its last argument true, Search puts a TZ_SRC_ROW_INDEX column ahead of the listed ones.
// FilterColumns keeps that column even when no listed name matches. Naming it in the Search list
// places it where it is listed, here after B.
TEST(TableComposeTest, FilterColumnsKeepsTheRowIndexColumnFirst) {
  Intdbtable table;
  FillTable(table, {"A", "B", "C"}, {{"a", "b", "c"}});
  std::unique_ptr<Intdbtable> result;
  ASSERT_EQ(table.Search("*", &result, "", false, -1, "c;a", true), 0);
  EXPECT_EQ(ColumnNames(*result), "TZ_SRC_ROW_INDEX,C,A");
  result->FilterColumns("zzz");
  EXPECT_EQ(ColumnNames(*result), "TZ_SRC_ROW_INDEX");
  ASSERT_EQ(table.Search("*", &result, "", false, -1, "b;TZ_SRC_ROW_INDEX", true), 0);
  EXPECT_EQ(ColumnNames(*result), "B,TZ_SRC_ROW_INDEX");
}

TEST(TableComposeTest, FilterColumnsDropsThePrimaryKeyWithItsColumn) {
  Intdbtable table;
  FillTable(table, {"ID", "A"}, {{"k", "a"}});
  ASSERT_TRUE(table.SetPrimaryColumn("ID", false));
  // Dropping the primary column also clears the primary key, so the later rename acts on an
  // ordinary column.
  table.FilterColumns("A");
  EXPECT_EQ(table.primaryColumn(), "");
  table.FilterColumns("key:A");  // renaming is not the primary column any more
  EXPECT_EQ(ColumnNames(table), "key");
}

// SelectFrom compares each row's W cell, column 1, with the source's column 0. It writes the yes
// text into column 2 on a match and the no text otherwise, and an empty mark text empties the
// cell. Row 2 matches although only its line def equals a source line, and rows 3 and 4 never
// match.
TEST(TableComposeTest, SelectFrom) {
  Intdbtable source;
  FillTable(source, {"V"}, {{"ABC"}, {"x|def"}});
  struct Case {
    const char* yes;
    const char* no;
    bool caseSensitive;
    const char* marks;
  } cases[] = {
      {"YES", "NO", true, "NO,YES,NO,NO"},
      {"YES", "NO", false, "YES,YES,NO,NO"},
      {"", "NO", false, "~,~,NO,NO"},
      {"Y", "", true, "~,Y,~,~"},
  };
  for (const Case& c : cases) {
    Intdbtable table;
    FillTable(table, {"ID", "W", "SEL"},
              {{"1", "abc", "old"}, {"2", "q|def", "~"}, {"3", "~", "o"}, {"4", "", "o"}});
    ASSERT_TRUE(table.SelectFrom(&source, 0, 1, 2, c.yes, c.no, c.caseSensitive));
    EXPECT_EQ(ColumnText(table, 2), c.marks) << c.yes << c.no << c.caseSensitive;
  }
  Intdbtable table;
  FillTable(table, {"ID", "W", "SEL"}, {{"1", "abc", "old"}});
  ASSERT_TRUE(table.SetPrimaryColumn("ID", false));
  // Each refusal has one bad argument: no source, a source column past the source's single column,
  // a table column past the table's three, or a mark column that is the primary column.
  EXPECT_FALSE(table.SelectFrom(nullptr, 0, 1, 2, "Y", "N", true));
  EXPECT_FALSE(table.SelectFrom(&source, 1, 1, 2, "Y", "N", true));
  EXPECT_FALSE(table.SelectFrom(&source, 0, 3, 2, "Y", "N", true));
  EXPECT_FALSE(table.SelectFrom(&source, 0, 1, 0, "Y", "N", true));  // the primary column
  EXPECT_EQ(CellText(table, 0, 2), "old");
}

// The fixture pairs a foreign table keyed by ID with a table whose primary column KEY differs from
// its join column ID. Row k2 has no foreign match, k3 has no key value, and k4 differs from x only
// in blanks and letter case.
class JoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillTable(foreign_, {"ID", "LABEL", "EXTRA#"},
              {{"x", "Ex", "1"}, {"y", "Why|two", "2"}, {"z", "Zed", "~"}});
    foreign_.mutableColumn(1)->setDescription("Label text");
    FillTable(table_, {"KEY", "ID", "NAME"},
              {{"k1", "y", "old"}, {"k2", "q", "old"}, {"k3", "~", "old"}, {"k4", " X ", "old"}});
    ASSERT_TRUE(table_.SetPrimaryColumn("KEY", false));
  }
  Intdbtable foreign_;
  Intdbtable table_;
};

TEST_F(JoinTest, CopiesByKeyAndEmptiesUnmatchedRows) {
  // Join items read source:target; NAME already exists, so without the replace flag its cells
  // stay.
  ASSERT_TRUE(table_.Join(&foreign_, "LABEL:NAME", "ID", false));  // NAME exists, no replace
  EXPECT_EQ(ColumnText(table_, 2), "old,old,old,old");
  // With replace, matched rows take the foreign text and rows whose key finds nothing are emptied.
  // Row k3, whose key cell is empty, is left as it was.
  ASSERT_TRUE(table_.Join(&foreign_, "LABEL:NAME", "ID", true));
  EXPECT_EQ(ColumnText(table_, 2), "Why|two,~,old,~");  // ' X ' is not 'x' byte for byte
  // New target columns take the source column's description and numeric flag, and NOPE, which
  // names no foreign column, adds nothing. EXTRA gets 2 only for row k1.
  ASSERT_TRUE(table_.Join(&foreign_, "LABEL:L2;EXTRA;NOPE:Q", "ID:ID", false));
  EXPECT_EQ(ColumnNames(table_), "KEY,ID,NAME,L2,EXTRA");
  EXPECT_EQ(table_.ColumnDescription(3), "Label text");
  EXPECT_TRUE(table_.IsColumnNumeric(4));
  EXPECT_EQ(ColumnText(table_, 4), "2,~,~,~");
}

// Once ID is the foreign primary column and ignores letter case, the lookup goes through that
// key's normalisation, so " X " finds x and row k4 gets Ex.
TEST_F(JoinTest, PrimaryForeignKeyUsesItsNormalisation) {
  ASSERT_TRUE(foreign_.SetPrimaryColumn("ID", false));
  ASSERT_TRUE(table_.Join(&foreign_, "LABEL:NAME", "ID", true));
  EXPECT_EQ(ColumnText(table_, 2), "Why|two,~,old,Ex");
}

// An empty list copies each foreign column the table lacks, under its own name. The existing ID
// column is neither added again nor overwritten.
TEST_F(JoinTest, WithoutListCopiesMissingColumnsOnly) {
  ASSERT_TRUE(table_.Join(&foreign_, "", "ID", false));
  EXPECT_EQ(ColumnNames(table_), "KEY,ID,NAME,LABEL,EXTRA");
  EXPECT_EQ(ColumnText(table_, 3), "Why|two,~,~,~");
  EXPECT_EQ(ColumnText(table_, 1), "y,q,~, X ");
}

TEST_F(JoinTest, NeverWritesThePrimaryColumn) {
  // The KEY target item is skipped while NAME is still written, and the index keeps finding rows
  // by their unchanged keys.
  ASSERT_TRUE(table_.Join(&foreign_, "LABEL:KEY;LABEL:NAME", "ID", true));
  EXPECT_EQ(ColumnText(table_, 0), "k1,k2,k3,k4");
  EXPECT_EQ(ColumnText(table_, 2), "Why|two,~,old,~");
  EXPECT_EQ(table_.FindRowByPrimary("k4"), 3);
}

TEST_F(JoinTest, Failures) {
  // Each refusal fails before any column is added: no foreign table, an empty key list, or a key
  // name absent on either side.
  EXPECT_FALSE(table_.Join(nullptr, "", "ID", false));
  EXPECT_FALSE(table_.Join(&foreign_, "", "", false));
  EXPECT_FALSE(table_.Join(&foreign_, "", "NOPE:ID", false));
  EXPECT_FALSE(table_.Join(&foreign_, "", "ID:NOPE", false));
  EXPECT_EQ(ColumnNames(table_), "KEY,ID,NAME");
  // Each row finds itself through KEY, so COPY receives NAME's old texts.
  ASSERT_TRUE(table_.Join(&table_, "NAME:COPY", "KEY", false));  // a table joined with itself
  EXPECT_EQ(ColumnText(table_, 3), "old,old,old,old");
}

// AddTable appends source rows by column position, since K and W differ from ID and V, and checks
// their keys against the target's case-insensitive index, where B clashes with b. Strict mode
// refuses the whole table. Replace overwrites b in place with B and 20 and appends c and d.
// No-replace keeps b and 2 and appends the rest.
TEST(TableComposeTest, AddTableModes) {
  auto make_target = [](Intdbtable& t) {
    FillTable(t, {"ID", "V"}, {{"a", "1"}, {"b", "2"}});
    ASSERT_TRUE(t.SetPrimaryColumn("ID", false));
  };
  Intdbtable source;
  FillTable(source, {"K", "W"}, {{"c", "3"}, {"B", "20"}, {"d", "4"}});
  struct Case {
    int mode;
    bool ok;
    const char* ids;
    const char* values;
  } cases[] = {
      {Intdbtable::kAddStrict, false, "a,b", "1,2"},
      {Intdbtable::kAddReplace, true, "a,B,c,d", "1,20,3,4"},
      {Intdbtable::kAddNoReplace, true, "a,b,c,d", "1,2,3,4"},
  };
  for (const Case& c : cases) {
    Intdbtable target;
    make_target(target);
    EXPECT_EQ(target.AddTable(&source, c.mode), c.ok) << c.mode;
    EXPECT_EQ(ColumnText(target, 0), c.ids) << c.mode;
    EXPECT_EQ(ColumnText(target, 1), c.values) << c.mode;
    // Appended rows enter the index, so d is found at row 3 whenever four rows exist.
    EXPECT_EQ(target.FindRowByPrimary("d"), target.NumRows() == 4 ? 3 : -1);
  }
  Intdbtable fresh;
  FillTable(fresh, {"K", "W"}, {{"e", "5"}, {"~", "6"}});
  Intdbtable target;
  make_target(target);
  // A source row without a primary value is accepted once, and e is found as E through the
  // case-insensitive key.
  ASSERT_TRUE(target.AddTable(&fresh, Intdbtable::kAddStrict));
  EXPECT_EQ(ColumnText(target, 0), "a,b,e,~");
  EXPECT_EQ(target.FindRowByPrimary("E"), 2);
  // A second row without a primary value clashes with the first (both have the empty key).
  EXPECT_FALSE(target.AddTable(&fresh, Intdbtable::kAddStrict));
  // The refused strict add appended nothing, not even the rows before the clash.
  EXPECT_EQ(target.NumRows(), 4);
}

TEST(TableComposeTest, AddTableFailures) {
  Intdbtable target;
  FillTable(target, {"ID", "V"}, {{"a", "1"}});
  ASSERT_TRUE(target.SetPrimaryColumn("ID", false));
  Intdbtable narrow;
  FillTable(narrow, {"ID"}, {{"z"}});
  // A source with fewer columns than the target is refused, as is a missing source.
  EXPECT_FALSE(target.AddTable(&narrow, 0));
  EXPECT_FALSE(target.AddTable(nullptr, 0));
  Intdbtable multi;
  FillTable(multi, {"ID", "V"}, {{"n", "1"}, {"p|q", "2"}});
  // Row p|q has two lines in its primary cell: strict mode then appends nothing, while no-replace
  // appends n before stopping.
  EXPECT_FALSE(target.AddTable(&multi, Intdbtable::kAddStrict));
  EXPECT_EQ(target.NumRows(), 1);
  EXPECT_FALSE(target.AddTable(&multi, Intdbtable::kAddNoReplace));
  EXPECT_EQ(ColumnText(target, 0), "a,n");  // rows before the bad one stay
  // Without a primary key rows are appended as they are, also onto the table itself.
  ASSERT_TRUE(target.SetPrimaryColumn("", false));
  // The result a,n,a,n shows that only the two rows present at the start are copied, not the ones
  // being appended.
  ASSERT_TRUE(target.AddTable(&target, Intdbtable::kAddStrict));
  EXPECT_EQ(ColumnText(target, 0), "a,n,a,n");
}

// Items are name:description:flag separated by ';', with blanks trimmed around each part. The item
// a is skipped because A exists in another case, and an empty item or one with no name adds
// nothing. A flag of y or Y makes a column numeric and N does not, and new cells start empty,
// shown as ~.
TEST(TableComposeTest, AddColumnsFromList) {
  Intdbtable table;
  FillTable(table, {"A"}, {{"x"}});
  table.AddColumnsFromList("a;B:Amount:y; c c :  note  : N ;;:orphan;D::Y");
  EXPECT_EQ(ColumnNames(table), "A,B,c c,D");
  EXPECT_EQ(table.ColumnDescription(1), "Amount");
  EXPECT_TRUE(table.IsColumnNumeric(1));
  EXPECT_EQ(table.ColumnDescription(2), "note");
  EXPECT_FALSE(table.IsColumnNumeric(2));
  EXPECT_TRUE(table.IsColumnNumeric(3));
  EXPECT_EQ(CellText(table, 0, 3), "~");
}

}  // namespace
