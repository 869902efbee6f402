// TABLE_ commands and the table branches of CREATE and COPY, through TzRequest::Command: results,
// row and column addressing with their defaults, errors with their info texts, result objects,
// and that failed or odd commands leave the tables as they should.
#include "objects/table_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.h"
#include "core/dispatcher.h"
#include "object_test_util.h"
#include "objects/local_object.h"

namespace {

using objtest::Err;
using objtest::ObjectRequest;
using objtest::Ok;
using objtest::Step;

// Without parameters the text is only the command field, as used for GET_NUM.
std::string Cmd(const std::string& command, const std::string& params = "") {
  std::string text = "TZ_CMD=|LOCAL:OBJECT:" + command + "|";
  if (!params.empty()) text += " " + params;
  return text;
}

// The table "people": ID (primary), NAME, CITY, AGE (numeric), four rows.
std::vector<Step> People(const std::string& name = "people") {
  // The COLUMNS pieces are name:description:numeric, so AGE gets the description "Age" and is
  // numeric; the key is set before any row exists.
  std::vector<Step> steps = {
      Ok(Cmd("CREATE", "NAME=|" + name + "| TYPE=|TABLE| COLUMNS=|ID:Key;NAME;CITY;AGE:Age:y|")),
      Ok(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|" + name + "| COLNAME=|ID|")),
  };
  // The ages 34, 9, 100 and 20 order differently as text and as numbers, and "Paris" and "paris"
  // differ only in case; the sort, search, selection and key tests rely on both.
  const char* rows[][4] = {{"p1", "Ann Lee", "Paris", "34"},
                           {"p2", "Bob", "London", "9"},
                           {"p3", "carl", "paris", "100"},
                           {"p4", "Dina", "Rome", "20"}};
  for (const auto& row : rows) {
    // INSERT_ROWS without ROW appends, and SET_CELL without ROW addresses the last row, so each
    // row's four cells land in the row just added.
    steps.push_back(Ok(Cmd("TABLE_INSERT_ROWS", "NAME=|" + name + "|")));
    const char* columns[] = {"ID", "NAME", "CITY", "AGE"};
    for (int c = 0; c < 4; ++c) {
      steps.push_back(Ok(Cmd("TABLE_SET_CELL", "NAME=|" + name + "| COLNAME=|" + columns[c] +
                                                   "| DATA=|" + row[c] + "|")));
    }
  }
  // Two setup steps plus five per row: 22 steps.
  return steps;
}

// Checks that the object exists and is a table before casting; gives access to state that the
// commands do not report, such as the table's internal name.
const Intdbtable& TableOf(ObjectRequest& r, const std::string& name) {
  TzObj* object = r.request().container.FindObject(name);
  EXPECT_NE(object, nullptr) << name;
  EXPECT_EQ(object->type(), obj_type::kTable) << name;
  return static_cast<TzObjTable*>(object)->table();
}

// Every registered TABLE_ command, read from the dispatcher's table, so a new command joins the
// sweeps below by being registered.
std::vector<std::string> AllTableCommands() {
  // Takes class OBJECT entries whose command starts with "TABLE_", in the registry's order.
  std::vector<std::string> names;
  for (const TzLocalCommand& entry : LocalCommandTable()) {
    if (entry.className == "OBJECT" && entry.command.starts_with("TABLE_")) {
      names.emplace_back(entry.command);
    }
  }
  return names;
}

TEST(TableCommandsTest, CreateColumnsCopyAndDescription) {
  ObjectRequest r;
  // The COLUMNS text gives 5 columns: blanks inside a name are dropped ("first name" becomes
  // "firstname"), blanks in a description collapse, the empty piece and the nameless ":x" are
  // skipped, and "y" or "Y" marks a numeric column while " n " does not. Out-of-range columns read
  // as "NO" or empty, not as errors.
  r.Check({
      Ok(Cmd("CREATE",
             "NAME=|T 1| TYPE=|table| COLUMNS=| first name : Given  name ;;:x; "
             "amount:Sum:y ;qty::Y;flag:: n ;ID|")),
      Ok(Cmd("GET_TYPE", "NAME=|t1|"), "TABLE"),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|t1|"), "5"),
      Ok(Cmd("TABLE_GET_COLUMN_NAME", "NAME=|t1| COL=|1|"), "firstname"),
      Ok(Cmd("TABLE_GET_COLUMN_DESCRIPTION", "NAME=|t1| COL=|1|"), "Given name"),
      Ok(Cmd("TABLE_IS_COLUMN_NUMERIC", "NAME=|t1| COLNAME=|AMOUNT|"), "YES"),
      Ok(Cmd("TABLE_GET_COLUMN_DESCRIPTION", "NAME=|t1| COLNAME=|amount|"), "Sum"),
      Ok(Cmd("TABLE_IS_COLUMN_NUMERIC", "NAME=|t1| COL=|3|"), "YES"),
      Ok(Cmd("TABLE_IS_COLUMN_NUMERIC", "NAME=|t1| COL=|4|"), "NO"),
      Ok(Cmd("TABLE_IS_COLUMN_NUMERIC", "NAME=|t1| COL=|9|"), "NO"),
      Ok(Cmd("TABLE_GET_COLUMN_NAME", "NAME=|t1| COL=|9|"), ""),
      Ok(Cmd("TABLE_GET_COLUMN_DESCRIPTION", "NAME=|t1| COLNAME=|nope|"), ""),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t1|"), "0"),
      // A table without COLUMNS has none.
      Ok(Cmd("CREATE", "NAME=|empty| TYPE=|TABLE|")),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|empty|"), "0"),
      // The description is kept raw.
      Ok(Cmd("TABLE_SET_DESCRIPTION", "NAME=|t1| DESCRIPTION=|  two  blanks |")),
      Ok(Cmd("TABLE_GET_DESCRIPTION", "NAME=|T1|"), "  two  blanks "),
  });
  // CREATE without SNAME leaves the table's internal name at the default; only COPY and result
  // tables take their object's name.
  EXPECT_EQ(TableOf(r, "empty").name(), "TZ_OBJ_DEFAULT_NAME");

  r.Check(People());
  // The copy keeps the primary key, found with " P3 " trimmed and case folded. Copying onto the
  // source itself gives 111, and a missing target gives 110; both errors carry the target's name.
  r.Check({
      Ok(Cmd("CREATE", "NAME=|copy| TYPE=|TABLE|")),
      Ok("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|people| NAME=|copy|"),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|copy|"), "4"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|copy| PRIMARY=| P3 |"), "3"),
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|people| NAME=|people|", 111, "people"),
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|people| NAME=|t|", 110, "t"),
  });
  // The copy takes its own object's name; clearing keeps the name too.
  EXPECT_EQ(TableOf(r, "copy").name(), "copy");
  // TABLE_CLEAR drops the columns and the key, so the lookup finds no row and yields "0";
  // TABLE_CLEAR_DATA drops only the rows, keeping the columns and the primary column.
  r.Check({
      Ok(Cmd("TABLE_CLEAR", "NAME=|copy|")),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|copy|"), "0"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|copy| PRIMARY=|p3|"), "0"),
      Ok(Cmd("TABLE_CLEAR_DATA", "NAME=|people|")),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|people|"), "0"),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|people|"), "4"),
  });
  EXPECT_EQ(TableOf(r, "copy").name(), "copy");
  EXPECT_EQ(TableOf(r, "people").primaryColumn(), "ID");
}

