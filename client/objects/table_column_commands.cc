// TABLE_ commands on columns and the primary key: reading a column as text, its name,
// description, type and index, clearing, removing, inserting, adding, modifying, swapping and
// filtering columns, and setting and reading the primary column. Columns count from 1 in
// commands.
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "objects/object_command_util.h"
#include "objects/table_command_util.h"
#include "table/intdb_table.h"
#include "table/table_status.h"

using objcmd::Fail;
using objcmd::Param;
using tablecmd::BadParameter;
using tablecmd::ColumnAddress;
using tablecmd::OnTable;
using tablecmd::RawOr;
using tablecmd::ToIndex;
using tablecmd::TzTableTarget;
using tablecmd::Yes;

namespace {

// Joins the addressed column over all rows. Lines within a cell are joined by LINESEP, "|" by
// default. Rows are joined by ROWSEP, or by COLSEP when ROWSEP is empty, ";" by default. Two rows
// holding "a","b" and "c" give "a|b;c".
bool GetColumn(TzRequest& request, TzServerCommand& command, const TzOutput& output,
               const TzTableTarget& target) {
  int col = -1;
  std::string col_text;
  const Intdbtable& table = target.table();
  // When the column cannot be resolved, the handler returns at once without writing a result.
  if (!ColumnAddress(request, command, table, &col, &col_text)) return false;
  std::string row_separator = command.Get("ROWSEP");
  if (row_separator.empty()) row_separator = RawOr(command, "COLSEP", ";");
  const std::string line_separator = RawOr(command, "LINESEP", "|");
  std::string text;
  // A table with no rows gives an empty result.
  const int rows = table.NumRows();
  for (int row = 0; row < rows; ++row) {
    if (row > 0) text += row_separator;
    text += tablecmd::JoinLines(table.cell(row, col), line_separator);
  }
  request.WriteResult(command, text, output);
  return true;
}

bool GetNumColumns(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                   const TzTableTarget& target) {
  tablecmd::WriteNumber(request, command, output, target.table().NumColumns());
  return true;
}

bool GetColumnName(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                   const TzTableTarget& target) {
  // COL is required and counts from 1, and ToIndex converts it. Unlike the column queries, this
  // command takes no COLNAME.
  const std::string col = Param(command, "COL");
  if (col.empty()) return BadParameter(request, command, "COL");
  request.WriteResult(command, target.table().ColumnName(ToIndex(ParseDecimal(col))), output);
  return true;
}

// The shape of the column queries: column address, then one text about the column.
template <typename Answer>
bool ColumnQuery(TzRequest& request, const TzServerCommand& command, const TzOutput& output,
                 const TzTableTarget& target, Answer answer) {
  int col = -1;
  std::string col_text;
  // The shared address step of the column queries. Each caller supplies only a lambda that turns
  // the table and the resolved column into the text to write.
  if (!ColumnAddress(request, command, target.table(), &col, &col_text)) return false;
  request.WriteResult(command, answer(target.table(), col), output);
  return true;
}

bool GetColumnDescription(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                          const TzTableTarget& target) {
  return ColumnQuery(request, command, output, target, [](const Intdbtable& table, int col) {
    return std::string_view(table.ColumnDescription(col));
  });
}

bool IsColumnNumeric(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                     const TzTableTarget& target) {
  return ColumnQuery(request, command, output, target, [](const Intdbtable& table, int col) {
    // A numeric column answers YES and any other column answers NO.
    return std::string_view(table.IsColumnNumeric(col) ? "YES" : "NO");
  });
}

bool GetColumnIndex(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                    const TzTableTarget& target) {
  const std::string col_name = Param(command, "COLNAME");
  if (col_name.empty()) return BadParameter(request, command, "COLNAME");
  const int col = target.table().FindColumn(col_name);
  // A name that FindColumn cannot find fails with the table's name and the asked name as info.
  if (col < 0) return Fail(request, table_error::kBadColumnName, target.name + " - " + col_name);
  // FindColumn's index is zero-based, so one is added and the first column reads 1. The 1LL makes
  // the sum a long long.
  tablecmd::WriteNumber(request, command, output, col + 1LL);
  return true;
}

bool ClearColumn(TzRequest& request, TzServerCommand& command, const TzOutput&,
                 const TzTableTarget& target) {
  int col = -1;
  std::string col_text;
  if (!ColumnAddress(request, command, target.table(), &col, &col_text)) return false;
  // The primary column and a missing column are left alone; that is no failure here.
  (void)target.table().ModifyColumn("*", col, {});
  return true;
}

bool RemoveColumn(TzRequest& request, TzServerCommand& command, const TzOutput&,
                  const TzTableTarget& target) {
  int col = -1;
  std::string col_text;
  if (!ColumnAddress(request, command, target.table(), &col, &col_text)) return false;
  // Once the address resolves, the command succeeds; RemoveColumn's outcome is not checked.
  target.table().RemoveColumn(col);
  return true;
}

bool InsertColumn(TzRequest& request, TzServerCommand& command, const TzOutput&,
                  const TzTableTarget& target) {
  const std::string col_name = Param(command, "COLNAME");
  if (col_name.empty()) return BadParameter(request, command, "COLNAME");
  Intdbtable& table = target.table();
  // COL is optional here, unlike in GetColumnName. Its text, empty or not, goes through
  // ParseDecimal and ToIndex.
  table.InsertColumn(col_name, command.Get("DESCRIPTION"), Yes(command, "NUMERIC"),
                     ToIndex(ParseDecimal(Param(command, "COL"))));
  // With PRIMARY, the new column is then made the primary key by name, using PRIMARY_CS as its
  // case rule. If that step is refused, the column stays and the command still succeeds.
  if (Yes(command, "PRIMARY")) (void)table.SetPrimaryColumn(col_name, Yes(command, "PRIMARY_CS"));
  return true;
}

bool AddColumns(TzRequest&, TzServerCommand& command, const TzOutput&,
                const TzTableTarget& target) {
  // No parameter is required. COLUMNS goes to the table as it is.
  target.table().AddColumnsFromList(command.Get("COLUMNS"));
  return true;
}

bool ModifyColumn(TzRequest& request, TzServerCommand& command, const TzOutput&,
                  const TzTableTarget& target) {
  int col = -1;
  std::string col_text;
  if (!ColumnAddress(request, command, target.table(), &col, &col_text)) return false;
  // An empty QUERY means "*", the same query ClearColumn uses with an empty value. Any outcome
  // other than kTableOk fails with the column text and the query as info.
  std::string query = Param(command, "QUERY");
  if (query.empty()) query = "*";
  if (target.table().ModifyColumn(query, col, command.Get("VALUE")) != kTableOk) {
    return Fail(request, table_error::kModifyColumn,
                target.name + " - col:" + col_text + " - " + query);
  }
  return true;
}

bool SwapColumns(TzRequest& request, TzServerCommand& command, const TzOutput&,
                 const TzTableTarget& target) {
  // SwapPair deals with the COL1 and COL2 parameters. Only the swap itself is given here.
  return tablecmd::SwapPair(request, command, target, "COL1", "COL2",
                            [](Intdbtable& table, int a, int b) { table.SwapColumns(a, b); });
}

bool FilterColumns(TzRequest&, TzServerCommand& command, const TzOutput&,
                   const TzTableTarget& target) {
  (void)target.table().FilterColumns(Normalized(command.Get("COLUMNS"), true));
  return true;
}

// ---------------------------------------------------------------- primary key

bool SetPrimaryColumn(TzRequest& request, TzServerCommand& command, const TzOutput&,
                      const TzTableTarget& target) {
  // An empty COLNAME is not refused here; it goes to SetPrimaryColumn. Any refusal from there
  // fails with the given name as info.
  const std::string col_name = Param(command, "COLNAME");
  if (!target.table().SetPrimaryColumn(col_name, Yes(command, "PRIMARY_CS"))) {
    return Fail(request, table_error::kPrimaryKey, col_name);
  }
  return true;
}

// The primary column's name and case rule go into the string object "PRIMARY_COLUMN" and the
// boolean object "PRIMARY_COLUMN_CS", which replace any objects of those names. They are read
// before those objects are replaced, so a table of one of those names is read while it exists.
bool GetPrimaryInfo(TzRequest& request, TzServerCommand&, const TzOutput&,
                    const TzTableTarget& target) {
  const std::string column = target.table().primaryColumn();
  const bool case_sensitive = target.table().primaryCaseSensitive();
  constexpr std::string_view kColumnObject = "PRIMARY_COLUMN";
  constexpr std::string_view kCaseObject = "PRIMARY_COLUMN_CS";
  TzLocalContainer& container = request.container;
  // RemoveObject is called for both names whether or not objects of those names exist.
  container.RemoveObject(kColumnObject);
  container.RemoveObject(kCaseObject);
  // The string object is created first. If the boolean then cannot be created, the string is
  // removed again, so the command leaves both objects or neither.
  if (!container.CreateObject(kColumnObject, obj_type::kString)) {
    return Fail(request, object_error::kCannotCreate, kColumnObject);
  }
  auto* text = static_cast<TzObjString*>(container.FindObject(kColumnObject));
  if (!container.CreateObject(kCaseObject, obj_type::kBoolean)) {
    container.RemoveObject(kColumnObject);
    return Fail(request, object_error::kCannotCreate, kCaseObject);
  }
  // Both values are set only after both objects exist. A failed creation therefore never leaves
  // one object filled and the other missing.
  auto* flag = static_cast<TzObjBoolean*>(container.FindObject(kCaseObject));
  flag->value = case_sensitive;
  text->value = column;
  return true;
}

// Each handler is wrapped in OnTable, which hands it the addressed table as a TzTableTarget.
constexpr TzLocalCommand kCommands[] = {
    {"OBJECT", "TABLE_GET_COLUMN", OnTable<GetColumn>, false},
    {"OBJECT", "TABLE_GET_NUM_COLUMNS", OnTable<GetNumColumns>, false},
    {"OBJECT", "TABLE_GET_COLUMN_NAME", OnTable<GetColumnName>, false},
    {"OBJECT", "TABLE_GET_COLUMN_DESCRIPTION", OnTable<GetColumnDescription>, false},
    {"OBJECT", "TABLE_IS_COLUMN_NUMERIC", OnTable<IsColumnNumeric>, false},
    {"OBJECT", "TABLE_GET_COLUMN_INDEX", OnTable<GetColumnIndex>, false},
    {"OBJECT", "TABLE_CLEAR_COLUMN", OnTable<ClearColumn>, false},
    {"OBJECT", "TABLE_REMOVE_COLUMN", OnTable<RemoveColumn>, false},
    {"OBJECT", "TABLE_INSERT_COLUMN", OnTable<InsertColumn>, false},
    {"OBJECT", "TABLE_ADD_COLUMNS", OnTable<AddColumns>, false},
    {"OBJECT", "TABLE_MODIFY_COLUMN", OnTable<ModifyColumn>, false},
    {"OBJECT", "TABLE_SWAP_COLUMNS", OnTable<SwapColumns>, false},
    {"OBJECT", "TABLE_FILTER_COLUMNS", OnTable<FilterColumns>, false},
    {"OBJECT", "TABLE_SET_PRIMARY_COLUMN", OnTable<SetPrimaryColumn>, false},
    {"OBJECT", "TABLE_GET_PRIMARY_INFO", OnTable<GetPrimaryInfo>, false},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run of the program.
std::span<const TzLocalCommand> tablecmd::TableColumnCommands() { return kCommands; }
