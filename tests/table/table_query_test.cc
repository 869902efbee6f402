// The query language (normalisation, parsing, matching, evaluation), Search and the operations
// built on it, paging, and the sort with its order of equal elements.
#include "table/table_query.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "table/intdb_table.h"
#include "table/table_sort.h"
#include "table_test_util.h"

namespace {

// Queries are upper-cased, blanks around operators and at the ends are dropped (tab, CR and LF
// count as blanks), and a blank-wrapped AND or OR becomes "@@AN" or "@@OR". In the last case the
// first connector takes the blank before the second AND, so that AND stays plain text and keeps
// its inner blank.
TEST(TableQueryTest, Normalization) {
  struct Case {
    const char* query;
    const char* normalized;
  } cases[] = {
      {"a = 1 and b != 2", "A=1@@ANB!=2"},
      {"A=1 AND B!=2", "A=1@@ANB!=2"},
      {"  x\t>=  5 or\ny <  2 ", "X>=5@@ORY<2"},
      {"name = *son", "NAME=*SON"},
      {" * ", "*"},
      {"a=1\r\n and b=2", "A=1@@ANB=2"},
      {"A=1 AND AND B=2", "A=1@@ANAND B=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeTableQuery(c.query), c.normalized) << c.query;
}

// Each condition prints as column, operator number, value and connector. The cases show the
// numbers "=" 1, "!=" 2, "<" 3, ">" 4, "<=" 5 and ">=" 6. The last condition's connector prints as
// "-".
TEST(TableQueryTest, Parsing) {
  struct Case {
    const char* query;
    int status;
    const char* parsed;  // column op value connector, ";"-joined
  } cases[] = {
      {"A=1 AND B!=2 OR C<=3", 0, "A 1 1 AND;B 2 2 OR;C 5 3 -"},
      {"A=1<=2", 0, "A=1 5 2 -"},  // operators are looked for in a fixed order
      {"A>5", 0, "A 4 5 -"},
      {"A<5", 0, "A 3 5 -"},
      {"A>=5", 0, "A 6 5 -"},
      {"A=", 0, "A 1  -"},
      {"A=1@@AN", 0, "A 1 1@@AN -"},  // a marker too close to the end stays in the value
      {"A=1@@XYB=2", 0, "A 1 1 -"},   // an unknown connector ends the query
      {"NOOPERATOR", 9, ""},
      {"=1", 9, ""},
      {"A=1 AND B", 9, ""},
      {"A=1 AND =2", 0, "A 1 1 AND=2 -"},  // " =" loses its blank before " AND " is seen
  };
  for (const Case& c : cases) {
    std::vector<IntdbCondition> conditions;
    const int status = ParseTableQuery(NormalizeTableQuery(c.query), &conditions);
    // Any nonzero status in the table stands for kTableBadQuery, the only failure the parser gives
    // here.
    EXPECT_EQ(status, c.status == 0 ? 0 : kTableBadQuery) << c.query;
    // A failed parse leaves nothing worth comparing in conditions, so only the status is checked.
    if (status != 0) continue;
    std::string parsed;
    for (const IntdbCondition& t : conditions) {
      if (!parsed.empty()) parsed += ';';
      parsed += t.column + " " + std::to_string(static_cast<int>(t.op)) + " " + t.value + " " +
                (t.connector == IntdbConnector::kAnd  ? "AND"
                 : t.connector == IntdbConnector::kOr ? "OR"
                                                      : "-");
    }
    EXPECT_EQ(parsed, c.parsed) << c.query;
  }
}

// A leading star tests the first case-blind occurrence, which must end the line: "Sonson" finds
// "son" at 0, not at its end. A trailing star tests a prefix, and stars on both sides test
// containment. A lone "*" matches only an empty line, while "**" matches any line but not a cell
// with no line. TZ_CELL_EMPTY_VALUE, in any case, matches only the cell with no line. On several
// lines, "=" needs one line to match, and "!=" fails if any line equals the value.
TEST(TableQueryTest, MatchOnTextAndNumericCells) {
  struct Case {
    std::vector<std::string> lines;  // "~" alone: no line
    const char* value;
    IntdbOperator op;
    bool numeric;
    bool expected;
  } cases[] = {
      {{"Jackson"}, "*son", IntdbOperator::kEqual, false, true},
      {{"sonnet"}, "*son", IntdbOperator::kEqual, false, false},
      {{"Sonson"}, "*son", IntdbOperator::kEqual, false, false},  // first occurrence decides
      {{"Jackson"}, "JACK*", IntdbOperator::kEqual, false, true},
      {{"Jackson"}, "*ack*", IntdbOperator::kEqual, false, true},
      {{"Jackson"}, "ack", IntdbOperator::kEqual, false, false},
      {{"Jackson"}, "jackson", IntdbOperator::kEqual, false, true},
      {{"a*b"}, "a*b", IntdbOperator::kEqual, false, true},  // an inner star is a character
      {{"axb"}, "a*b", IntdbOperator::kEqual, false, false},
      {{""}, "*", IntdbOperator::kEqual, false, true},
      {{"x"}, "*", IntdbOperator::kEqual, false, false},
      {{"x"}, "**", IntdbOperator::kEqual, false, true},
      {{""}, "**", IntdbOperator::kEqual, false, true},
      {{"~"}, "**", IntdbOperator::kEqual, false, false},
      {{"~"}, "TZ_CELL_EMPTY_VALUE", IntdbOperator::kEqual, false, true},
      {{"~"}, "tz_cell_empty_value", IntdbOperator::kEqual, true, true},
      {{"~"}, "TZ_CELL_EMPTY_VALUE", IntdbOperator::kNotEqual, false, false},
      {{"~"}, "x", IntdbOperator::kNotEqual, false, true},
      {{"~"}, "x", IntdbOperator::kLess, true, false},
      {{""}, "TZ_CELL_EMPTY_VALUE", IntdbOperator::kEqual, false, false},
      {{"a", "b"}, "B", IntdbOperator::kEqual, false, true},
      {{"a", "b"}, "B", IntdbOperator::kNotEqual, false, false},
      {{"4"}, "5", IntdbOperator::kLess, false, false},  // never on a text column
      {{"10", "20"}, "15", IntdbOperator::kGreater, true, true},
      {{"10", "20"}, "15", IntdbOperator::kLess, true, true},
      {{"10", "20"}, "20", IntdbOperator::kEqual, true, true},
      {{"10", "20"}, "20", IntdbOperator::kNotEqual, true, false},
      {{"10", "20"}, "10", IntdbOperator::kLessEqual, true, true},
      {{"10", "20"}, "21", IntdbOperator::kGreaterEqual, true, false},
      {{" 2.50xyz"}, "2.5", IntdbOperator::kEqual, true, true},  // longest numeric prefix
      {{"abc"}, "0", IntdbOperator::kEqual, true, true},         // no number reads as 0
  };
  for (const Case& c : cases) {
    Intdbfield cell;
    // A lone "~" leaves the cell with no line at all, which differs from a cell holding one empty
    // line.
    if (!(c.lines.size() == 1 && c.lines[0] == "~")) {
      for (const std::string& line : c.lines) cell.AppendLine(line);
    }
    EXPECT_EQ(cell.Match(c.value, c.op, c.numeric), c.expected)
        << c.lines[0] << " " << static_cast<int>(c.op) << " " << c.value;
  }
}

// Five rows over text columns ID, A, B and D and numeric N. r4's N has no line and r5's N has two
// lines, 10 and 20, so the multi-line and no-line rules of Match reach Search.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillTable(table_, {"ID", "A", "B", "D", "N#"},
              {{"r1", "1", "2", "3", "10"},
               {"r2", "1", "5", "5", "20"},
               {"r3", "2", "2", "3", "100"},
               {"r4", "1", "9", "3", "~"},
               {"r5", "1", "2", "9", "10|20"}});
    // The later lookup of "R5" finding r5 shows false here means lookups by ID ignore case.
    ASSERT_TRUE(table_.SetPrimaryColumn("ID", false));
  }