// Every TABLE_ command looks its table up first: a missing or empty NAME gives OBJECT 110, an
// object of another type OBJECT 102, with the name as info; nothing else is touched.
TEST(TableCommandsTest, EveryCommandLooksUpItsTableFirst) {
  // The string object gives each command an existing name of the wrong type.
  ObjectRequest r;
  r.Check({Ok(Cmd("CREATE", "NAME=|s| TYPE=|STRING| VALUE=|keep|"))});
  r.Check(People());
  const std::vector<std::string> commands = AllTableCommands();
  ASSERT_FALSE(commands.empty());
  // The loop covers every TABLE_ command in the registry.
  for (const std::string& command : commands) {
    // SNAME and SOURCE name a valid table, so that only NAME can be the problem; ADD_TABLE
    // looks up SNAME first, which is valid here too.
    const std::string extra = " SNAME=|people| SOURCE=|people| RESULT=|r| COL=|1| ROW=|1|";
    // Three errors per command: the blank-trimmed " nothing " as info, no NAME with empty info,
    // and a non-table object with 102.
    r.Check({
        Err(Cmd(command, "NAME=| nothing |" + extra), 110, "nothing"),
        Err(Cmd(command, extra.substr(1)), 110, ""),
        Err(Cmd(command, "NAME=|s|" + extra), 102, "s"),
    });
  }
  // Still two objects: no failed command created its RESULT "r" or removed anything, and the
  // string kept its value. An unregistered command fails in class REQUEST with "OBJECT:" and the
  // command as info.
  r.Check({
      Ok(Cmd("GET_NUM"), "2"),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|s|", "keep"),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|people|"), "4"),
      Err(Cmd("TABLE_FROBNICATE", "NAME=|people|"), 110, "OBJECT:TABLE_FROBNICATE", "REQUEST"),
  });
}

TEST(TableCommandsTest, RowAddress) {
  ObjectRequest r;
  r.Check(People("t"));
  // Every step reads the NAME column of the row that its parameters address.
  const std::string get = Cmd("TABLE_GET_CELL", "NAME=|t| COLNAME=|name|");
  r.Check({
      // ROW missing, empty, 0 or not a number: the last row.
      Ok(get, "Dina"),
      Ok(get + " ROW=||", "Dina"),
      Ok(get + " ROW=| 0 |", "Dina"),
      Ok(get + " ROW=|x|", "Dina"),
      Ok(get + " ROW=|2|", "Bob"),
      Ok(get + " ROW=| 1st |", "Ann Lee"),
      // PRIMARY when ROW is 0; normalised and case-insensitive like the key.
      Ok(get + " PRIMARY=|  P3 |", "carl"),
      Ok(get + " ROW=|0| PRIMARY=|p2|", "Bob"),
      Ok(get + " ROW=|1| PRIMARY=|p2|", "Ann Lee"),
      Err(get + " PRIMARY=|zz 9|", 142, "t:zz 9"),
      Err(get + " PRIMARY=||", 142, "t:"),
      // Rows that do not exist read as empty.
      Ok(get + " ROW=|5|", ""),
      Ok(get + " ROW=|-1|", ""),
      Ok(get + " ROW=|99999999999999999999|", ""),
      Ok(get + " ROW=|-99999999999999999999|", ""),
      Ok(Cmd("TABLE_GET_CELL", "NAME=|t| COL=|-2147483648| ROW=|-2147483648|"), ""),
  });
}

TEST(TableCommandsTest, ColumnAddressIsRequired) {
  ObjectRequest r;
  r.Check(People("t"));
  // The ten commands that address one cell, checked with every other parameter present.
  const std::vector<std::string> cell_commands = {
      "TABLE_CLEAR_CELL",     "TABLE_SORT_CELL",        "TABLE_GET_CELL_NUM_LINES",
      "TABLE_GET_CELL_LINE",  "TABLE_SET_CELL_LINE",    "TABLE_GET_CELL",
      "TABLE_SET_CELL",       "TABLE_INSERT_CELL_LINE", "TABLE_REMOVE_CELL_LINE",
      "TABLE_SWAP_CELL_LINES"};
  const std::vector<std::string> column_commands = {
      "TABLE_GET_COLUMN",   "TABLE_GET_COLUMN_DESCRIPTION", "TABLE_IS_COLUMN_NUMERIC",
      "TABLE_CLEAR_COLUMN", "TABLE_REMOVE_COLUMN",          "TABLE_MODIFY_COLUMN"};
  for (const std::string& command : cell_commands) {
    // Blank COL and COLNAME count as missing; the REQUEST error lists both names as "COL;COLNAME".
    r.Check({
        Err(Cmd(command, "NAME=|t| ROW=|1| COL=| | COLNAME=|  | DATA=|x| LINE=|x|"), 102,
            "OBJECT:" + command + ":COL;COLNAME", "REQUEST"),
        // The row address is checked before the column address.
        Err(Cmd(command, "NAME=|t| PRIMARY=|none|"), 142, "t:none"),
    });
  }
  // The six whole-column commands need a column as well.
  for (const std::string& command : column_commands) {
    r.Check({Err(Cmd(command, "NAME=|t| COL=|| VALUE=|x|"), 102,
                 "OBJECT:" + command + ":COL;COLNAME", "REQUEST")});
  }
  // Nothing changed.
  const Intdbtable& t = TableOf(r, "t");
  // None of the refused commands changed the table; the cell indices here are zero-based, so (0,
  // 1) is row 1's NAME.
  EXPECT_EQ(t.NumColumns(), 4);
  EXPECT_EQ(t.GetCellLine(0, 1, 0), "Ann Lee");
  // COLNAME wins over COL; an unknown COLNAME names no column (reads empty, changes nothing).
  r.Check({
      Ok(Cmd("TABLE_GET_CELL", "NAME=|t| ROW=|1| COL=|1| COLNAME=| City |"), "Paris"),
      Ok(Cmd("TABLE_GET_CELL", "NAME=|t| ROW=|1| COL=|1| COLNAME=|town|"), ""),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|t| ROW=|1| COLNAME=|town| DATA=|x|")),
      Ok(Cmd("TABLE_REMOVE_COLUMN", "NAME=|t| COLNAME=|town|")),
      Ok(Cmd("TABLE_REMOVE_COLUMN", "NAME=|t| COL=|0|")),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|t|"), "4"),
  });
}

