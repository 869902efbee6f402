// TABLE_ commands on rows: counting, removing, inserting and swapping them, reading one row as
// text or into variables, paged reads into a result table, setting a row from text and finding a
// row by its primary value. Rows count from 1 in commands.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/text.h"
#include "objects/object_command_util.h"
#include "objects/table_command_util.h"
#include "table/intdb_table.h"
#include "table/table_status.h"

using objcmd::Fail;
using objcmd::Param;
using tablecmd::BadParameter;
using tablecmd::OnTable;
using tablecmd::RawOr;
using tablecmd::RowAddress;
using tablecmd::TzTableTarget;
using tablecmd::WriteNumber;

namespace {

// The most rows one TABLE_INSERT_ROWS may add. Empty rows still cost memory per row; a count
// far beyond what a table of this engine can sensibly hold would only exhaust the machine.
constexpr int kMaxInsertRows = 1 << 24;

bool GetNumRows(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                const TzTableTarget& target) {
  WriteNumber(request, command, output, target.table().NumRows());
  return true;
}

// TABLE_REMOVE_ROW and TABLE_CLEAR_ROW: both remove the addressed row.
bool RemoveRow(TzRequest& request, TzServerCommand& command, const TzOutput&,
               const TzTableTarget& target) {
  int row = -1;
  std::string row_text;
  if (!RowAddress(request, command, *target.object, &row, &row_text)) return false;
  Intdbtable& table = target.table();
  if (row == -1) row = table.NumRows() - 1;
  table.RemoveRow(row);
  return true;
}

// TABLE_REMOVE_ROWS and TABLE_CLEAR_ROWS: both remove the rows that QUERY selects.
bool RemoveRowsWithCode(TzRequest& request, const TzServerCommand& command,
                        const TzTableTarget& target, int code) {
  std::string query = Param(command, "QUERY");
  if (query.empty()) query = "*";
  if (target.table().RemoveRowsByQuery(query) != kTableOk) {
    return Fail(request, code, target.name + " - " + query);
  }
  return true;
}

bool RemoveRows(TzRequest& request, TzServerCommand& command, const TzOutput&,
                const TzTableTarget& target) {
  return RemoveRowsWithCode(request, command, target, table_error::kRemoveRows);
}

bool ClearRows(TzRequest& request, TzServerCommand& command, const TzOutput&,
               const TzTableTarget& target) {
  return RemoveRowsWithCode(request, command, target, table_error::kClearRows);
}

bool InsertRows(TzRequest& request, TzServerCommand& command, const TzOutput&,
                const TzTableTarget& target) {
  int row = -1;
  std::string row_text;
  if (!RowAddress(request, command, *target.object, &row, &row_text)) return false;
  const std::string count_text = Param(command, "NUMROW");
  const int count = count_text.empty() ? 1 : ParseDecimal(count_text);
  Intdbtable& table = target.table();
  if (count > kMaxInsertRows || count > INT_MAX - table.NumRows()) {
    return BadParameter(request, command, "NUMROW");
  }
  try {
    table.InsertRows(count, row);
  } catch (const std::bad_alloc&) {
    // The rows are built before any enters the table, so the table is as it was.
    return BadParameter(request, command, "NUMROW");
  }
  return true;
}

bool SwapRows(TzRequest& request, TzServerCommand& command, const TzOutput&,
              const TzTableTarget& target) {
  return tablecmd::SwapPair(request, command, target, "ROW1", "ROW2",
                            [](Intdbtable& table, int a, int b) { table.SwapRows(a, b); });
}

// The string mode writes the row's cells joined by COLSEP (lines joined by LINESEP, "|" by
// default); the variables mode (any MODE but exactly "STRING") sets PREFIX + column name for
// every column instead (lines joined by ";" by default) and writes nothing.
bool GetRow(TzRequest& request, TzServerCommand& command, const TzOutput& output,
            const TzTableTarget& target) {
  int row = -1;
  std::string row_text;
  if (!RowAddress(request, command, *target.object, &row, &row_text)) return false;
  const std::string column_separator = RawOr(command, "COLSEP", ";");
  const bool string_mode = Normalized(command.Get("MODE"), true) == "STRING";
  const std::string line_separator = RawOr(command, "LINESEP", string_mode ? "|" : ";");
  const std::string prefix = Normalized(command.Get("PREFIX"), true);
  const Intdbtable& table = target.table();
  // Row -1, the last row, always counts (its cells read as empty in a table without rows).
  const bool exists = static_cast<int64_t>(row) + 1 <= table.NumRows();
  const int columns = table.NumColumns();
  if (string_mode) {
    if (!exists) return true;
    std::string text;
    for (int col = 0; col < columns; ++col) {
      if (col > 0) text += column_separator;
      text += tablecmd::JoinLines(table.cell(row, col), line_separator);
    }
    request.WriteResult(command, text, output);
    return true;
  }
  for (int col = 0; col < columns; ++col) {
    const std::string variable = prefix + table.ColumnName(col);
    if (variable.empty()) continue;
    request.variables.Set(variable,
                          exists ? tablecmd::JoinLines(table.cell(row, col), line_separator) : "");
  }
  return true;
}

// The first and last row (0-based) of a paged read: FIRST and LAST (1-based, LAST empty = to
// the end), or page PAGE of PAGE_SIZE rows (10 by default) when PAGE is given and the size is
// at least 1.
void PageRange(const TzServerCommand& command, int* first, int* last) {
  const std::string first_text = Param(command, "FIRST");
  const int64_t f = first_text.empty() ? 1 : ParseDecimal(first_text);
  int64_t from = f >= 2 ? f - 1 : 0;
  const std::string last_text = Param(command, "LAST");
  int64_t to = (last_text.empty() ? 0 : int64_t{ParseDecimal(last_text)}) - 1;
  const std::string page_text = Param(command, "PAGE");
  if (!page_text.empty()) {
    const int64_t page = std::max(1, ParseDecimal(page_text));
    const std::string size_text = Param(command, "PAGE_SIZE");
    const int64_t size = size_text.empty() ? 10 : ParseDecimal(size_text);
    if (size >= 1) {
      from = size * (page - 1);
      to = size * page - 1;
    }
  }
  *first = tablecmd::ClampToInt(from);
  // A last row below 0 reads as "to the end", so an overflowing one must not turn negative.
  *last = to < 0 ? -1 : tablecmd::ClampToInt(to);
}

// Rows of a page go into the table object RESULT, which replaces any object of that name (the
// source itself too: it is read first).
bool GetRows(TzRequest& request, TzServerCommand& command, const TzOutput& output,
             const TzTableTarget& target) {
  const std::string result_name = Param(command, "RESULT");
  if (result_name.empty()) return BadParameter(request, command, "RESULT");
  int first = 0, last = -1;
  PageRange(command, &first, &last);
  std::unique_ptr<Intdbtable> page;
  (void)target.table().GetRows(first, last, &page, Normalized(command.Get("COLUMNS"), true));
  TzObjTable* result = tablecmd::FreshResultObject(request, result_name);
  if (result == nullptr) return false;
  result->Adopt(std::move(page));
  WriteNumber(request, command, output, result->table().NumRows());
  return true;
}

bool SetRow(TzRequest& request, TzServerCommand& command, const TzOutput&,
            const TzTableTarget& target) {
  int row = -1;
  std::string row_text;
  if (!RowAddress(request, command, *target.object, &row, &row_text)) return false;
  if (!target.table().SetRow(row, command.Get("DATA"), RawOr(command, "COLSEP", ";"),
                             RawOr(command, "LINESEP", "|"))) {
    return Fail(request, table_error::kSetRow, target.name);
  }
  return true;
}

bool GetRowIndex(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                 const TzTableTarget& target) {
  const std::string primary = Param(command, "PRIMARY");
  if (primary.empty()) return BadParameter(request, command, "PRIMARY");
  WriteNumber(request, command, output, target.table().FindRowByPrimary(primary) + 1LL);
  return true;
}

constexpr TzLocalCommand kCommands[] = {
    {"OBJECT", "TABLE_GET_NUM_ROWS", OnTable<GetNumRows>, false},
    {"OBJECT", "TABLE_REMOVE_ROW", OnTable<RemoveRow>, false},
    {"OBJECT", "TABLE_REMOVE_ROWS", OnTable<RemoveRows>, false},
    {"OBJECT", "TABLE_CLEAR_ROW", OnTable<RemoveRow>, false},
    {"OBJECT", "TABLE_CLEAR_ROWS", OnTable<ClearRows>, false},
    {"OBJECT", "TABLE_INSERT_ROWS", OnTable<InsertRows>, false},
    {"OBJECT", "TABLE_SWAP_ROWS", OnTable<SwapRows>, false},
    {"OBJECT", "TABLE_GET_ROW", OnTable<GetRow>, false},
    {"OBJECT", "TABLE_GET_ROWS", OnTable<GetRows>, false},
    {"OBJECT", "TABLE_SET_ROW", OnTable<SetRow>, false},
    {"OBJECT", "TABLE_GET_ROW_INDEX", OnTable<GetRowIndex>, false},
};

}  // namespace

std::span<const TzLocalCommand> tablecmd::TableRowCommands() { return kCommands; }