  // The IDs of the rows a query selects, or "error".
  std::string Select(const std::string& query, int maxDocs = -1) {
    std::unique_ptr<Intdbtable> result;
    // The arguments are query, result, sort spec, remove flag, maximum row count, column list and
    // row-index flag. A failed search must leave the result null.
    if (table_.Search(query, &result, "", false, maxDocs, "", false) != 0) {
      EXPECT_EQ(result, nullptr);
      return "error";
    }
    // With no column list and no row-index column, column 0 of the result is ID.
    return ColumnText(*result, 0);
  }

  Intdbtable table_;
};

// Connectors group to the right: each condition is joined with everything after it. So "A=1 OR B=2
// AND D=3" keeps r3 through B=2 AND D=3. An unknown column is an error only when some row's
// evaluation reaches it. Ordering operators on text column A select nothing, and column names and
// star values match regardless of case.
TEST_F(SearchTest, EvaluationAndGrouping) {
  struct Case {
    const char* query;
    const char* ids;
  } cases[] = {
      {"*", "r1,r2,r3,r4,r5"},
      {"a = 1 and b != 2", "r2,r4"},
      {"A=1 AND B=2 OR D=3", "r1,r4,r5"},  // A=1 AND (B=2 OR D=3)
      {"A=1 OR B=2 AND D=3", "r1,r2,r3,r4,r5"},
      {"A=2 OR B=9", "r3,r4"},
      {"N>15", "r2,r3,r5"},
      {"N<15", "r1,r5"},
      {"N=TZ_CELL_EMPTY_VALUE", "r4"},
      {"N!=TZ_CELL_EMPTY_VALUE", "r1,r2,r3,r5"},
      {"N!=20", "r1,r3,r4"},
      {"id=R*", "r1,r2,r3,r4,r5"},
      {"A<5", ""},
      {"NOPE=1", "error"},
      {"A=1 AND NOPE=1", "error"},
      {"A=2 AND NOPE=1", "error"},  // r1 fails A=2 but r3 reaches NOPE
      {"A=7 AND NOPE=1", ""},       // no row reaches the unknown column
      {"", "error"},
      {"A", "error"},
  };
  for (const Case& c : cases) EXPECT_EQ(Select(c.query), c.ids) << c.query;
}