TEST(TableCommandsTest, CellsAndLines) {
  ObjectRequest r;
  r.Check(People("t"));
  // Row 2's CITY cell, first "London"; each step below depends on the lines left by the steps
  // before it.
  const std::string cell = "NAME=|t| ROW=|2| COLNAME=|city|";
  r.Check({
      Ok(Cmd("TABLE_SET_CELL", cell + " DATA=|a;;b;|")),
      Ok(Cmd("TABLE_GET_CELL_NUM_LINES", cell), "2"),
      Ok(Cmd("TABLE_GET_CELL", cell), "a;b"),
      Ok(Cmd("TABLE_SET_CELL", cell + " DATA=|x--y-- z| LINESEP=|--|")),
      Ok(Cmd("TABLE_GET_CELL", cell + " LINESEP=|+|"), "x+y+ z"),
      Ok(Cmd("TABLE_INSERT_CELL_LINE", cell + " LINE=|last|")),
      Ok(Cmd("TABLE_INSERT_CELL_LINE", cell + " LINE=|first| LINE_INDEX=|1|")),
      Ok(Cmd("TABLE_INSERT_CELL_LINE", cell + " LINE=|end| LINE_INDEX=|99|")),
      Ok(Cmd("TABLE_GET_CELL", cell), "first;x;y; z;last;end"),
      Ok(Cmd("TABLE_GET_CELL_LINE", cell), "first"),
      Ok(Cmd("TABLE_GET_CELL_LINE", cell + " LINE_INDEX=|3|"), "y"),
      Ok(Cmd("TABLE_GET_CELL_LINE", cell + " LINE_INDEX=|9|"), ""),
      Ok(Cmd("TABLE_GET_CELL_LINE", cell + " LINE_INDEX=|9| DEFAULT=| none |"), " none "),
      Ok(Cmd("TABLE_GET_CELL_LINE", cell + " LINE_INDEX=|0| DEFAULT=|d|"), "d"),
      Ok(Cmd("TABLE_SET_CELL_LINE", cell + " LINE=|X| LINE_INDEX=|2|")),
      Ok(Cmd("TABLE_SET_CELL_LINE", cell + " LINE=|appended| LINE_INDEX=|50|")),
      Ok(Cmd("TABLE_REMOVE_CELL_LINE", cell)),
      Ok(Cmd("TABLE_REMOVE_CELL_LINE", cell + " LINE_INDEX=|40|")),
      Ok(Cmd("TABLE_GET_CELL", cell), "X;y; z;last;end;appended"),
      Ok(Cmd("TABLE_SWAP_CELL_LINES", cell + " LINE_INDEX1=|1| LINE_INDEX2=|6|")),
      Ok(Cmd("TABLE_SWAP_CELL_LINES", cell + " LINE_INDEX1=|1| LINE_INDEX2=|60|")),
      Ok(Cmd("TABLE_GET_CELL", cell), "appended;y; z;last;end;X"),
      Err(Cmd("TABLE_SWAP_CELL_LINES", cell + " LINE_INDEX2=|2|"), 102,
          "OBJECT:TABLE_SWAP_CELL_LINES:LINE_INDEX1", "REQUEST"),
      Err(Cmd("TABLE_SWAP_CELL_LINES", cell + " LINE_INDEX1=|1| LINE_INDEX2=| |"), 102,
          "OBJECT:TABLE_SWAP_CELL_LINES:LINE_INDEX2", "REQUEST"),
      Ok(Cmd("TABLE_SORT_CELL", cell)),
      Ok(Cmd("TABLE_GET_CELL", cell), " z;appended;end;last;X;y"),
      Ok(Cmd("TABLE_SORT_CELL", cell + " ASCENDING=| no |")),
      Ok(Cmd("TABLE_GET_CELL", cell), "y;X;last;end;appended; z"),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|t| ROW=|2| COLNAME=|age| DATA=|10;9;100|")),
      Ok(Cmd("TABLE_SORT_CELL", "NAME=|t| ROW=|2| COLNAME=|age|")),
      Ok(Cmd("TABLE_GET_CELL", "NAME=|t| ROW=|2| COLNAME=|age|"), "9;10;100"),
      Ok(Cmd("TABLE_CLEAR_CELL", cell)),
      Ok(Cmd("TABLE_GET_CELL_NUM_LINES", cell), "0"),
      Ok(Cmd("TABLE_SET_CELL", cell + " DATA=||")),
      Ok(Cmd("TABLE_GET_CELL_NUM_LINES", cell), "0"),
      // A cell that does not exist: empty for GET_CELL, 121 for the line count, 123 for an
      // insertion; the other line commands do nothing.
      Ok(Cmd("TABLE_GET_CELL", "NAME=|t| ROW=|9| COL=|1|"), ""),
      Err(Cmd("TABLE_GET_CELL_NUM_LINES", "NAME=|t| ROW=| 9 | COL=|1|"), 121, "t - row:9 - col:1"),
      Err(Cmd("TABLE_GET_CELL_NUM_LINES", "NAME=|T| COLNAME=|nope|"), 121, "T - row: - col:"),
      Err(Cmd("TABLE_INSERT_CELL_LINE", "NAME=|t| ROW=|9| COL=|1| LINE=|x| LINE_INDEX=|2|"), 123,
          "t - row:9 - col:1 - line:2"),
      Err(Cmd("TABLE_SET_CELL_LINE", "NAME=|t| ROW=|9| COL=|1| LINE=|x|"), 122,
          "t - row:9 - col:1 - line:"),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|t| ROW=|9| COL=|1| DATA=|x|")),
      Ok(Cmd("TABLE_CLEAR_CELL", "NAME=|t| ROW=|9| COL=|1|")),
      Ok(Cmd("TABLE_SORT_CELL", "NAME=|t| ROW=|9| COL=|1|")),
      Ok(Cmd("TABLE_REMOVE_CELL_LINE", "NAME=|t| ROW=|9| COL=|1|")),
      Ok(Cmd("TABLE_SWAP_CELL_LINES", "NAME=|t| ROW=|9| COL=|1| LINE_INDEX1=|1| LINE_INDEX2=|2|")),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t|"), "4"),
  });
  // The line count of a missing cell is written before the failure.
  std::string text;
  // The command fails yet still writes "-1" to the output.
  EXPECT_FALSE(r.Run(Cmd("TABLE_GET_CELL_NUM_LINES", "NAME=|t| ROW=|9| COL=|1|"), &text));
  EXPECT_EQ(text, "-1");
}

TEST(TableCommandsTest, PrimaryColumnCells) {
  ObjectRequest r;
  r.Check(People("t"));
  // Row 2's ID cell, first "p2".
  const std::string id2 = "NAME=|t| ROW=|2| COLNAME=|ID|";
  r.Check({
      // Only the first piece counts on the primary column.
      Ok(Cmd("TABLE_SET_CELL", id2 + " DATA=|q2;more;lines|")),
      Ok(Cmd("TABLE_GET_CELL", id2), "q2"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|Q2|"), "2"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|p2|"), "0"),
      // Setting the row's own value again is fine.
      Ok(Cmd("TABLE_SET_CELL", id2 + " DATA=| Q2 |")),
      // Another row's value is refused and the cell keeps its value.
      Err(Cmd("TABLE_SET_CELL", id2 + " DATA=|p3|"), 122, "t - row:2 - col:"),
      Ok(Cmd("TABLE_GET_CELL", id2), " Q2 "),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|q2|"), "2"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|p3|"), "3"),
      // An empty first piece empties the cell.
      Ok(Cmd("TABLE_SET_CELL", id2 + " DATA=|;x|")),
      Ok(Cmd("TABLE_GET_CELL_NUM_LINES", id2), "0"),
      Ok(Cmd("TABLE_SET_CELL", id2 + " DATA=|p2|")),
      // Lines of the primary column: at most one, unique.
      Err(Cmd("TABLE_INSERT_CELL_LINE", id2 + " LINE=|p9|"), 123, "t - row:2 - col: - line:"),
      Err(Cmd("TABLE_SET_CELL_LINE", id2 + " LINE=|p1|"), 122, "t - row:2 - col: - line:"),
      Err(Cmd("TABLE_SET_CELL_LINE", id2 + " LINE=|p9| LINE_INDEX=|2|"), 122,
          "t - row:2 - col: - line:2"),
      Ok(Cmd("TABLE_SET_CELL_LINE", id2 + " LINE=|p9|")),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|P9|"), "2"),
      Err(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|  |"), 102,
          "OBJECT:TABLE_GET_ROW_INDEX:PRIMARY", "REQUEST"),
  });
  // The failed line commands left the key cell with its one line.
  EXPECT_EQ(TableOf(r, "t").GetCellLine(1, 0, 0), "p9");
  // Zero-based indices: row 1, column 0 is row 2's ID.
  EXPECT_EQ(TableOf(r, "t").NumLines(1, 0), 1);
}

