// The table commands that meet files and row text, through TzRequest::Command on real files in
// a scratch directory: CREATE with VALUE rows, TABLE_SET_ROW, TABLE_SAVE and TABLE_LOAD,
// TABLE_IMPORT and TABLE_EXPORT, with their parameter defaults, errors and info texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "object_test_util.h"
#include "objects/local_object.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using objtest::Err;
using objtest::ObjectRequest;
using objtest::Ok;

using tztest::ReadFile;
using tztest::WriteFile;

std::string Cmd(const std::string& command, const std::string& params) {
  return "TZ_CMD=|LOCAL:OBJECT:" + command + "| " + params;
}

class TableFileCommandsTest : public tztest::ScratchTest {
 protected:
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  const Intdbtable& TableOf(ObjectRequest& r, const std::string& name) {
    TzObj* object = r.request().container.FindObject(name);
    EXPECT_NE(object, nullptr);
    return static_cast<TzObjTable*>(object)->table();
  }
};

TEST_F(TableFileCommandsTest, CreateWithRowsAndSetRow) {
  ObjectRequest r;
  // Values holding '|' are delimited by '#' instead (every parameter picks its delimiter).
  r.Check({
      // Defaults: rows by line feed, cells by ';', lines by '|'.
      Ok(Cmd("CREATE", "NAME=|t| TYPE=|TABLE| COLUMNS=|A;B;C| VALUE=#a|b;z\nx;y;TZ_EMPTY\n#")),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t|"), "2"),
      Ok(Cmd("TABLE_GET_ROW", "NAME=|t| ROW=|1| MODE=|STRING| LINESEP=|+|"), "a+b;z;"),
      Ok(Cmd("TABLE_GET_CELL_NUM_LINES", "NAME=|t| ROW=|2| COL=|3|"), "1"),
      Ok(Cmd("CREATE",
             "NAME=|u| TYPE=|TABLE| COLUMNS=|A;B| VALUE=|1,2/3,4/| ROWSEP=|/| "
             "COLSEP=|,| LINESEP=|+|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|u| COL=|2|"), "2;4"),
      // An empty VALUE adds nothing; VALUE without COLUMNS gives rows without cells.
      Ok(Cmd("CREATE", "NAME=|v| TYPE=|TABLE| COLUMNS=|A| VALUE=||")),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|v|"), "0"),
  });
  // A new table has no primary key yet, so repeated values are just rows; an empty ROWSEP
  // means a line feed.
  r.Check({
      Ok(Cmd("CREATE", "NAME=|k| TYPE=|TABLE| COLUMNS=|ID;N| VALUE=|a;1\na;2| ROWSEP=||")),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|k|"), "2"),
      Err(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|k| COLNAME=|id|"), 137, "id"),
  });

  // SET_ROW: row address, defaults, a key owned by another row.
  r.Check({
      // A cell of two lines cannot be a key.
      Err(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|t| COLNAME=|a|"), 137, "a"),
      Ok(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|t| COLNAME=|b|")),
      Ok(Cmd("TABLE_SET_ROW", "NAME=|t| ROW=|2| DATA=#v|w;k2;#")),
      Ok(Cmd("TABLE_GET_ROW", "NAME=|t| ROW=|2| MODE=|STRING|"), "v|w;k2;"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|K2|"), "2"),
      Ok(Cmd("TABLE_SET_ROW", "NAME=|t| PRIMARY=|k2| DATA=|q/k3/| COLSEP=|/| LINESEP=|+|")),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|k3|"), "2"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|t| PRIMARY=|k2|"), "0"),
      Err(Cmd("TABLE_SET_ROW", "NAME=|t| ROW=|1| DATA=|x;k3;y|"), 138, "t"),
      Ok(Cmd("TABLE_GET_ROW", "NAME=|t| ROW=|1| MODE=|STRING|"), "a|b;z;"),
      Err(Cmd("TABLE_SET_ROW", "NAME=|t| ROW=|9| DATA=|x|"), 138, "t"),
      Err(Cmd("TABLE_SET_ROW", "NAME=|t| PRIMARY=|none| DATA=|x|"), 142, "t:none"),
      Err(Cmd("TABLE_SET_ROW", "NAME=|nope| DATA=|x|"), 110, "nope"),
  });
}

TEST_F(TableFileCommandsTest, SaveAndLoad) {
  ObjectRequest r;
  const std::string file = P("t.tbl");
  r.Check({
      Ok(Cmd("CREATE", "NAME=|t| TYPE=|TABLE| COLUMNS=|ID;N::y| VALUE=#a;1\nb;2|line#")),
      Ok(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|t| COLNAME=|id| PRIMARY_CS=|yes|")),
      Ok(Cmd("TABLE_SET_DESCRIPTION", "NAME=|t| DESCRIPTION=|people|")),
      Ok(Cmd("TABLE_SAVE", "NAME=|t| FILENAME=|" + file + "|")),
      Ok(Cmd("CREATE", "NAME=|back| TYPE=|TABLE| COLUMNS=|X|")),
      Ok(Cmd("TABLE_LOAD", "NAME=|back| FILENAME=|" + file + "|")),
      Ok(Cmd("TABLE_GET_ROW", "NAME=|back| ROW=|2| MODE=|STRING|"), "b;2|line"),
      Ok(Cmd("TABLE_GET_DESCRIPTION", "NAME=|back|"), "people"),
      Ok(Cmd("TABLE_IS_COLUMN_NUMERIC", "NAME=|back| COL=|2|"), "YES"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|back| PRIMARY=|b|"), "2"),
      Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|back| PRIMARY=|B|"), "0"),
      Err(Cmd("TABLE_SAVE", "NAME=|t|"), 102, "OBJECT:TABLE_SAVE:FILENAME", "REQUEST"),
      Err(Cmd("TABLE_LOAD", "NAME=|t| FILENAME=||"), 102, "OBJECT:TABLE_LOAD:FILENAME", "REQUEST"),
      Err(Cmd("TABLE_SAVE", "NAME=|t| FILENAME=|" + P("no/such/dir/t.tbl") + "|"), 117,
          "t - " + P("no/such/dir/t.tbl")),
      Err(Cmd("TABLE_LOAD", "NAME=|back| FILENAME=|" + P("missing.tbl") + "|"), 118,
          "back - " + P("missing.tbl")),
      Err(Cmd("TABLE_SAVE", "NAME=|nope| FILENAME=|x|"), 110, "nope"),
  });
  // The loaded table takes its object's name.
  EXPECT_EQ(TableOf(r, "back").name(), "back");
  EXPECT_EQ(TableOf(r, "t").name(), "TZ_OBJ_DEFAULT_NAME");

  // A damaged or empty file fails with 118 and the table keeps what it had.
  const std::string image = ReadFile(file);
  ASSERT_GT(image.size(), 40u);
  WriteFile(P("cut.tbl"), image.substr(0, image.size() - 5));
  WriteFile(P("empty.tbl"), "");
  WriteFile(P("text.tbl"), "not a table file at all, just some text\n");
  for (const std::string name : {"cut.tbl", "empty.tbl", "text.tbl"}) {
    r.Check({
        Err(Cmd("TABLE_LOAD", "NAME=|back| FILENAME=|" + P(name) + "|"), 118, "back - " + P(name)),
        Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|back|"), "2"),
        Ok(Cmd("TABLE_GET_ROW_INDEX", "NAME=|back| PRIMARY=|a|"), "1"),
    });
  }
  // A table whose name is empty cannot be read back: its image is not valid. Save and load
  // always go through the object's name, so the saved table is valid.
  r.Check({
      Ok(Cmd("TABLE_CLEAR", "NAME=|t|")),
      Ok(Cmd("TABLE_SAVE", "NAME=|t| FILENAME=|" + file + "|")),
      Ok(Cmd("TABLE_LOAD", "NAME=|back| FILENAME=|" + file + "|")),
      Ok(Cmd("TABLE_GET_NUM_COLUMNS", "NAME=|back|"), "0"),
  });
}

TEST_F(TableFileCommandsTest, ImportAndExport) {
  ObjectRequest r;
  const std::string in = P("in.txt");
  WriteFile(in,
            "header line\n"
            "k1;one|uno;10\r\n"
            "k2;two;20\n"
            "k1;dup;30\n"
            "k3;a \\\n"
            "continued;40\n");
  r.Check({
      Ok(Cmd("CREATE", "NAME=|t| TYPE=|TABLE| COLUMNS=|K;V;N::y|")),
      Ok(Cmd("TABLE_SET_PRIMARY_COLUMN", "NAME=|t| COLNAME=|k|")),
      Ok(Cmd("TABLE_IMPORT", "NAME=|t| FILENAME=|" + in + "| SKIPLINES=|1|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COL=|1|"), "k1;k2;k3"),
      Ok(Cmd("TABLE_GET_CELL", "NAME=|t| ROW=|1| COL=|2| LINESEP=|+|"), "one+uno"),
      Ok(Cmd("TABLE_GET_CELL", "NAME=|t| PRIMARY=|k3| COL=|2|"), "a  continued"),
      // Without APPEND the rows are replaced; with it, taken keys are dropped.
      Ok(Cmd("TABLE_IMPORT", "NAME=|t| FILENAME=|" + in + "|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COL=|1|"), "header line;k1;k2;k3"),
      Ok(Cmd("TABLE_IMPORT", "NAME=|t| FILENAME=|" + in + "| APPEND=| yes | SKIPLINES=|1|")),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t|"), "4"),
      // OFFSET starts inside the file.
      Ok(Cmd("TABLE_IMPORT", "NAME=|t| FILENAME=|" + in + "| OFFSET=|12|")),
      Ok(Cmd("TABLE_GET_COLUMN", "NAME=|t| COL=|1|"), "k1;k2;k3"),
      Err(Cmd("TABLE_IMPORT", "NAME=|t|"), 102, "OBJECT:TABLE_IMPORT:FILENAME", "REQUEST"),
      Err(Cmd("TABLE_IMPORT", "NAME=|t| FILENAME=|" + P("none.txt") + "|"), 119,
          "t - " + P("none.txt")),
      Ok(Cmd("TABLE_GET_NUM_ROWS", "NAME=|t|"), "3"),
  });
  EXPECT_EQ(TableOf(r, "t").name(), "t");

  // Export: defaults, separators, escapes, wrapping; and back in.
  const std::string out = P("out.txt");
  r.Check({
      Ok(Cmd("TABLE_SET_CELL", "NAME=|t| PRIMARY=|k2| COL=|2| DATA=|back\\slash|")),
      Ok(Cmd("TABLE_EXPORT", "NAME=|t| FILENAME=|" + out + "|")),
  });
  EXPECT_EQ(ReadFile(out), "k1;one|uno;10\nk2;back\\slash;20\nk3;a  continued;40");
  r.Check({Ok(Cmd("TABLE_EXPORT",
                  "NAME=|t| FILENAME=|" + out + "| COLSEP=|,| LINESEP=|/| WITH_LF=|yes|"))});
  EXPECT_EQ(ReadFile(out), "k1,one/uno,10\nk2,back\\\\slash,20\nk3,a  continued,40");
  r.Check({
      Ok(Cmd("CREATE", "NAME=|copy| TYPE=|TABLE| COLUMNS=|K;V;N|")),
      Ok(Cmd("TABLE_IMPORT", "NAME=|copy| FILENAME=|" + out +
                                 "| COLSEP=|,| LINESEP=|/| WITH_LF=|YES| LINE_LENGTH=|10|")),
      Ok(Cmd("TABLE_GET_CELL", "NAME=|copy| ROW=|2| COL=|2|"), "back\\slash"),
      Err(Cmd("TABLE_EXPORT", "NAME=|t| FILENAME=||"), 102, "OBJECT:TABLE_EXPORT:FILENAME",
          "REQUEST"),
      Err(Cmd("TABLE_EXPORT", "NAME=|t| FILENAME=|" + P("no/dir/x.txt") + "|"), 120,
          "t - " + P("no/dir/x.txt")),
  });
  // LINE_LENGTH below 1024 counts as 1024: a row of 1500 bytes is wrapped once.
  const std::string long_value(1500, 'x');
  r.Check({
      Ok(Cmd("TABLE_SET_CELL", "NAME=|t| ROW=|1| COL=|2| DATA=|" + long_value + "|")),
      Ok(Cmd("TABLE_EXPORT", "NAME=|t| FILENAME=|" + out + "| LINE_LENGTH=|5|")),
  });
  const std::string text = ReadFile(out);
  EXPECT_EQ(text.find(long_value), text.find('x'));
  EXPECT_NE(text.find("\\\n"), std::string::npos);
}

}  // namespace
