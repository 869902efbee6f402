// Bad input to the query operations: malformed and huge queries, connector markers inside
// values, and the guarantee that a failing search leaves the table as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "table/intdb_table.h"
#include "table_test_util.h"

namespace {

class BadQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillTable(table_, {"ID", "A", "A=1#"}, {{"k1", "1", "2"}, {"k2", "x@@ORy", "3"}});
    ASSERT_TRUE(table_.SetPrimaryColumn("ID", false));
  }
  Intdbtable table_;
};

TEST_F(BadQueryTest, MalformedQueriesFailAndChangeNothing) {
  const char* queries[] = {"",
                           " ",
                           "A",
                           "NOPE=1",
                           "=1",
                           "A=1 AND B",
                           "A=1 OR B",
                           "@@AN",
                           "A=1 AND NOPE=2",
                           "!=",
                           "A=2@@ORNOPE=1"};
  for (const char* query : queries) {
    std::unique_ptr<Intdbtable> result = std::make_unique<Intdbtable>();
    EXPECT_EQ(table_.Search(query, &result, "A", true, -1, "A", true), kTableBadQuery) << query;
    EXPECT_EQ(result, nullptr) << query;
    EXPECT_EQ(table_.RemoveRowsByQuery(query), kTableBadQuery) << query;
    EXPECT_EQ(table_.ModifyColumn(query, 1, "changed"), kTableBadQuery) << query;
    EXPECT_EQ(ColumnText(table_, 0), "k1,k2") << query;
    EXPECT_EQ(ColumnText(table_, 1), "1,x@@ORy") << query;
    EXPECT_EQ(table_.FindRowByPrimary("k2"), 1);
  }
}

TEST_F(BadQueryTest, OperatorOrderAndMarkersInValues) {
  std::unique_ptr<Intdbtable> result;
  // "<=" is found before "=": the column is "A=1".
  ASSERT_EQ(table_.Search("A=1<=2", &result, "", false, -1, "", false), 0);
  EXPECT_EQ(ColumnText(*result, 0), "k1");
  // A value holding a marker is cut there: "x" OR a condition "Y" without operator.
  EXPECT_EQ(table_.Search("A=x@@ORy", &result, "", false, -1, "", false), kTableBadQuery);
  // Connector words inside a value become markers too.
  EXPECT_EQ(table_.Search("A=x or y", &result, "", false, -1, "", false), kTableBadQuery);
  // A marker too close to the end stays in the value; one followed by text splits it.
  ASSERT_EQ(table_.Search("A=*@@OR", &result, "", false, -1, "", false), 0);
  EXPECT_EQ(result->NumRows(), 0);
  EXPECT_EQ(table_.Search("A=*@@OR*", &result, "", false, -1, "", false), kTableBadQuery);
  // An unknown column met only after the first row: ModifyColumn keeps what it changed.
  EXPECT_EQ(table_.ModifyColumn("A=1 OR NOPE=1", 2, "7"), kTableBadQuery);
  EXPECT_EQ(ColumnText(table_, 2), "7,3");
}

TEST_F(BadQueryTest, HugeValuesAndQueries) {
  const std::string huge(1 << 20, 'v');
  ASSERT_TRUE(table_.SetCellLine(0, 1, huge, 0));
  ASSERT_TRUE(table_.InsertCellLine(0, 0, "ignored", -1) == false);
  std::unique_ptr<Intdbtable> result;
  ASSERT_EQ(table_.Search("A=" + huge, &result, "", false, -1, "", false), 0);
  EXPECT_EQ(ColumnText(*result, 0), "k1");
  ASSERT_EQ(table_.Search("A=*" + huge.substr(1) + "*", &result, "", false, -1, "", false), 0);
  EXPECT_EQ(result->NumRows(), 1);
  std::string many_conditions = "A=1";
  for (int i = 0; i < 20000; ++i) many_conditions += " OR A=" + std::to_string(i);
  ASSERT_EQ(table_.Search(many_conditions, &result, "", false, -1, "", false), 0);
  EXPECT_EQ(result->NumRows(), 0);  // row 0 holds the huge value now, row 1 "x@@ORy"
  std::string numeric = "A=" + std::string(5000, '9');
  EXPECT_EQ(table_.Search(numeric, &result, "", false, -1, "", false), 0);
  EXPECT_EQ(table_.PrimaryKey(huge).size(), 32u);
}

TEST_F(BadQueryTest, ZeroBytesInQueriesAndValues) {
  const std::string with_zero("A=1\0 OR A=2", 11);
  std::unique_ptr<Intdbtable> result;
  // The query text ends at its zero byte.
  ASSERT_EQ(table_.Search(with_zero, &result, "", false, -1, "", false), 0);
  EXPECT_EQ(ColumnText(*result, 0), "k1");
  ASSERT_TRUE(table_.SetCellLine(1, 2, std::string("a\0b", 3), 0));
  EXPECT_EQ(table_.GetCellLine(1, 2, 0), std::string("a\0b", 3));
}

}  // namespace