TEST(TableCommandsTest, Search) {
  ObjectRequest r;
  r.Check(People("t"));
  r.Check({
      Ok(Cmd("CREATE", "NAME=|res| TYPE=|STRING| VALUE=|old|")),
      Ok(Cmd("TABLE_SEARCH", "NAME=|t| RESULT=|res| QUERY=| city = PARIS |"), "2"),
      Ok(Cmd("GET_TYPE", "NAME=|res|"), "TABLE"),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|res| COLNAME=|name|"), "Ann Lee;carl"),
      // The result keeps the primary key.
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|res| PRIMARY=|p3|"), "2"),
      Ok(Cmd("TABLE_SEARCH", "NAME=|t| RESULT=|res|"), "4"),
      Ok(Cmd("TABLE_SEARCH", "NAME=|t| RESULT=|res| QUERY=|AGE>15| SORT=|-age|"), "3"),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|res| COLNAME=|age|"), "100;34;20"),
      Ok(Cmd("TABLE_SEARCH", "NAME=|t| RESULT=|res| QUERY=|AGE>15| MAXDOCS=|2|"), "2"),
      Ok(Cmd("TABLE_SEARCH", "NAME=|t| RESULT=|res| QUERY=|AGE>15| MAXDOCS=|0|"), "0"),
      Ok(Cmd("TABLE_SEARCH", "NAME=|t| RESULT=|res| MAXDOCS=| |"), "4"),
      Ok(Cmd("TABLE_SEARCH",
             "NAME=|t| RESULT=|res| QUERY=|name=*n* OR age<10| "
             "WITH_ROW_INDEX=| y e s | COLUMNS=|who : name|"),
         "3"),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|res|"), "2"),
      Ok(Cmd("TABLE_GET_COLUMN_NAME", "NAME=|res| COL=|1|"), "TZ_SRC_ROW_INDEX"),
      Ok(Cmd("TABLE_GET_COLUMN_NAME", "NAME=|res| COL=|2|"), "who"),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|res| COL=|1|"), "1;2;4"),
      // An unknown column on a table with rows: "-1", OBJECT 116, and an empty RESULT table.
      Err(Cmd("TABLE_SEARCH", "NAME=|t| RESULT=|res| QUERY=| nope=1 |"), 116, "t - nope=1"),
      Ok(Cmd("GET_TYPE", "NAME=|res|"), "TABLE"),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|res|"), "0"),
      Err(Cmd("TABLE_SEARCH", "NAME=|t| RESULT=|res| QUERY=|no operator|"), 116, "t - no operator"),
      Err(Cmd("TABLE_SEARCH", "NAME=|t| QUERY=|*|"), 102, "OBJECT:TABLE_SEARCH:RESULT", "REQUEST"),
      Err(Cmd("TABLE_SEARCH", "NAME=|t| RESULT=| ./ |"), 103, "./"),
      // On a table without rows the unknown column is not noticed.
      Ok(Cmd("CREATE", "NAME=|none| TYPE=|TABLE| COLUMNS=|A|")),
      Ok(Cmd("TABLE_SEARCH", "NAME=|none| RESULT=|res| QUERY=|nope=1|"), "0"),
  });
  std::string text;
  // A failed search writes "-1" to the output, as GET_CELL_NUM_LINES does.
  EXPECT_FALSE(r.Run(Cmd("TABLE_SEARCH", "NAME=|t| RESULT=|res| QUERY=|x=1|"), &text));
  EXPECT_EQ(text, "-1");
  EXPECT_EQ(TableOf(r, "res").name(), "res");

  // RESULT naming the source: a successful search replaces it, a failed one leaves it.
  r.Check({
      Err(Cmd("TABLE_SEARCH", "NAME=|t| RESULT=|T| QUERY=|x=1|"), 116, "t - x=1"),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t|"), "4"),
      Ok(Cmd("TABLE_SEARCH", "NAME=|t| RESULT=|T| QUERY=|city=paris| SORT=|name|"), "2"),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|name|"), "Ann Lee;carl"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|p3|"), "2"),
  });
  EXPECT_EQ(TableOf(r, "t").name(), "t");
}