// A positive cap keeps the first matching rows and 0 keeps none. With a condition, -5 yields
// nothing, yet "*" with -5 yields every row; the fixture's default of -1 applies no cap.
TEST_F(SearchTest, MaxDocs) {
  EXPECT_EQ(Select("A=1", 2), "r1,r2");
  EXPECT_EQ(Select("A=1", 0), "");
  EXPECT_EQ(Select("A=1", -5), "");
  EXPECT_EQ(Select("*", -5), "r1,r2,r3,r4,r5");
  EXPECT_EQ(Select("*", 3), "r1,r2,r3");
  EXPECT_EQ(Select("*", 0), "");
}

// "-N" sorts numerically descending. r5 sorts by its first line, 10, so it ties with r1, and r4
// with no line comes last. The result keeps the name, primary column and numeric flags, and gets
// its own index. The source table keeps all five rows.
TEST_F(SearchTest, ResultTableKeepsStructureAndIndex) {
  std::unique_ptr<Intdbtable> result;
  ASSERT_EQ(table_.Search("A=1", &result, "-N", false, -1, "", false), 0);
  EXPECT_EQ(ColumnNames(*result), "ID,A,B,D,N");
  EXPECT_EQ(result->name(), "T");
  EXPECT_EQ(result->primaryColumn(), "ID");
  EXPECT_TRUE(result->IsColumnNumeric(4));
  EXPECT_EQ(ColumnText(*result, 0), "r2,r1,r5,r4");  // r1 and r5 both read 10: order kept
  EXPECT_EQ(result->FindRowByPrimary("R5"), 2);
  EXPECT_EQ(table_.NumRows(), 5);

  // A sort on an unknown column still leaves the result indexed.
  ASSERT_EQ(table_.Search("A=1", &result, "NOPE", false, -1, "B;ID", false), 0);
  EXPECT_EQ(ColumnNames(*result), "B,ID");
  EXPECT_EQ(result->FindRowByPrimary("r4"), 2);
}

// The row-index flag puts a numeric TZ_SRC_ROW_INDEX column first, holding 1-based source row
// numbers. B=2 holds for rows 1, 3 and 5.
TEST_F(SearchTest, RowIndexColumn) {
  std::unique_ptr<Intdbtable> result;
  ASSERT_EQ(table_.Search("B=2", &result, "", false, -1, "", true), 0);
  EXPECT_EQ(ColumnNames(*result), "TZ_SRC_ROW_INDEX,ID,A,B,D,N");
  EXPECT_EQ(result->ColumnDescription(0), "Row index");
  EXPECT_TRUE(result->IsColumnNumeric(0));
  EXPECT_EQ(ColumnText(*result, 0), "1,3,5");
  // The sort can name the added column, and a column list still keeps that column in front of the
  // listed ones.
  ASSERT_EQ(table_.Search("*", &result, "-TZ_SRC_ROW_INDEX", false, -1, "D;ID", true), 0);
  EXPECT_EQ(ColumnNames(*result), "TZ_SRC_ROW_INDEX,D,ID");
  EXPECT_EQ(ColumnText(*result, 0), "5,4,3,2,1");
  EXPECT_EQ(ColumnText(*result, 2), "r5,r4,r3,r2,r1");

  // A result searched again overwrites the first column with the new numbers.
  std::unique_ptr<Intdbtable> again;
  // No second row-index column is added. The rows are r5, r4, r3, r2, r1 with D 9, 3, 3, 5, 3, so
  // D=3 holds at result rows 2, 3 and 5: r4, r3, r1.
  ASSERT_EQ(result->Search("D=3", &again, "", false, -1, "", true), 0);
  EXPECT_EQ(ColumnNames(*again), "TZ_SRC_ROW_INDEX,D,ID");
  EXPECT_EQ(ColumnText(*again, 0), "2,3,5");
  EXPECT_EQ(ColumnText(*again, 2), "r4,r3,r1");
}