TEST(TableCommandsTest, SortAndRows) {
  ObjectRequest r;
  r.Check(People("t"));
  const std::string names = Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|name|");
  // " -age " is trimmed and sorts descending by number; the key lookup follows the rows to their
  // new positions.
  r.Check({
      Ok(Cmd("TABLE_SORT", "NAME=|t| SORT=| -age |")),
      Ok(names, "carl;Ann Lee;Dina;Bob"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|p2|"), "4"),
      Ok(Cmd("TABLE_SORT", "NAME=|t| SORT=|name|")),
      Ok(names, "Ann Lee;Bob;carl;Dina"),
      Ok(Cmd("TABLE_SORT", "NAME=|t| SORT=|unknown|")),
      Ok(Cmd("TABLE_SORT", "NAME=|t|")),
      Ok(names, "Ann Lee;Bob;carl;Dina"),
      // Swapping rows keeps the index.
      Ok(Cmd("TABLE_SWAP_ROWS", "NAME=|t| ROW1=|1| ROW2=| 4 |")),
      Ok(names, "Dina;Bob;carl;Ann Lee"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|p1|"), "4"),
      Ok(Cmd("TABLE_SWAP_ROWS", "NAME=|t| ROW1=|1| ROW2=|7|")),
      Err(Cmd("TABLE_SWAP_ROWS", "NAME=|t| ROW2=|7|"), 102, "OBJECT:TABLE_SWAP_ROWS:ROW1",
          "REQUEST"),
      Err(Cmd("TABLE_SWAP_ROWS", "NAME=|t| ROW1=|1| ROW2=||"), 102, "OBJECT:TABLE_SWAP_ROWS:ROW2",
          "REQUEST"),
      // Inserting rows: before a row, by primary value, appended, several.
      Ok(Cmd("TABLE_INSERT_ROWS", "NAME=|t| ROW=|2| NUMROW=|2|")),
      Ok(names, "Dina;;;Bob;carl;Ann Lee"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|p2|"), "4"),
      Ok(Cmd("TABLE_INSERT_ROWS", "NAME=|t| PRIMARY=|p4|")),
      Ok(Cmd("TABLE_INSERT_ROWS", "NAME=|t| NUMROW=|0|")),
      Ok(Cmd("TABLE_INSERT_ROWS", "NAME=|t| NUMROW=|-3|")),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t|"), "7"),
      Err(Cmd("TABLE_INSERT_ROWS", "NAME=|t| NUMROW=|2147483647|"), 102,
          "OBJECT:TABLE_INSERT_ROWS:NUMROW", "REQUEST"),
      Err(Cmd("TABLE_INSERT_ROWS", "NAME=|t| NUMROW=|99999999999|"), 102,
          "OBJECT:TABLE_INSERT_ROWS:NUMROW", "REQUEST"),
      Err(Cmd("TABLE_INSERT_ROWS", "NAME=|t| PRIMARY=|zz| NUMROW=|1|"), 142, "t:zz"),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t|"), "7"),
      // Removing: the last row by default, by number, by primary value; CLEAR_ROW is the same.
      Ok(Cmd("TABLE_REMOVE_ROW", "NAME=|t|")),
      Ok(names, ";Dina;;;Bob;carl"),
      Ok(Cmd("TABLE_CLEAR_ROW", "NAME=|t| ROW=|1|")),
      Ok(Cmd("TABLE_CLEAR_ROW", "NAME=|t| PRIMARY=|p3|")),
      Ok(names, "Dina;;;Bob"),
      Ok(Cmd("TABLE_REMOVE_ROW", "NAME=|t| ROW=|99|")),
      Ok(Cmd("TABLE_REMOVE_ROW", "NAME=|t| ROW=|-4|")),
      Err(Cmd("TABLE_REMOVE_ROW", "NAME=|t| PRIMARY=|p3|"), 142, "t:p3"),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t|"), "4"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|p2|"), "4"),
      // By query.
      Ok(Cmd("TABLE_REMOVE_ROWS", "NAME=|t| QUERY=|name=TZ_CELL_EMPTY_VALUE|")),
      Ok(names, "Dina;Bob"),
      Err(Cmd("TABLE_REMOVE_ROWS", "NAME=|t| QUERY=| bad  = 1 |"), 124, "t - bad = 1"),
      Err(Cmd("TABLE_CLEAR_ROWS", "NAME=|t| QUERY=|bad=1|"), 125, "t - bad=1"),
      Ok(Cmd("TABLE_CLEAR_ROWS", "NAME=|t| QUERY=|age<10|")),
      Ok(names, "Dina"),
      Ok(Cmd("TABLE_CLEAR_ROWS", "NAME=|t|")),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t|"), "0"),
      // On a table without rows the query is not even read.
      Ok(Cmd("TABLE_REMOVE_ROWS", "NAME=|t| QUERY=|bad=1|")),
      Ok(Cmd("TABLE_REMOVE_ROW", "NAME=|t|")),
  });
}

TEST(TableCommandsTest, GetRowModes) {
  ObjectRequest r;
  r.Check(People("t"));
  r.Check({
      Ok(Cmd("TABLE_SET_CELL", "NAME=|t| ROW=|1| COLNAME=|city| DATA=|Paris;Lyon|")),
      Ok(Cmd("TABLE_GET_ROW", "NAME=|t| ROW=|1| MODE=| STRING |"), "p1;Ann Lee;Paris|Lyon;34"),
      Ok(Cmd("TABLE_GET_ROW", "NAME=|t| PRIMARY=|p1| MODE=|STRING| COLSEP=|, | LINESEP=|/|"),
         "p1, Ann Lee, Paris/Lyon, 34"),
      Ok(Cmd("TABLE_GET_ROW", "NAME=|t| MODE=|STRING|"), "p4;Dina;Rome;20"),
      // A row that does not exist: nothing is written.
      Ok(Cmd("TABLE_GET_ROW", "NAME=|t| ROW=|9| MODE=|STRING|"), ""),
      // Variables mode (MODE is case-sensitive): PREFIX + column name for every column.
      Ok(Cmd("TABLE_GET_ROW", "NAME=|t| ROW=|1| MODE=|string| PREFIX=| r _ |"), ""),
      Ok("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|r_city|", "Paris;Lyon"),
      Ok("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|R_NAME|", "Ann Lee"),
      Ok(Cmd("TABLE_GET_ROW", "NAME=|t| ROW=|2| LINESEP=|+|"), ""),
      Ok("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|age|", "9"),
      // A row that does not exist empties the variables.
      Ok(Cmd("TABLE_GET_ROW", "NAME=|t| ROW=|9| PREFIX=|r_|")),
      Ok("TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|r_city|", "YES"),
      Ok("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|r_city|", ""),
      Ok("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|r_id|", ""),
      Err(Cmd("TABLE_GET_ROW", "NAME=|t| PRIMARY=|x|"), 142, "t:x"),
      // A table without rows: the last row counts and its cells read empty.
      Ok(Cmd("CREATE", "NAME=|e| TYPE=|TABLE| COLUMNS=|A;B;C|")),
      Ok(Cmd("TABLE_GET_ROW", "NAME=|e| MODE=|STRING|"), ";;"),
  });
}

TEST(TableCommandsTest, Columns) {
  ObjectRequest r;
  r.Check(People("t"));
  r.Check({
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COL=|2|"), "Ann Lee;Bob;carl;Dina"),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COL=|2| COLSEP=|,|"), "Ann Lee,Bob,carl,Dina"),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COL=|2| COLSEP=|,| ROWSEP=|/|"),
         "Ann Lee/Bob/carl/Dina"),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COL=|9|"), ";;;"),
      Ok(Cmd("TABLE_GET_COLUMN_INDEX", "NAME=|t| COLNAME=|  cItY |"), "3"),
      Err(Cmd("TABLE_GET_COLUMN_INDEX", "NAME=|t| COLNAME=| town |"), 126, "t - town"),
      Err(Cmd("TABLE_GET_COLUMN_INDEX", "NAME=|t|"), 102, "OBJECT:TABLE_GET_COLUMN_INDEX:COLNAME",
          "REQUEST"),
      Err(Cmd("TABLE_GET_COLUMN_NAME", "NAME=|t| COL=| |"), 102, "OBJECT:TABLE_GET_COLUMN_NAME:COL",
          "REQUEST"),
      Ok(Cmd("TABLE_GET_COLUMN_NAME", "NAME=|t| COL=|0|"), ""),
      // Inserting: at a position, appended, a name that exists is ignored, as primary.
      Ok(Cmd("TABLE_INSERT_COLUMN", "NAME=|t| COLNAME=| nick  name | COL=|2| DESCRIPTION=| d |")),
      Ok(Cmd("TABLE_GET_COLUMN_NAME", "NAME=|t| COL=|2|"), "nick name"),
      Ok(Cmd("TABLE_GET_COLUMN_DESCRIPTION", "NAME=|t| COL=|2|"), " d "),
      Ok(Cmd("TABLE_INSERT_COLUMN", "NAME=|t| COLNAME=|City| NUMERIC=|yes|")),
      Ok(Cmd("TABLE_INSERT_COLUMN", "NAME=|t| COLNAME=|score| NUMERIC=|yes| COL=|-7|")),
      Ok(Cmd("TABLE_GET_COLUMN_INDEX", "NAME=|t| COLNAME=|score|"), "1"),
      Ok(Cmd("TABLE_IS_COLUMN_NUMERIC", "NAME=|t| COLNAME=|score|"), "YES"),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|t|"), "6"),
      Err(Cmd("TABLE_INSERT_COLUMN", "NAME=|t| COLNAME=|  |"), 102,
          "OBJECT:TABLE_INSERT_COLUMN:COLNAME", "REQUEST"),
      Ok(Cmd("TABLE_ADD_COLUMNS", "NAME=|t| COLUMNS=|A;B:Amount:y;;:x;city|")),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|t|"), "8"),
      Ok(Cmd("TABLE_IS_COLUMN_NUMERIC", "NAME=|t| COLNAME=|b|"), "YES"),
      Ok(Cmd("TABLE_GET_COLUMN_DESCRIPTION", "NAME=|t| COLNAME=|b|"), "Amount"),
      // Modifying by query; the primary column and a missing column fail with 127.
      Ok(Cmd("TABLE_MODIFY_COLUMN", "NAME=|t| COLNAME=|a| QUERY=|city=paris| VALUE=|fr|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|a|"), "fr;;fr;"),
      Ok(Cmd("TABLE_MODIFY_COLUMN", "NAME=|t| COLNAME=|b| VALUE=|1|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|b|"), "1;1;1;1"),
      Err(Cmd("TABLE_MODIFY_COLUMN", "NAME=|t| COLNAME=|id| VALUE=|x|"), 127, "t - col: - *"),
      Err(Cmd("TABLE_MODIFY_COLUMN", "NAME=|t| COL=|99| VALUE=|x|"), 127, "t - col:99 - *"),
      Err(Cmd("TABLE_MODIFY_COLUMN", "NAME=|t| COL=|1| QUERY=|zz=1| VALUE=|x|"), 127,
          "t - col:1 - zz=1"),
      // Clearing a column; the primary column stays as it is.
      Ok(Cmd("TABLE_CLEAR_COLUMN", "NAME=|t| COLNAME=|a|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|a|"), ";;;"),
      Ok(Cmd("TABLE_CLEAR_COLUMN", "NAME=|t| COLNAME=|id|")),
      Ok(Cmd("TABLE_CLEAR_COLUMN", "NAME=|t| COL=|99|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|id|"), "p1;p2;p3;p4"),
      // Swapping and filtering.
      Ok(Cmd("TABLE_SWAP_COLUMNS", "NAME=|t| COL1=|1| COL2=|2|")),
      Ok(Cmd("TABLE_GET_COLUMN_NAME", "NAME=|t| COL=|1|"), "ID"),
      Err(Cmd("TABLE_SWAP_COLUMNS", "NAME=|t| COL2=|2|"), 102, "OBJECT:TABLE_SWAP_COLUMNS:COL1",
          "REQUEST"),
      Err(Cmd("TABLE_SWAP_COLUMNS", "NAME=|t| COL1=|2|"), 102, "OBJECT:TABLE_SWAP_COLUMNS:COL2",
          "REQUEST"),
      Ok(Cmd("TABLE_FILTER_COLUMNS", "NAME=|t| COLUMNS=| who : name ; id |")),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|t|"), "2"),
      Ok(Cmd("TABLE_GET_COLUMN_NAME", "NAME=|t| COL=|1|"), "who"),
      Ok(Cmd("TABLE_FILTER_COLUMNS", "NAME=|t| COLUMNS=|  |")),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|t|"), "2"),
      // Removing the primary column drops the primary key.
      Ok(Cmd("TABLE_REMOVE_COLUMN", "NAME=|t| COLNAME=|id|")),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|p1|"), "0"),
      Ok(Cmd("TABLE_GET_PRIMARY_INFO", "NAME=|t|")),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|primary_column|", ""),
  });
}

TEST(TableCommandsTest, PrimaryKey) {
  ObjectRequest r;
  r.Check(People("t"));
  r.Check({
      Ok(Cmd("CREATE", "NAME=|primary_column_cs| TYPE=|INTEGER|")),
      Ok(Cmd("TABLE_GET_PRIMARY_INFO", "NAME=|t|")),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|PRIMARY_COLUMN|", "ID"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_GET_VALUE| NAME=|PRIMARY_COLUMN_CS|", "FALSE"),
      // Duplicates refuse the new key and keep the old one.
      Ok(Cmd("TABLE_SET_CELL", "NAME=|t| ROW=|2| COLNAME=|city| DATA=|PARIS|")),
      Err(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|t| COLNAME=| city |"), 137, "city"),
      Err(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|t| COLNAME=|town|"), 137, "town"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|p4|"), "4"),
      // Case-sensitive key: 'Paris' and 'paris' differ.
      Ok(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|t| COLNAME=|city| PRIMARY_CS=| yes |")),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|paris|"), "3"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|Paris|"), "1"),
      Ok(Cmd("TABLE_GET_PRIMARY_INFO", "NAME=|t|")),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|PRIMARY_COLUMN|", "city"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_GET_VALUE| NAME=|PRIMARY_COLUMN_CS|", "TRUE"),
      // An empty COLNAME drops the key.
      Ok(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|t|")),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|Paris|"), "0"),
      // INSERT_COLUMN with PRIMARY sets the key on the new (empty) column.
      Ok(Cmd("TABLE_INSERT_COLUMN", "NAME=|t| COLNAME=|code| PRIMARY=|yes|")),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|t| ROW=|3| COLNAME=|code| DATA=|c3|")),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|C3|"), "3"),
      // A table named like the info objects is read before they replace it.
      Ok(Cmd("CREATE", "NAME=|primary_column| TYPE=|TABLE| COLUMNS=|K| REPLACE=|YES|")),
      Ok(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|primary_column| COLNAME=|k| PRIMARY_CS=|YES|")),
      Ok(Cmd("TABLE_GET_PRIMARY_INFO", "NAME=|primary_column|")),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|PRIMARY_COLUMN|", "k"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_GET_VALUE| NAME=|PRIMARY_COLUMN_CS|", "TRUE"),
  });
}