// The row-index column is the primary one here. Rewriting it with new numbers changes every
// primary value, so the index must end with one entry per row pointing at that row.
TEST_F(SearchTest, RowIndexOverwritingThePrimaryColumnKeepsTheIndexTrue) {
  std::unique_ptr<Intdbtable> first;
  ASSERT_EQ(table_.Search("*", &first, "", false, -1, "", true), 0);
  ASSERT_TRUE(first->SetPrimaryColumn("TZ_SRC_ROW_INDEX", false));
  // First is r1..r5 numbered 1..5; the swap moves number 5 to the top and number 1 to the bottom.
  first->SwapRows(0, 4);  // row numbers no longer in order
  for (const char* sort : {"", "-B"}) {
    std::unique_ptr<Intdbtable> again;
    ASSERT_EQ(first->Search("*", &again, sort, false, -1, "", true), 0);
    EXPECT_EQ(again->primaryColumn(), "TZ_SRC_ROW_INDEX");
    for (int r = 0; r < again->NumRows(); ++r) {
      // The first line of column 0 holds the row's new number, which must look up to that very
      // row.
      EXPECT_EQ(again->FindRowByPrimary(again->GetCellLine(r, 0, 0)), r) << sort;
    }
    EXPECT_EQ(again->IndexSize(), 5u);
  }
}

// Removal with a cap of 2 and no result table drops only the first two matches, r1 and r2. The
// index follows, so r5 moves from 4 to 2.
TEST_F(SearchTest, RemoveAndRemoveRowsByQuery) {
  ASSERT_EQ(table_.Search("A=1", nullptr, "", true, 2, "", false), 0);
  EXPECT_EQ(ColumnText(table_, 0), "r3,r4,r5");
  EXPECT_EQ(table_.FindRowByPrimary("r5"), 2);
  // A failing query removes nothing: three rows remain.
  EXPECT_EQ(table_.RemoveRowsByQuery("NOPE=1"), kTableBadQuery);
  EXPECT_EQ(table_.RemoveRowsByQuery(""), kTableBadQuery);
  EXPECT_EQ(table_.NumRows(), 3);
  // r3 and r4 both have D=3, leaving r5 alone at row 0, with r3 gone from the index.
  EXPECT_EQ(table_.RemoveRowsByQuery("d = 3"), 0);
  EXPECT_EQ(ColumnText(table_, 0), "r5");
  EXPECT_EQ(table_.FindRowByPrimary("r5"), 0);
  EXPECT_EQ(table_.FindRowByPrimary("r3"), -1);
  EXPECT_EQ(table_.RemoveRowsByQuery("*"), 0);
  EXPECT_EQ(table_.NumRows(), 0);
  EXPECT_EQ(table_.IndexSize(), 0u);
  // Without rows the query is not even looked at.
  EXPECT_EQ(table_.RemoveRowsByQuery(""), 0);
  EXPECT_EQ(table_.RemoveRowsByQuery("NOPE=1"), 0);
  std::unique_ptr<Intdbtable> result;
  // Search, like RemoveRowsByQuery, returns 0 for an unknown column once the table has no rows.
  EXPECT_EQ(table_.Search("NOPE=1", &result, "", false, -1, "", false), 0);
}

// The arguments are query, column index and new value. Index 5 is past the five columns, and index
// 0 is the primary ID column, which may not be targeted.
TEST_F(SearchTest, ModifyColumn) {
  EXPECT_EQ(table_.ModifyColumn("", 1, "x"), kTableBadQuery);
  EXPECT_EQ(table_.ModifyColumn("*", 5, "x"), kTableBadColumnIndex);
  EXPECT_EQ(table_.ModifyColumn("*", -1, "x"), kTableBadColumnIndex);
  EXPECT_EQ(table_.ModifyColumn("*", 0, "x"), kTablePrimaryColumnTarget);
  EXPECT_EQ(table_.ModifyColumn("A", 1, "x"), kTableBadQuery);
  // B=2 holds for r1, r3 and r5, so only their D cells become "z".
  EXPECT_EQ(table_.ModifyColumn("B=2", 3, "z"), 0);
  EXPECT_EQ(ColumnText(table_, 3), "z,5,z,3,z");
  // An empty value leaves each selected cell with no line rather than one empty line.
  EXPECT_EQ(table_.ModifyColumn("*", 4, ""), 0);
  EXPECT_EQ(ColumnText(table_, 4), "~,~,~,~,~");
  // The unknown column is met at the second row; the first row stays changed.
  EXPECT_EQ(table_.ModifyColumn("B=2 OR NOPE=1", 2, "q"), kTableBadQuery);
  EXPECT_EQ(ColumnText(table_, 2), "q,5,2,9,2");
}