TEST(TableCommandsTest, Paging) {
  ObjectRequest r;
  // N is numeric; the 25 rows hold N = 1 to 25 and become the key afterwards.
  r.Check({Ok(Cmd("CREATE", "NAME=|t| TYPE=|TABLE| COLUMNS=|N::y;TEXT|"))});
  for (int i = 1; i <= 25; ++i) {
    r.Check({Ok(Cmd("TABLE_INSERT_ROWS", "NAME=|t|")),
             Ok(Cmd("TABLE_SET_CELL", "NAME=|t| COL=|1| DATA=|" + std::to_string(i) + "|"))});
  }
  r.Check({Ok(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|t| COLNAME=|n|"))});
  struct Case {
    std::string params;
    std::string count;
    std::string column;  // the N column of the page, or "" to skip
  };
  // Rows count from 1 and FIRST and LAST are inclusive; FIRST at or below 1 starts at row 1 and
  // LAST past the end stops at 25. PAGE_SIZE defaults to 10, PAGE below 1 means page 1, PAGE_SIZE
  // 0 falls back to FIRST and LAST, and -1 takes every row. The int-limit cases give empty pages
  // without overflow, while LAST at the lowest int after FIRST=2 gives rows 2 to 25.
  const std::vector<Case> cases = {
      {"", "25", ""},
      {"FIRST=|3| LAST=|5|", "3", "3;4;5"},
      {"FIRST=|0| LAST=|2|", "2", "1;2"},
      {"FIRST=|1| LAST=|2|", "2", "1;2"},
      {"FIRST=|-9| LAST=|1|", "1", "1"},
      {"FIRST=|24|", "2", "24;25"},
      {"FIRST=|24| LAST=|99|", "2", "24;25"},
      {"FIRST=|5| LAST=|4|", "0", ""},
      {"FIRST=|26|", "0", ""},
      {"PAGE=|2|", "10", "11;12;13;14;15;16;17;18;19;20"},
      {"PAGE=|3|", "5", "21;22;23;24;25"},
      {"PAGE=|4|", "0", ""},
      {"PAGE=|2| PAGE_SIZE=|4|", "4", "5;6;7;8"},
      {"PAGE=|0| PAGE_SIZE=|3|", "3", "1;2;3"},
      {"PAGE=|-5| PAGE_SIZE=|3|", "3", "1;2;3"},
      {"PAGE=|2| PAGE_SIZE=|0| FIRST=|7| LAST=|8|", "2", "7;8"},
      {"PAGE=|2| PAGE_SIZE=|-1|", "25", ""},
      {"PAGE=|2147483647| PAGE_SIZE=|2147483647|", "0", ""},
      {"PAGE=|99999999999| PAGE_SIZE=|1|", "0", ""},
      {"FIRST=|2147483647| LAST=|-2147483648|", "0", ""},
      {"FIRST=|2| LAST=|-2147483648|", "24", ""},
      {"PAGE=|1| PAGE_SIZE=|2147483647|", "25", ""},
      {"PAGE=|1| PAGE_SIZE=|2| COLUMNS=|text;n|", "2", "1;2"},
  };
  for (const Case& c : cases) {
    // Labels each failure with the case's parameters.
    SCOPED_TRACE(c.params);
    // The same "page" object is replaced by every case.
    r.Check({Ok(Cmd("TABLE_GET_ROWS", "NAME=|t| RESULT=|page| " + c.params), c.count)});
    if (!c.column.empty()) {
      r.Check({Ok(Cmd("TABLE_GET_COLUMN", "NAME=|page| COLNAME=|n|"), c.column)});
    }
  }
  r.Check({
      // The page keeps the primary key and takes its own name.
      Ok(Cmd("TABLE_GET_ROWS", "NAME=|t| RESULT=|page| PAGE=|2| PAGE_SIZE=|5| COLUMNS=|n|"), "5"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|page| PRIMARY=|8|"), "3"),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|page|"), "1"),
      Err(Cmd("TABLE_GET_ROWS", "NAME=|t| RESULT=| |"), 102, "OBJECT:TABLE_GET_ROWS:RESULT",
          "REQUEST"),
      Err(Cmd("TABLE_GET_ROWS", "NAME=|t| RESULT=|/|"), 103, "/"),
      // RESULT naming the source: the source becomes the page.
      Ok(Cmd("TABLE_GET_ROWS", "NAME=|t| RESULT=|t| FIRST=|2| LAST=|3|"), "2"),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|n|"), "2;3"),
  });
  // Each result table carries the name of its object.
  EXPECT_EQ(TableOf(r, "page").name(), "page");
  EXPECT_EQ(TableOf(r, "t").name(), "t");
}

TEST(TableCommandsTest, CreateFromSelectFromJoinAddTable) {
  ObjectRequest r;
  r.Check(People("t"));
  r.Check({
      Ok(Cmd("CREATE", "NAME=|shape| TYPE=|TABLE| COLUMNS=|X|")),
      Err(Cmd("TABLE_CREATE_FROM", "NAME=|shape|"), 102, "OBJECT:TABLE_CREATE_FROM:SNAME",
          "REQUEST"),
      Err(Cmd("TABLE_CREATE_FROM", "NAME=|shape| SNAME=|nope|"), 110, "nope"),
      Ok(Cmd("TABLE_CREATE_FROM", "NAME=|shape| SNAME=| T |")),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|shape|"), "4"),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|shape|"), "0"),
      Ok(Cmd("TABLE_GET_PRIMARY_INFO", "NAME=|shape|")),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|PRIMARY_COLUMN|", "ID"),
      // Selection: mark the rows of t whose city occurs in "wanted".
      Ok(Cmd("CREATE", "NAME=|wanted| TYPE=|TABLE| COLUMNS=|TOWN|")),
      Ok(Cmd("TABLE_INSERT_ROWS", "NAME=|wanted|")),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|wanted| COL=|1| DATA=|PARIS;rome|")),
      Ok(Cmd("TABLE_INSERT_COLUMN", "NAME=|t| COLNAME=|SEL|")),
      Ok(Cmd("TABLE_SELECT_FROM",
             "NAME=|t| SOURCE=|wanted| SOURCE_COL=|1| COLNAME=|city| "
             "SELECTED_COLNAME=|sel|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|sel|"), "NO;NO;NO;NO"),
      Ok(Cmd("TABLE_SELECT_FROM",
             "NAME=|t| SOURCE=|wanted| SOURCE_COLNAME=|town| COL=|3| "
             "SELECTED_COL=|5| CASE_SENSITIVE=| no | SELECTED_YES=|| "
             "SELECTED_NO=|out|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|sel|"), ";out;;"),
      Err(Cmd("TABLE_SELECT_FROM", "NAME=|t| SOURCE=|wanted| COL=|3| SELECTED_COL=|5|"), 102,
          "OBJECT:TABLE_SELECT_FROM:SOURCE_COL", "REQUEST"),
      Err(Cmd("TABLE_SELECT_FROM", "NAME=|t| SOURCE=|wanted| SOURCE_COL=|1| SELECTED_COL=|5|"), 102,
          "OBJECT:TABLE_SELECT_FROM:COL;COLNAME", "REQUEST"),
      Err(Cmd("TABLE_SELECT_FROM", "NAME=|t| SOURCE=|wanted| SOURCE_COL=|1| COL=|3|"), 102,
          "OBJECT:TABLE_SELECT_FROM:SELECTED_COL", "REQUEST"),
      Err(Cmd("TABLE_SELECT_FROM", "NAME=|t| SOURCE=|x| SOURCE_COL=|1| COL=|3|"), 110, "x"),
      // The primary column cannot take the marks; a missing column fails too.
      Err(Cmd("TABLE_SELECT_FROM",
              "NAME=|t| SOURCE=|wanted| SOURCE_COL=|1| COL=|3| "
              "SELECTED_COLNAME=|id|"),
          136, "t"),
      Err(Cmd("TABLE_SELECT_FROM",
              "NAME=|t| SOURCE=|wanted| SOURCE_COL=|2| COL=|3| "
              "SELECTED_COL=|5|"),
          136, "t"),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|sel|"), ";out;;"),
      // Join: fill LABEL from the foreign table by ID.
      Ok(Cmd("CREATE", "NAME=|labels| TYPE=|TABLE| COLUMNS=|KEY;TEXT:Label text|")),
      Ok(Cmd("TABLE_INSERT_ROWS", "NAME=|labels| NUMROW=|2|")),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|labels| ROW=|1| COL=|1| DATA=|p2|")),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|labels| ROW=|1| COL=|2| DATA=|second;two|")),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|labels| ROW=|2| COL=|1| DATA=|p4|")),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|labels| ROW=|2| COL=|2| DATA=|fourth|")),
      Ok(Cmd("TABLE_JOIN", "NAME=|t| SNAME=|labels| FOREIGN=|key:id| COLUMNS=| text : label |")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|label|"), ";second|two;;fourth"),
      Ok(Cmd("TABLE_GET_COLUMN_DESCRIPTION", "NAME=|t| COLNAME=|label|"), "Label text"),
      Err(Cmd("TABLE_JOIN", "NAME=|t| SNAME=|labels| FOREIGN=|  |"), 102,
          "OBJECT:TABLE_JOIN:FOREIGN", "REQUEST"),
      Err(Cmd("TABLE_JOIN", "NAME=|t| SNAME=|labels| FOREIGN=|nokey:id|"), 140, "t;labels"),
      Err(Cmd("TABLE_JOIN", "NAME=|t| FOREIGN=|id|"), 110, ""),
      Ok("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|DESCRIPTION|",
         "The object doesn't exist"),
      // Adding tables: by position, under the primary key rules.
      Ok(Cmd("CREATE", "NAME=|more| TYPE=|TABLE|")),
      Ok(Cmd("TABLE_CREATE_FROM", "NAME=|more| SNAME=|t|")),
      Ok(Cmd("TABLE_INSERT_ROWS", "NAME=|more| NUMROW=|2|")),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|more| ROW=|1| COLNAME=|id| DATA=|p5|")),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|more| ROW=|2| COLNAME=|id| DATA=|p1|")),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|more| ROW=|2| COLNAME=|name| DATA=|Anna|")),
      Err(Cmd("TABLE_ADD_TABLE", "NAME=|t| SNAME=|more|"), 141, "more;t"),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t|"), "4"),
      Ok(Cmd("TABLE_ADD_TABLE", "NAME=|t| SNAME=|more| MODE=|no_replace|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|name|"), "Ann Lee;Bob;carl;Dina;"),
      Ok(Cmd("TABLE_ADD_TABLE", "NAME=|t| SNAME=|more| MODE=| Replace |")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|name|"), "Anna;Bob;carl;Dina;"),
      Err(Cmd("TABLE_ADD_TABLE", "NAME=|t| SNAME=|wanted|"), 141, "wanted;t"),
      Err(Cmd("TABLE_ADD_TABLE", "NAME=|nope| SNAME=|zip|"), 110, "zip"),
      Err(Cmd("TABLE_JOIN", "NAME=|t| SNAME=|labels| FOREIGN=|nokey:id|"), 140, "t;labels"),
      Ok("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|DESCRIPTION|", "Cannot join tables"),
  });
}