// Arguments are first row, last row, result and column list. A last of -1 or past the end runs to
// the end, and first above last or past the end gives no rows. The case -7..0 yields r1 while
// -1..3 yields nothing. Every case returns 0 with a non-null result.
TEST_F(SearchTest, GetRowsAndPaging) {
  struct Case {
    int first, last;
    const char* ids;
  } cases[] = {
      {0, -1, "r1,r2,r3,r4,r5"},
      {1, 2, "r2,r3"},
      {-7, 0, "r1"},
      {3, 99, "r4,r5"},
      {-1, 3, ""},
      {4, 2, ""},
      {9, -1, ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Intdbtable> result;
    EXPECT_EQ(table_.GetRows(c.first, c.last, &result, ""), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(ColumnNames(*result), "ID,A,B,D,N");
    EXPECT_EQ(ColumnText(*result, 0), c.ids) << c.first << ".." << c.last;
    if (result->NumRows() > 0) {
      // The result is indexed by its own rows, so its first ID looks up to row 0.
      EXPECT_EQ(result->FindRowByPrimary(CellText(*result, 0, 0)), 0);
    }
  }
  std::unique_ptr<Intdbtable> result;
  // The column entry "n:N" yields a column named N, in the order given.
  table_.GetRows(0, 1, &result, "n:N;ID");
  EXPECT_EQ(ColumnNames(*result), "N,ID");
}

// Arguments are the two values, the numeric flag and ascending. Descending flips the sign, text
// comparison ignores case, and text without a number reads as 0 numerically.
TEST(TableSortTest, CompareValues) {
  EXPECT_EQ(CompareValues("100", "20", true, true), 1);
  EXPECT_EQ(CompareValues("100", "20", true, false), -1);
  EXPECT_EQ(CompareValues("100", "20", false, true), -1);  // bytes: '1' < '2'
  EXPECT_EQ(CompareValues("abc", "ABC", false, true), 0);
  EXPECT_EQ(CompareValues("b", "A", false, false), -1);
  EXPECT_EQ(CompareValues("x", "0", true, true), 0);
}

// Descending by number puts the no-line cell last. Text order ignores case and puts digits before
// letters, and the index follows the rows.
TEST(TableSortTest, SortRowsByTextAndNumber) {
  Intdbtable table;
  FillTable(table, {"ID", "PRICE#", "T"},
            {{"a", "20", "20"}, {"b", "100", "100"}, {"c", "~", "b"}, {"d", "3", "B"}});
  ASSERT_TRUE(table.SetPrimaryColumn("ID", false));
  table.SortRows("-PRICE");
  EXPECT_EQ(ColumnText(table, 1), "100,20,3,~");
  EXPECT_EQ(table.FindRowByPrimary("c"), 3);
  table.SortRows("t");
  EXPECT_EQ(ColumnText(table, 2), "100,20,B,b");  // B and b are equal: order kept
  // A bare "-", an empty spec or an unknown column leaves the row order as it was.
  table.SortRows("-");
  table.SortRows("");
  table.SortRows("NOPE");
  EXPECT_EQ(ColumnText(table, 2), "100,20,B,b");
}

// The sort's steps written out plainly on indexes, as a reference for the order of equal keys.
template <typename Cmp>
std::vector<int> ReferenceSortWith(std::vector<int> a, Cmp cmp) {
  // A quicksort with an explicit stack. Ranges longer than 31 are partitioned, and the rest are
  // finished by insertion sort. The exact steps fix where equal keys land, which the table's sort
  // must reproduce.
  if (a.size() < 2) return a;
  std::vector<std::pair<int, int>> pending;
  int lo = 0, hi = static_cast<int>(a.size()) - 1;
  for (;;) {
    while (hi - lo > 30) {
      const int mid = (lo + hi) / 2;
      // After these three swaps a[lo] <= a[mid] <= a[hi]. a[lo] and a[hi] then bound the two scans
      // below, so neither can run off the range.
      if (cmp(a[lo], a[hi]) > 0) std::swap(a[lo], a[hi]);
      if (cmp(a[lo], a[mid]) > 0) std::swap(a[lo], a[mid]);
      if (cmp(a[mid], a[hi]) > 0) std::swap(a[mid], a[hi]);
      const int pivot = a[mid];
      int i = lo, j = hi;
      for (;;) {
        // The scan from lo stops at the first element not below the pivot. a[hi] guarantees a
        // stop, and the scan from hi stops the same way against a[lo].
        do {
          ++i;
        } while (cmp(pivot, a[i]) > 0);
        do {
          --j;
        } while (cmp(a[j], pivot) > 0);
        if (i >= j) break;
        std::swap(a[i], a[j]);
      }
      // The larger part is saved and the loop continues on the smaller one, keeping the stack
      // depth logarithmic; a tie saves the left part.
      if (j - lo + 1 < hi - j) {
        pending.push_back({j + 1, hi});
        hi = j;
      } else {
        pending.push_back({lo, j});
        lo = j + 1;
      }
    }
    // Insertion sort shifts only over strictly greater elements, so equal keys inside a short
    // range keep their order.
    for (int k = lo + 1; k <= hi; ++k) {
      if (cmp(a[k - 1], a[k]) <= 0) continue;
      const int x = a[k];
      int m = k;
      for (; m > lo && cmp(a[m - 1], x) > 0; --m) a[m] = a[m - 1];
      a[m] = x;
    }
    // Saved ranges are taken last in, first out; an empty stack means every range is sorted.
    if (pending.empty()) return a;
    lo = pending.back().first;
    hi = pending.back().second;
    pending.pop_back();
  }
}

// Orders indexes by an integer key per index, returning -1, 0 or 1 like CompareValues.
std::vector<int> ReferenceSort(const std::vector<int>& a, const std::vector<int>& key) {
  return ReferenceSortWith(a, [&](int x, int y) {
    const size_t i = static_cast<size_t>(x), j = static_cast<size_t>(y);
    return key[i] > key[j] ? 1 : (key[i] < key[j] ? -1 : 0);
  });
}

// Keys are drawn from twelve stems with case variants, embedded zeros, a high byte and shared
// prefixes over 16 bytes. Each ordering, ties included, must match the reference run with
// CompareValues, and descending uses that comparison's flipped sign.
TEST(TableSortTest, LongTextKeysSortLikeCompareNoCase) {
  // Shared prefixes longer than 16 bytes, letter case, zero bytes and high bytes.
  const std::string stems[] = {"",
                               "a",
                               "A",
                               std::string("a\0", 2),
                               "abcdefghijklmnop",
                               "ABCDEFGHIJKLMNOPq",
                               "abcdefghijklmnopQ",
                               "abcdefghijklmnopr",
                               "abcdefghijklmnop\xe9",
                               "zz",
                               "abcdefgh",
                               std::string("ABCDEFGH\0x", 10)};
  // Fixed seeds make each round's data repeat across runs.
  std::mt19937 random(77);
  for (int round = 0; round < 20; ++round) {
    const int n = 200 + static_cast<int>(random() % 300);
    std::vector<std::string> text(static_cast<size_t>(n));
    Intdbtable table;
    FillTable(table, {"SEQ", "K"}, {});
    for (int r = 0; r < n; ++r) {
      text[static_cast<size_t>(r)] = stems[random() % 12];
      table.AppendRow();
      ASSERT_TRUE(table.InsertCellLine(r, 0, std::to_string(r), -1));
      // About one row in ten gets no line in K. The reference treats it as empty text, matching
      // how the sort reads such a cell.
      if (random() % 10 != 0)
        ASSERT_TRUE(table.InsertCellLine(r, 1, text[static_cast<size_t>(r)], -1));
      else
        text[static_cast<size_t>(r)].clear();  // no line reads as the empty text
    }
    std::vector<int> identity(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) identity[static_cast<size_t>(r)] = r;
    const bool ascending = round % 2 == 0;
    const std::vector<int> expected = ReferenceSortWith(identity, [&](int x, int y) {
      return CompareValues(text[static_cast<size_t>(x)], text[static_cast<size_t>(y)], false,
                           ascending);
    });
    // SEQ holds each row's original number, so reading it after the sort reveals the permutation.
    table.SortRows(ascending ? "K" : "-K");
    for (int r = 0; r < n; ++r) {
      ASSERT_EQ(table.GetCellLine(r, 0, 0), std::to_string(expected[static_cast<size_t>(r)]))
          << "round " << round << " row " << r;
    }
  }
}

// Up to 600 rows over at most six keys give many ties. Text keys alternate 'A'+k and 'a'+k, which
// compare equal, so the integer key orders them the same way.
TEST(TableSortTest, EqualKeysFollowTheSortSteps) {
  std::mt19937 random(12345);
  for (int round = 0; round < 60; ++round) {
    const int n = 1 + static_cast<int>(random() % 600);
    const int distinct = 1 + static_cast<int>(random() % 6);
    const bool numeric = round % 2 == 0;
    std::vector<int> key(static_cast<size_t>(n));
    Intdbtable table;
    FillTable(table, {"SEQ", numeric ? "K#" : "K"}, {});
    for (int r = 0; r < n; ++r) {
      key[static_cast<size_t>(r)] = static_cast<int>(random() % static_cast<unsigned>(distinct));
      table.AppendRow();
      ASSERT_TRUE(table.InsertCellLine(r, 0, std::to_string(r), -1));
      // Text keys in two letter cases, which compare equal.
      const std::string text =
          numeric ? std::to_string(key[static_cast<size_t>(r)])
                  : std::string(
                        1, static_cast<char>((r % 2 ? 'a' : 'A') + key[static_cast<size_t>(r)]));
      ASSERT_TRUE(table.InsertCellLine(r, 1, text, -1));
    }
    std::vector<int> identity(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) identity[static_cast<size_t>(r)] = r;
    const std::vector<int> expected = ReferenceSort(identity, key);
    table.SortRows("K");
    for (int r = 0; r < n; ++r) {
      ASSERT_EQ(table.GetCellLine(r, 0, 0), std::to_string(expected[static_cast<size_t>(r)]))
          << "round " << round << " row " << r;
    }
  }
}

// 31 rows make hi - lo equal 30, so no partition runs and insertion sort alone must keep rows with
// equal keys in original order.
TEST(TableSortTest, ShortRangesAreStable) {
  Intdbtable table;
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < 31; ++r) rows.push_back({std::to_string(r), std::to_string(r % 3)});
  FillTable(table, {"SEQ", "K#"}, rows);
  table.SortRows("K");
  std::string expected;
  for (int k = 0; k < 3; ++k) {
    for (int r = k; r < 31; r += 3) {
      if (!expected.empty()) expected += ',';
      expected += std::to_string(r);
    }
  }
  EXPECT_EQ(ColumnText(table, 0), expected);
}

// The reference sorts negated keys for descending, so a descending cell sort must equal the
// flipped comparison, not an ascending sort reversed.
TEST(TableSortTest, SortCellLinesUsesTheSameSort) {
  std::mt19937 random(7);
  for (bool ascending : {true, false}) {
    std::vector<int> key;
    Intdbfield cell;
    for (int i = 0; i < 300; ++i) {
      key.push_back(static_cast<int>(random() % 4));
      // Equal letters in two cases: equal for the sort, told apart here.
      cell.AppendLine(std::string(1, static_cast<char>((i % 2 ? 'a' : 'A') + key.back())));
    }
    std::vector<int> sort_key = key;
    if (!ascending) {
      for (int& k : sort_key) k = -k;
    }
    std::vector<int> identity(300);
    for (int i = 0; i < 300; ++i) identity[static_cast<size_t>(i)] = i;
    const std::vector<int> expected = ReferenceSort(identity, sort_key);
    cell.SortLines(false, ascending);
    for (int k = 0; k < 300; ++k) {
      const int i = expected[static_cast<size_t>(k)];
      ASSERT_EQ(cell.Line(k), std::string(1, static_cast<char>((i % 2 ? 'a' : 'A') +
                                                               key[static_cast<size_t>(i)])));
    }
  }
}

}  // namespace

namespace {

// After any mix of operations, a row sort leaves the index exactly as a rebuild from the cells
// would (the sort renumbers the index when it can and rebuilds it otherwise).
TEST(TableSortTest, IndexAfterSortEqualsARebuild) {
  // Values include the empty text, case variants and padded text. The primary lookup is
  // case-sensitive every third round, and row -1 plus rows past the end are also drawn.
  const std::string values[] = {"", "a", "A", "b", " c ", "d", "e"};
  std::mt19937 random(4242);
  for (int round = 0; round < 300; ++round) {
    Intdbtable table;
    FillTable(table, {"ID", "V"}, {});
    ASSERT_TRUE(table.SetPrimaryColumn("ID", round % 3 == 0));
    table.InsertRows(6, -1);
    for (int step = 0; step < 12; ++step) {
      // r runs from -1 to 5. Calls that fail on such rows have their results deliberately ignored.
      const int r = static_cast<int>(random() % 7) - 1;
      const std::string& v = values[random() % 7];
      switch (random() % 12) {
        case 0:
          (void)table.InsertCellLine(r, 0, v, -1);
          break;
        case 1:
          (void)table.SetCellLine(r, 0, v, static_cast<int>(random() % 2));
          break;
        case 2:
          table.ClearCell(r, 0);
          break;
        case 3:
          table.ClearRow(r);
          break;
        case 4:
          table.RemoveCellLine(r, 0, 0);
          break;
        case 5:
          table.SwapRows(r, static_cast<int>(random() % 6));
          break;
        case 6:
          (void)table.SetCellByName(r, "id", v, random() % 2 == 0);
          break;
        case 7: {
          Intdbtable source;
          FillTable(source, {"K", "W"}, {{random() % 2 ? v : "~", "s"}});
          (void)source.InsertCellLine(0, 1, "t", -1);
          (void)table.AddTable(&source, 1 + static_cast<int>(random() % 2));
          break;
        }
        case 8:
          table.InsertRows(1, static_cast<int>(random() % 4));
          break;
        case 9:
          table.RemoveRow(r);
          break;
        case 10:
          // mutableCell gives null for a missing cell, hence the check before the write.
          if (Intdbfield* c = table.mutableCell(r, 0)) c->AppendLine(v);  // behind the index's back
          break;
        case 11:
          (void)table.InsertCellLine(r, 1, v, -1);
          break;
      }
    }
    // Rounds alternate a sort on the non-primary column with a descending sort on the primary
    // column itself.
    table.SortRows(round % 2 ? "V" : "-ID");
    std::vector<int> found;
    for (const std::string& v : values) found.push_back(table.FindRowByPrimary(v));
    const size_t size = table.IndexSize();
    // The lookups taken after the sort are compared with those after a rebuild, together with the
    // index size.
    table.RebuildIndex();
    for (size_t k = 0; k < found.size(); ++k) {
      ASSERT_EQ(found[k], table.FindRowByPrimary(values[k])) << "round " << round << " " << k;
    }
    ASSERT_EQ(size, table.IndexSize()) << "round " << round;
  }
}

}  // namespace