// A table combined with itself: no command reads freed memory or loops, and the results are
// those of combining it with a copy of itself.
TEST(TableCommandsTest, TableWithItself) {
  ObjectRequest r;
  r.Check(People("t"));
  // Comparing CITY with itself ignoring case marks every row YES.
  r.Check({
      Ok(Cmd("TABLE_INSERT_COLUMN", "NAME=|t| COLNAME=|SEL|")),
      Ok(Cmd("TABLE_SELECT_FROM",
             "NAME=|t| SOURCE=|t| SOURCE_COL=|3| COL=|3| SELECTED_COL=|5| CASE_SENSITIVE=|no|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|sel|"), "YES;YES;YES;YES"),
      Ok(Cmd("TABLE_SELECT_FROM", "NAME=|t| SOURCE=|t| SOURCE_COL=|5| COL=|5| SELECTED_COL=|5|")),
      Ok(Cmd("TABLE_JOIN", "NAME=|t| SNAME=|t| FOREIGN=|id| COLUMNS=|name:copy|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|copy|"), "Ann Lee;Bob;carl;Dina"),
      Ok(Cmd("TABLE_JOIN", "NAME=|t| SNAME=|t| FOREIGN=|id| REPLACE=|yes|")),
      Err(Cmd("TABLE_ADD_TABLE", "NAME=|t| SNAME=|t|"), 141, "t;t"),
      Ok(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|t|")),
      Ok(Cmd("TABLE_ADD_TABLE", "NAME=|t| SNAME=|t|")),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t|"), "8"),
      Ok(Cmd("TABLE_CREATE_FROM", "NAME=|t| SNAME=|t|")),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t|"), "0"),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|t|"), "6"),
  });
  EXPECT_EQ(TableOf(r, "t").name(), "t");
}

// A table marked from its own selected column reads that column once, before any mark is
// written: the second row's "NO" is not found among the marks the first row just received.
TEST(TableCommandsTest, SelectFromItselfReadsTheSourceFirst) {
  ObjectRequest r;
  // S starts empty in both rows, so neither "x" nor "NO" is found in it and both rows read NO.
  r.Check({
      Ok(Cmd("CREATE", "NAME=|t| TYPE=|TABLE| COLUMNS=|A;S|")),
      Ok(Cmd("TABLE_INSERT_ROWS", "NAME=|t| NUMROW=|2|")),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|t| ROW=|1| COLNAME=|A| DATA=|x|")),
      Ok(Cmd("TABLE_SET_CELL", "NAME=|t| ROW=|2| COLNAME=|A| DATA=|NO|")),
      Ok(Cmd("TABLE_SELECT_FROM",
             "NAME=|t| SOURCE=|t| SOURCE_COLNAME=|S| COLNAME=|A| SELECTED_COLNAME=|S|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COLNAME=|S|"), "NO;NO"),
  });
}

// Bad values in every parameter of every command: no crash, and the table is still sound.
TEST(TableCommandsTest, BadValuesNeverBreakATable) {
  ObjectRequest r;
  r.Check(People("t"));
  // Blanks, zero, negatives, the int limits and beyond, and characters used by queries, lists and
  // the parameter syntax itself.
  const std::vector<std::string> values = {
      "",  " ", "0",  "-1", "-2147483648", "2147483647", "99999999999999999999",
      "x", "*", "a=", "=",  ";;",          "|",          ":::"};
  const std::vector<std::string> params = {
      "ROW",         "COL",       "COLNAME", "PRIMARY",    "LINE_INDEX",   "LINE_INDEX1",
      "LINE_INDEX2", "ROW1",      "ROW2",    "COL1",       "COL2",         "NUMROW",
      "QUERY",       "SORT",      "MAXDOCS", "COLUMNS",    "FIRST",        "LAST",
      "PAGE",        "PAGE_SIZE", "FOREIGN", "SOURCE_COL", "SELECTED_COL", "DATA",
      "LINESEP",     "COLSEP",    "ROWSEP",  "MODE"};
  // Every registered TABLE_ command, except those that empty the table, meets every parameter and
  // value.
  for (const std::string& command : AllTableCommands()) {
    if (command == "TABLE_CLEAR" || command == "TABLE_CLEAR_DATA" ||
        command == "TABLE_REMOVE_ROWS" || command == "TABLE_CLEAR_ROWS" ||
        command == "TABLE_CREATE_FROM" || command == "TABLE_REMOVE_COLUMN" ||
        command == "TABLE_FILTER_COLUMNS" || command == "TABLE_REMOVE_ROW" ||
        command == "TABLE_CLEAR_ROW") {
      continue;  // these empty the table on purpose; covered above
    }
    for (const std::string& param : params) {
      for (const std::string& value : values) {
        // NAME, SNAME and SOURCE all name t, so the self-combining paths run, while results go to
        // "out" and COL=2 supplies a column.
        const std::string text = Cmd(command, "NAME=|t| SNAME=|t| SOURCE=|t| RESULT=|out| " +
                                                  param + "=|" + value + "| COL=|2|");
        std::string ignored;
        (void)r.Run(text, &ignored);
        const Intdbtable& t = TableOf(r, "t");
        // No command may break the table or leave it with fewer than its four rows.
        ASSERT_TRUE(t.IsValid()) << text;
        ASSERT_GE(t.NumRows(), 4) << text;
      }
    }
  }
}

}  // namespace