// Rows removed one at a time (by position or by a query naming one key), among reads, cell
// writes and sorts, leave lookups by primary value and rows by number exactly where the rows
// are, across the points where the index and the row list catch up with the removals.
TEST(TableSortTest, RemovingRowsOneByOneKeepsLookupsRight) {
  // 3000 rows whose IDs are k plus the row number, except every 97th row from row 5 on, which has
  // none. V is a numeric scramble used by the later sort, and ids mirrors the table row for row.
  Intdbtable table;
  FillTable(table, {"ID", "V#"}, {});
  std::vector<std::string> ids;  // the primary value of each row, "~" for none
  for (int i = 0; i < 3000; ++i) {
    table.AppendRow();
    const std::string id = i % 97 == 5 ? "~" : "k" + std::to_string(i);
    if (id != "~") {
      ASSERT_TRUE(table.InsertCellLine(i, 0, id, -1));
    }
    ASSERT_TRUE(table.InsertCellLine(i, 1, std::to_string((i * 7919) % 3000), -1));
    ids.push_back(id);
  }
  ASSERT_TRUE(table.SetPrimaryColumn("ID", false));
  std::mt19937 random(18);
  std::vector<std::string> gone;
  for (int step = 0; table.NumRows() > 10; ++step) {
    const int r = static_cast<int>(random() % static_cast<unsigned>(table.NumRows()));
    // Every fifth step removes through an exact ID query, but only when the chosen row has an ID.
    // Otherwise RemoveRow is used.
    if (step % 5 == 4 && ids[static_cast<size_t>(r)] != "~") {
      ASSERT_EQ(table.RemoveRowsByQuery("ID=" + ids[static_cast<size_t>(r)]), 0);
    } else {
      (void)std::as_const(table).cell(r, 0);  // a read between removals
      table.RemoveRow(r);
    }
    // Each step removes exactly one row, so erasing the same position keeps ids aligned.
    if (ids[static_cast<size_t>(r)] != "~") gone.push_back(ids[static_cast<size_t>(r)]);
    ids.erase(ids.begin() + r);
    // The sort reorders every row, so ids is re-read from the table.
    if (step % 1500 == 1499) {
      table.SortRows("-V");
      ids.clear();
      for (int k = 0; k < table.NumRows(); ++k) ids.push_back(CellText(table, k, 0));
    }
    // An ID is written during the run, at steps 350, 1050, 1750 and so on; later lookups use the
    // new ID.
    if (step % 700 == 350) {  // a primary write among pending removals
      ids[0] = "n" + std::to_string(step);
      ASSERT_TRUE(table.SetCellLine(0, 0, ids[0], 0));
    }
    for (int probe = 0; probe < 3; ++probe) {
      const auto k = static_cast<size_t>(random() % ids.size());
      if (ids[k] != "~") {
        // Both directions are probed: ID to row number, and row number to cell text.
        ASSERT_EQ(table.FindRowByPrimary(ids[k]), static_cast<int>(k)) << step;
        ASSERT_EQ(CellText(table, static_cast<int>(k), 0), ids[k]) << step;  // rows by number
      }
    }
    // The most recently removed ID must already be unknown; "none" stands in before any ID has
    // gone.
    ASSERT_EQ(table.FindRowByPrimary(gone.empty() ? "none" : gone.back()), -1) << step;
  }
  for (size_t k = 0; k < ids.size(); ++k) {
    if (ids[k] != "~") {
      EXPECT_EQ(table.FindRowByPrimary(ids[k]), static_cast<int>(k));
    }
  }
  const size_t size = table.IndexSize();
  // A final rebuild must neither change the index size nor bring back any removed ID.
  ASSERT_TRUE(table.RebuildIndex());
  EXPECT_EQ(size, table.IndexSize());
  for (const std::string& id : gone) EXPECT_EQ(table.FindRowByPrimary(id), -1);
}
