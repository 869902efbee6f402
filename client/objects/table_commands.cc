// OBJECT commands on table objects (TABLE_...): description, clearing, searches into result
// tables, sorting, table files and separated text files, composition with other tables, cells
// and their lines, rows, columns, the primary key and paged reads. Rows and columns count from 1 in
// commands; the engine counts from 0 and reads row -1 as the last row.
#include "objects/table_commands.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "objects/object_command_util.h"
#include "objects/object_commands.h"
#include "table/intdb_table.h"
#include "table/table_status.h"

using objcmd::Fail;
using objcmd::Param;
using objcmd::ParamUpper;

namespace {

// The most rows one TABLE_INSERT_ROWS may add. Empty rows still cost memory per row; a count
// far beyond what a table of this engine can sensibly hold would only exhaust the machine.
constexpr int kMaxInsertRows = 1 << 24;

bool BadParameter(TzRequest& request, const TzServerCommand& command, std::string_view names) {
  std::string info = "OBJECT:";
  info += command.command;
  info += ':';
  info += names;
  return Fail(request, request_error::kBadParameter, info, "REQUEST");
}

// A 1-based number from the command turned into a 0-based index, without overflow.
int ToIndex(int number) { return number == INT_MIN ? INT_MIN : number - 1; }

int ClampToInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// The YES test: normalised, upper-cased, compared with "YES".
bool Yes(const TzServerCommand& command, std::string_view name) {
  return ParamUpper(command, name) == "YES";
}

// A raw parameter, or `fallback` when it is empty or missing.
std::string RawOr(const TzServerCommand& command, std::string_view name,
                  std::string_view fallback) {
  const std::string& value = command.Get(name);
  return value.empty() ? std::string(fallback) : value;
}

void WriteNumber(TzRequest& request, const TzServerCommand& command, const TzOutput& output,
                 long long number) {
  request.WriteResult(command, std::to_string(number), output);
}

// The table object named by NAME; null with OBJECT 110 or 102 set.
TzObjTable* FindTable(TzRequest& request, const TzServerCommand& command, std::string* name) {
  *name = Param(command, "NAME");
  return LookupAs<TzObjTable>(request, *name, obj_type::kTable);
}

// The lines of a cell joined by `separator`; empty for a missing cell.
std::string JoinLines(const Intdbfield* cell, std::string_view separator) {
  std::string text;
  if (cell == nullptr) return text;
  const int count = cell->NumLines();
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += cell->Line(i);
  }
  return text;
}

// The row a command addresses: ROW (1-based) when it is a number other than 0; otherwise the
// row whose primary value is PRIMARY, when PRIMARY is present; otherwise -1, the last row.
// False with OBJECT 142 when PRIMARY finds no row.
bool RowAddress(TzRequest& request, const TzServerCommand& command, const TzObjTable& object,
                int* row, std::string* row_text) {
  *row_text = Param(command, "ROW");
  const int number = ParseDecimal(*row_text);
  if (number != 0) {
    *row = ToIndex(number);
    return true;
  }
  if (!command.Exists("PRIMARY")) {
    *row = -1;
    return true;
  }
  const std::string primary = Param(command, "PRIMARY");
  *row = object.table().FindRowByPrimary(primary);
  if (*row == -1) return Fail(request, table_error::kPrimaryRow, object.name() + ":" + primary);
  return true;
}

// The column a command addresses: COLNAME when it is not empty (-1 when there is no such
// column), else COL (1-based). False with REQUEST 102 when both are empty.
bool ColumnAddress(TzRequest& request, const TzServerCommand& command, const Intdbtable& table,
                   int* col, std::string* col_text) {
  *col_text = Param(command, "COL");
  const std::string col_name = Param(command, "COLNAME");
  if (col_text->empty() && col_name.empty()) return BadParameter(request, command, "COL;COLNAME");
  *col = col_name.empty() ? ToIndex(ParseDecimal(*col_text)) : table.FindColumn(col_name);
  return true;
}

// Table lookup, row address and column address, in that order, for the cell commands.
struct CellAddress {
  std::string name;
  TzObjTable* object = nullptr;
  int row = -1;
  int col = -1;
  std::string row_text;
  std::string col_text;

  Intdbtable& table() { return object->table(); }
};

bool AddressCell(TzRequest& request, const TzServerCommand& command, CellAddress* cell) {
  cell->object = FindTable(request, command, &cell->name);
  if (cell->object == nullptr) return false;
  if (!RowAddress(request, command, *cell->object, &cell->row, &cell->row_text)) return false;
  return ColumnAddress(request, command, cell->table(), &cell->col, &cell->col_text);
}

// "NAME - row:ROW - col:COL", the info of the cell failures.
std::string CellInfo(const CellAddress& cell) {
  return cell.name + " - row:" + cell.row_text + " - col:" + cell.col_text;
}

// The result object of TABLE_SEARCH and TABLE_GET_ROWS: any object named `name` is replaced by
// an empty table object. Null with OBJECT 103 when the name cannot be created.
TzObjTable* FreshResultObject(TzRequest& request, const std::string& name) {
  TzLocalContainer& container = request.container;
  container.RemoveObject(name);
  if (!container.CreateObject(name, obj_type::kTable)) {
    Fail(request, object_error::kCannotCreate, name);
    return nullptr;
  }
  TzObj* object = container.FindObject(name);
  if (object == nullptr || object->type() != obj_type::kTable) {
    Fail(request, object_error::kCannotCreate, name);
    return nullptr;
  }
  auto* table = static_cast<TzObjTable*>(object);
  table->Resync();
  return table;
}

// ---------------------------------------------------------------- whole table

bool SetDescription(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  object->table().setDescription(command.Get("DESCRIPTION"));
  return true;
}

bool GetDescription(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  request.WriteResult(command, object->table().description(), output);
  return true;
}

bool Clear(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  object->Clear();
  return true;
}

bool ClearData(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  object->table().ClearData(false);
  return true;
}

// The selected rows go into the table object RESULT, which replaces any object of that name.
// The source is searched before RESULT is replaced, so RESULT may name the source itself: a
// successful search then replaces the source by its result, a failed one leaves it as it was.
bool Search(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  std::string name;
  TzObjTable* source = FindTable(request, command, &name);
  if (source == nullptr) return false;
  const std::string result_name = Param(command, "RESULT");
  if (result_name.empty()) return BadParameter(request, command, "RESULT");
  std::string query = Param(command, "QUERY");
  if (query.empty()) query = "*";
  const std::string sort = Param(command, "SORT");
  const std::string max_text = Param(command, "MAXDOCS");
  const int max_docs = max_text.empty() ? -1 : ParseDecimal(max_text);
  const std::string columns = Normalized(command.Get("COLUMNS"), true);
  const bool with_row_index = NormalizedUpper(command.Get("WITH_ROW_INDEX"), true) == "YES";

  std::unique_ptr<Intdbtable> found;
  const int status =
      source->table().Search(query, &found, sort, false, max_docs, columns, with_row_index);
  const std::string failure = name + " - " + query;
  if (status != kTableOk && request.container.FindObject(result_name) == source) {
    WriteNumber(request, command, output, -1);
    return Fail(request, table_error::kSearch, failure);
  }
  TzObjTable* result = FreshResultObject(request, result_name);
  if (result == nullptr) return false;
  if (status != kTableOk) {
    WriteNumber(request, command, output, -1);
    return Fail(request, table_error::kSearch, failure);
  }
  // The engine's result table is handed over whole: it is exactly what a copy of it would be.
  result->Adopt(std::move(found));
  WriteNumber(request, command, output, result->table().NumRows());
  return true;
}

bool Sort(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  object->table().SortRows(Param(command, "SORT"));
  return true;
}

bool CreateFrom(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  const std::string source_name = Param(command, "SNAME");
  if (source_name.empty()) return BadParameter(request, command, "SNAME");
  auto* source = LookupAs<TzObjTable>(request, source_name, obj_type::kTable);
  if (source == nullptr) return false;
  object->table().CopyFrom(source->table(), false);
  object->Resync();
  return true;
}

// ---------------------------------------------------------------- files

// FILENAME as given; false with REQUEST 102 when it is empty.
bool FileName(TzRequest& request, const TzServerCommand& command, std::string* file_name) {
  *file_name = command.Get("FILENAME");
  if (file_name->empty()) return BadParameter(request, command, "FILENAME");
  return true;
}

// LINE_LENGTH as a number: 1024 when missing, and never less.
int LineLength(const TzServerCommand& command) {
  const std::string text = Param(command, "LINE_LENGTH");
  return text.empty() ? 1024 : std::max(1024, ParseDecimal(text));
}

bool Save(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name, file_name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr || !FileName(request, command, &file_name)) return false;
  if (object->table().SaveFile(file_name) != kTableOk) {
    return Fail(request, table_error::kSave, name + " - " + file_name);
  }
  return true;
}

// The file is read into a table of its own, which replaces the object's table only when the
// whole file loaded: a missing or damaged file leaves the table as it was.
bool Load(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name, file_name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr || !FileName(request, command, &file_name)) return false;
  auto loaded = std::make_unique<Intdbtable>();
  if (!loaded->LoadFile(file_name)) {
    return Fail(request, table_error::kLoad, name + " - " + file_name);
  }
  object->Adopt(std::move(loaded));
  return true;
}

bool Import(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name, file_name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr || !FileName(request, command, &file_name)) return false;
  const std::string offset = Param(command, "OFFSET");
  const int status = object->table().ImportText(
      file_name, Yes(command, "APPEND"), RawOr(command, "COLSEP", ";"),
      RawOr(command, "LINESEP", "|"), LineLength(command),
      offset.empty() ? 0 : objcmd::ParseDecimal64(offset),
      ParseDecimal(Param(command, "SKIPLINES")), Yes(command, "WITH_LF"));
  object->Resync();
  if (status != kTableOk) return Fail(request, table_error::kImport, name + " - " + file_name);
  return true;
}

bool Export(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name, file_name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr || !FileName(request, command, &file_name)) return false;
  const int status = object->table().ExportText(file_name, RawOr(command, "COLSEP", ";"),
                                                RawOr(command, "LINESEP", "|"), LineLength(command),
                                                Yes(command, "WITH_LF"));
  object->Resync();
  if (status != kTableOk) return Fail(request, table_error::kExport, name + " - " + file_name);
  return true;
}

// ---------------------------------------------------------------- composition

bool SelectFrom(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  auto* source = LookupAs<TzObjTable>(request, Param(command, "SOURCE"), obj_type::kTable);
  if (source == nullptr) return false;
  const std::string yes =
      command.Exists("SELECTED_YES") ? command.Get("SELECTED_YES") : std::string("YES");
  const std::string no =
      command.Exists("SELECTED_NO") ? command.Get("SELECTED_NO") : std::string("NO");
  // A column given by name, or else by its 1-based number, in the table it belongs to.
  auto column = [&](const Intdbtable& table, std::string_view number_param,
                    std::string_view name_param, std::string_view info, int* col) {
    const std::string number = Param(command, number_param);
    const std::string col_name = Param(command, name_param);
    if (number.empty() && col_name.empty()) return BadParameter(request, command, info);
    *col = col_name.empty() ? ToIndex(ParseDecimal(number)) : table.FindColumn(col_name);
    return true;
  };
  int source_col = -1, col = -1, selected_col = -1;
  if (!column(source->table(), "SOURCE_COL", "SOURCE_COLNAME", "SOURCE_COL", &source_col) ||
      !column(object->table(), "COL", "COLNAME", "COL;COLNAME", &col) ||
      !column(object->table(), "SELECTED_COL", "SELECTED_COLNAME", "SELECTED_COL", &selected_col)) {
    return false;
  }
  const bool case_sensitive = ParamUpper(command, "CASE_SENSITIVE") != "NO";
  if (!object->table().SelectFrom(&source->table(), source_col, col, selected_col, yes, no,
                                  case_sensitive)) {
    return Fail(request, table_error::kSelectFrom, name);
  }
  return true;
}

bool Join(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  const std::string foreign_name = Param(command, "SNAME");
  auto* foreign = LookupAs<TzObjTable>(request, foreign_name, obj_type::kTable);
  if (foreign == nullptr) return false;
  const std::string key = Param(command, "FOREIGN");
  if (key.empty()) return BadParameter(request, command, "FOREIGN");
  const std::string columns = Normalized(command.Get("COLUMNS"), true);
  if (!object->table().Join(&foreign->table(), columns, key, Yes(command, "REPLACE"))) {
    return Fail(request, table_error::kJoin, name + ";" + foreign_name);
  }
  return true;
}

bool AddTable(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string source_name = Param(command, "SNAME");
  auto* source = LookupAs<TzObjTable>(request, source_name, obj_type::kTable);
  if (source == nullptr) return false;
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  const std::string mode_text = ParamUpper(command, "MODE");
  const int mode = mode_text == "REPLACE"      ? Intdbtable::kAddReplace
                   : mode_text == "NO_REPLACE" ? Intdbtable::kAddNoReplace
                                               : Intdbtable::kAddStrict;
  if (!object->table().AddTable(&source->table(), mode)) {
    return Fail(request, table_error::kAddTable, source_name + ";" + name);
  }
  return true;
}

// ---------------------------------------------------------------- cells and lines

// LINE_INDEX as a number, `fallback` when it is empty or missing.
int LineNumber(const TzServerCommand& command, std::string_view param, int fallback,
               std::string* text) {
  *text = Param(command, param);
  return text->empty() ? fallback : ParseDecimal(*text);
}

bool ClearCell(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  CellAddress cell;
  if (!AddressCell(request, command, &cell)) return false;
  cell.table().ClearCell(cell.row, cell.col);
  return true;
}

bool SortCell(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  CellAddress cell;
  if (!AddressCell(request, command, &cell)) return false;
  cell.table().SortCell(cell.row, cell.col, ParamUpper(command, "ASCENDING") != "NO");
  return true;
}

bool GetCellNumLines(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  CellAddress cell;
  if (!AddressCell(request, command, &cell)) return false;
  const int lines = cell.table().NumLines(cell.row, cell.col);
  WriteNumber(request, command, output, lines);
  if (lines < 0) return Fail(request, table_error::kBadCell, CellInfo(cell));
  return true;
}

bool GetCellLine(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  CellAddress cell;
  if (!AddressCell(request, command, &cell)) return false;
  std::string line_text;
  const int line = LineNumber(command, "LINE_INDEX", 1, &line_text);
  request.WriteResult(
      command, cell.table().GetCellLine(cell.row, cell.col, ToIndex(line), command.Get("DEFAULT")),
      output);
  return true;
}

bool SetCellLine(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  CellAddress cell;
  if (!AddressCell(request, command, &cell)) return false;
  std::string line_text;
  const int line = LineNumber(command, "LINE_INDEX", 1, &line_text);
  if (!cell.table().SetCellLine(cell.row, cell.col, command.Get("LINE"), ToIndex(line))) {
    return Fail(request, table_error::kSetCellLine, CellInfo(cell) + " - line:" + line_text);
  }
  return true;
}

bool GetCell(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  CellAddress cell;
  if (!AddressCell(request, command, &cell)) return false;
  const std::string separator = RawOr(command, "LINESEP", ";");
  request.WriteResult(
      command, JoinLines(std::as_const(cell.table()).cell(cell.row, cell.col), separator), output);
  return true;
}

// The cell becomes the non-empty pieces of DATA cut at LINESEP; on the primary column only the
// first piece counts. A primary value that another row already holds is refused with OBJECT 122
// and the cell keeps its value (rather than being emptied and the failure reported as success).
bool SetCell(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  CellAddress cell;
  if (!AddressCell(request, command, &cell)) return false;
  const std::string separator = RawOr(command, "LINESEP", ";");
  const std::string& data = command.Get("DATA");
  Intdbtable& table = cell.table();

  std::vector<std::string_view> pieces;
  const std::string_view rest(data);
  size_t start = 0;
  for (;;) {
    const size_t at = rest.find(separator, start);
    const std::string_view piece =
        rest.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (at == std::string_view::npos) break;
    start = at + separator.size();
  }
  const bool primary = cell.col >= 0 && cell.col < table.NumColumns() &&
                       table.ColumnName(cell.col) == table.primaryColumn();
  if (primary) {
    const std::string_view first = rest.substr(0, std::min(rest.find(separator), rest.size()));
    if (!first.empty() && std::as_const(table).cell(cell.row, cell.col) != nullptr) {
      const int owner = table.FindRowByPrimary(first);
      const int row = cell.row == -1 ? table.NumRows() - 1 : cell.row;
      if (owner >= 0 && owner != row) {
        return Fail(request, table_error::kSetCellLine, CellInfo(cell));
      }
    }
    table.ClearCell(cell.row, cell.col);
    if (!first.empty()) (void)table.InsertCellLine(cell.row, cell.col, first, -1);
    return true;
  }
  table.ClearCell(cell.row, cell.col);
  for (const std::string_view piece : pieces) {
    (void)table.InsertCellLine(cell.row, cell.col, piece, -1);
  }
  return true;
}

bool InsertCellLine(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  CellAddress cell;
  if (!AddressCell(request, command, &cell)) return false;
  std::string line_text;
  const int line = LineNumber(command, "LINE_INDEX", 0, &line_text);
  if (!cell.table().InsertCellLine(cell.row, cell.col, command.Get("LINE"), ToIndex(line))) {
    return Fail(request, table_error::kInsertCellLine, CellInfo(cell) + " - line:" + line_text);
  }
  return true;
}

bool RemoveCellLine(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  CellAddress cell;
  if (!AddressCell(request, command, &cell)) return false;
  std::string line_text;
  const int line = LineNumber(command, "LINE_INDEX", 1, &line_text);
  cell.table().RemoveCellLine(cell.row, cell.col, ToIndex(line));
  return true;
}

bool SwapCellLines(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  CellAddress cell;
  if (!AddressCell(request, command, &cell)) return false;
  const std::string first = Param(command, "LINE_INDEX1");
  if (first.empty()) return BadParameter(request, command, "LINE_INDEX1");
  const std::string second = Param(command, "LINE_INDEX2");
  if (second.empty()) return BadParameter(request, command, "LINE_INDEX2");
  cell.table().SwapCellLines(cell.row, cell.col, ToIndex(ParseDecimal(first)),
                             ToIndex(ParseDecimal(second)));
  return true;
}

// ---------------------------------------------------------------- rows

bool GetNumRows(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  WriteNumber(request, command, output, object->table().NumRows());
  return true;
}

// TABLE_REMOVE_ROW and TABLE_CLEAR_ROW: both remove the addressed row.
bool RemoveRow(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  int row = -1;
  std::string row_text;
  if (!RowAddress(request, command, *object, &row, &row_text)) return false;
  Intdbtable& table = object->table();
  if (row == -1) row = table.NumRows() - 1;
  table.RemoveRow(row);
  return true;
}

// TABLE_REMOVE_ROWS and TABLE_CLEAR_ROWS: both remove the rows that QUERY selects.
bool RemoveRowsWithCode(TzRequest& request, TzServerCommand& command, int code) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  std::string query = Param(command, "QUERY");
  if (query.empty()) query = "*";
  if (object->table().RemoveRowsByQuery(query) != kTableOk) {
    return Fail(request, code, name + " - " + query);
  }
  return true;
}

bool RemoveRows(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  return RemoveRowsWithCode(request, command, table_error::kRemoveRows);
}

bool ClearRows(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  return RemoveRowsWithCode(request, command, table_error::kClearRows);
}

bool InsertRows(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  int row = -1;
  std::string row_text;
  if (!RowAddress(request, command, *object, &row, &row_text)) return false;
  const std::string count_text = Param(command, "NUMROW");
  const int count = count_text.empty() ? 1 : ParseDecimal(count_text);
  Intdbtable& table = object->table();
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

// Reads the two positions a swap names (1-based, both required) and swaps them with `swap`.
template <typename Swap>
bool SwapPair(TzRequest& request, TzServerCommand& command, const char* first_name,
              const char* second_name, Swap swap) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  const std::string first = Param(command, first_name);
  if (first.empty()) return BadParameter(request, command, first_name);
  const std::string second = Param(command, second_name);
  if (second.empty()) return BadParameter(request, command, second_name);
  swap(object->table(), ToIndex(ParseDecimal(first)), ToIndex(ParseDecimal(second)));
  return true;
}

bool SwapRows(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  return SwapPair(request, command, "ROW1", "ROW2",
                  [](Intdbtable& table, int a, int b) { table.SwapRows(a, b); });
}

// The string mode writes the row's cells joined by COLSEP (lines joined by LINESEP, "|" by
// default); the variables mode (any MODE but exactly "STRING") sets PREFIX + column name for
// every column instead (lines joined by ";" by default) and writes nothing.
bool GetRow(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  int row = -1;
  std::string row_text;
  if (!RowAddress(request, command, *object, &row, &row_text)) return false;
  const std::string column_separator = RawOr(command, "COLSEP", ";");
  const bool string_mode = Normalized(command.Get("MODE"), true) == "STRING";
  const std::string line_separator = RawOr(command, "LINESEP", string_mode ? "|" : ";");
  const std::string prefix = Normalized(command.Get("PREFIX"), true);
  const Intdbtable& table = object->table();
  // Row -1, the last row, always counts (its cells read as empty in a table without rows).
  const bool exists = static_cast<int64_t>(row) + 1 <= table.NumRows();
  const int columns = table.NumColumns();
  if (string_mode) {
    if (!exists) return true;
    std::string text;
    for (int col = 0; col < columns; ++col) {
      if (col > 0) text += column_separator;
      text += JoinLines(std::as_const(table).cell(row, col), line_separator);
    }
    request.WriteResult(command, text, output);
    return true;
  }
  for (int col = 0; col < columns; ++col) {
    const std::string variable = prefix + table.ColumnName(col);
    if (variable.empty()) continue;
    request.variables.Set(
        variable, exists ? JoinLines(std::as_const(table).cell(row, col), line_separator) : "");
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
  *first = ClampToInt(from);
  // A last row below 0 reads as "to the end", so an overflowing one must not turn negative.
  *last = to < 0 ? -1 : ClampToInt(to);
}

// Rows of a page go into the table object RESULT, which replaces any object of that name (the
// source itself too: it is read first).
bool GetRows(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  std::string name;
  TzObjTable* source = FindTable(request, command, &name);
  if (source == nullptr) return false;
  const std::string result_name = Param(command, "RESULT");
  if (result_name.empty()) return BadParameter(request, command, "RESULT");
  int first = 0, last = -1;
  PageRange(command, &first, &last);
  std::unique_ptr<Intdbtable> page;
  (void)source->table().GetRows(first, last, &page, Normalized(command.Get("COLUMNS"), true));
  TzObjTable* result = FreshResultObject(request, result_name);
  if (result == nullptr) return false;
  result->Adopt(std::move(page));
  WriteNumber(request, command, output, result->table().NumRows());
  return true;
}

bool SetRow(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  int row = -1;
  std::string row_text;
  if (!RowAddress(request, command, *object, &row, &row_text)) return false;
  if (!object->table().SetRow(row, command.Get("DATA"), RawOr(command, "COLSEP", ";"),
                              RawOr(command, "LINESEP", "|"))) {
    return Fail(request, table_error::kSetRow, name);
  }
  return true;
}

bool GetRowIndex(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  const std::string primary = Param(command, "PRIMARY");
  if (primary.empty()) return BadParameter(request, command, "PRIMARY");
  WriteNumber(request, command, output, object->table().FindRowByPrimary(primary) + 1LL);
  return true;
}

// ---------------------------------------------------------------- columns

bool GetColumn(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  int col = -1;
  std::string col_text;
  const Intdbtable& table = object->table();
  if (!ColumnAddress(request, command, table, &col, &col_text)) return false;
  std::string row_separator = command.Get("ROWSEP");
  if (row_separator.empty()) row_separator = RawOr(command, "COLSEP", ";");
  const std::string line_separator = RawOr(command, "LINESEP", "|");
  std::string text;
  const int rows = table.NumRows();
  for (int row = 0; row < rows; ++row) {
    if (row > 0) text += row_separator;
    text += JoinLines(std::as_const(table).cell(row, col), line_separator);
  }
  request.WriteResult(command, text, output);
  return true;
}

bool GetNumColumns(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  WriteNumber(request, command, output, object->table().NumColumns());
  return true;
}

bool GetColumnName(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  const std::string col = Param(command, "COL");
  if (col.empty()) return BadParameter(request, command, "COL");
  request.WriteResult(command, object->table().ColumnName(ToIndex(ParseDecimal(col))), output);
  return true;
}

// The shape of the column queries: lookup, column address, then one text about the column.
template <typename Answer>
bool ColumnQuery(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                 Answer answer) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  int col = -1;
  std::string col_text;
  if (!ColumnAddress(request, command, object->table(), &col, &col_text)) return false;
  request.WriteResult(command, answer(object->table(), col), output);
  return true;
}

bool GetColumnDescription(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  return ColumnQuery(request, command, output, [](const Intdbtable& table, int col) {
    return std::string_view(table.ColumnDescription(col));
  });
}

bool IsColumnNumeric(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  return ColumnQuery(request, command, output, [](const Intdbtable& table, int col) {
    return std::string_view(table.IsColumnNumeric(col) ? "YES" : "NO");
  });
}

bool GetColumnIndex(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  const std::string col_name = Param(command, "COLNAME");
  if (col_name.empty()) return BadParameter(request, command, "COLNAME");
  const int col = object->table().FindColumn(col_name);
  if (col < 0) return Fail(request, table_error::kBadColumnName, name + " - " + col_name);
  WriteNumber(request, command, output, col + 1LL);
  return true;
}

bool ClearColumn(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  int col = -1;
  std::string col_text;
  if (!ColumnAddress(request, command, object->table(), &col, &col_text)) return false;
  // The primary column and a missing column are left alone; that is no failure here.
  (void)object->table().ModifyColumn("*", col, {});
  return true;
}

bool RemoveColumn(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  int col = -1;
  std::string col_text;
  if (!ColumnAddress(request, command, object->table(), &col, &col_text)) return false;
  object->table().RemoveColumn(col);
  return true;
}

bool InsertColumn(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  const std::string col_name = Param(command, "COLNAME");
  if (col_name.empty()) return BadParameter(request, command, "COLNAME");
  Intdbtable& table = object->table();
  table.InsertColumn(col_name, command.Get("DESCRIPTION"), Yes(command, "NUMERIC"),
                     ToIndex(ParseDecimal(Param(command, "COL"))));
  if (Yes(command, "PRIMARY")) (void)table.SetPrimaryColumn(col_name, Yes(command, "PRIMARY_CS"));
  return true;
}

bool AddColumns(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  object->table().AddColumnsFromList(command.Get("COLUMNS"));
  return true;
}

bool ModifyColumn(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  int col = -1;
  std::string col_text;
  if (!ColumnAddress(request, command, object->table(), &col, &col_text)) return false;
  std::string query = Param(command, "QUERY");
  if (query.empty()) query = "*";
  if (object->table().ModifyColumn(query, col, command.Get("VALUE")) != kTableOk) {
    return Fail(request, table_error::kModifyColumn, name + " - col:" + col_text + " - " + query);
  }
  return true;
}

bool SwapColumns(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  return SwapPair(request, command, "COL1", "COL2",
                  [](Intdbtable& table, int a, int b) { table.SwapColumns(a, b); });
}

bool FilterColumns(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  (void)object->table().FilterColumns(Normalized(command.Get("COLUMNS"), true));
  return true;
}

// ---------------------------------------------------------------- primary key

bool SetPrimaryColumn(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  const std::string col_name = Param(command, "COLNAME");
  if (!object->table().SetPrimaryColumn(col_name, Yes(command, "PRIMARY_CS"))) {
    return Fail(request, table_error::kPrimaryKey, col_name);
  }
  return true;
}

// The primary column's name and case rule go into the string object "PRIMARY_COLUMN" and the
// boolean object "PRIMARY_COLUMN_CS", which replace any objects of those names. They are read
// before those objects are replaced, so a table of one of those names is read while it exists.
bool GetPrimaryInfo(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name;
  TzObjTable* object = FindTable(request, command, &name);
  if (object == nullptr) return false;
  const std::string column = object->table().primaryColumn();
  const bool case_sensitive = object->table().primaryCaseSensitive();
  constexpr std::string_view kColumnObject = "PRIMARY_COLUMN";
  constexpr std::string_view kCaseObject = "PRIMARY_COLUMN_CS";
  TzLocalContainer& container = request.container;
  container.RemoveObject(kColumnObject);
  container.RemoveObject(kCaseObject);
  if (!container.CreateObject(kColumnObject, obj_type::kString)) {
    return Fail(request, object_error::kCannotCreate, kColumnObject);
  }
  auto* text = static_cast<TzObjString*>(container.FindObject(kColumnObject));
  if (!container.CreateObject(kCaseObject, obj_type::kBoolean)) {
    container.RemoveObject(kColumnObject);
    return Fail(request, object_error::kCannotCreate, kCaseObject);
  }
  auto* flag = static_cast<TzObjBoolean*>(container.FindObject(kCaseObject));
  flag->value = case_sensitive;
  text->value = column;
  return true;
}

constexpr TzLocalCommand kTableCommands[] = {
    {"OBJECT", "TABLE_SET_DESCRIPTION", SetDescription, false},
    {"OBJECT", "TABLE_GET_DESCRIPTION", GetDescription, false},
    {"OBJECT", "TABLE_CLEAR", Clear, false},
    {"OBJECT", "TABLE_CLEAR_DATA", ClearData, false},
    {"OBJECT", "TABLE_SEARCH", Search, false},
    {"OBJECT", "TABLE_SORT", Sort, false},
    {"OBJECT", "TABLE_CREATE_FROM", CreateFrom, false},
    {"OBJECT", "TABLE_SAVE", Save, false},
    {"OBJECT", "TABLE_LOAD", Load, false},
    {"OBJECT", "TABLE_IMPORT", Import, false},
    {"OBJECT", "TABLE_EXPORT", Export, false},
    {"OBJECT", "TABLE_SELECT_FROM", SelectFrom, false},
    {"OBJECT", "TABLE_JOIN", Join, false},
    {"OBJECT", "TABLE_ADD_TABLE", AddTable, false},
    {"OBJECT", "TABLE_CLEAR_CELL", ClearCell, false},
    {"OBJECT", "TABLE_SORT_CELL", SortCell, false},
    {"OBJECT", "TABLE_GET_CELL_NUM_LINES", GetCellNumLines, false},
    {"OBJECT", "TABLE_GET_CELL_LINE", GetCellLine, false},
    {"OBJECT", "TABLE_SET_CELL_LINE", SetCellLine, false},
    {"OBJECT", "TABLE_GET_CELL", GetCell, false},
    {"OBJECT", "TABLE_SET_CELL", SetCell, false},
    {"OBJECT", "TABLE_INSERT_CELL_LINE", InsertCellLine, false},
    {"OBJECT", "TABLE_REMOVE_CELL_LINE", RemoveCellLine, false},
    {"OBJECT", "TABLE_SWAP_CELL_LINES", SwapCellLines, false},
    {"OBJECT", "TABLE_GET_NUM_ROWS", GetNumRows, false},
    {"OBJECT", "TABLE_REMOVE_ROW", RemoveRow, false},
    {"OBJECT", "TABLE_REMOVE_ROWS", RemoveRows, false},
    {"OBJECT", "TABLE_CLEAR_ROW", RemoveRow, false},
    {"OBJECT", "TABLE_CLEAR_ROWS", ClearRows, false},
    {"OBJECT", "TABLE_INSERT_ROWS", InsertRows, false},
    {"OBJECT", "TABLE_SWAP_ROWS", SwapRows, false},
    {"OBJECT", "TABLE_GET_ROW", GetRow, false},
    {"OBJECT", "TABLE_GET_COLUMN", GetColumn, false},
    {"OBJECT", "TABLE_GET_ROWS", GetRows, false},
    {"OBJECT", "TABLE_GET_NUM_COLUMNS", GetNumColumns, false},
    {"OBJECT", "TABLE_GET_COLUMN_NAME", GetColumnName, false},
    {"OBJECT", "TABLE_GET_COLUMN_DESCRIPTION", GetColumnDescription, false},
    {"OBJECT", "TABLE_IS_COLUMN_NUMERIC", IsColumnNumeric, false},
    {"OBJECT", "TABLE_GET_COLUMN_INDEX", GetColumnIndex, false},
    {"OBJECT", "TABLE_CLEAR_COLUMN", ClearColumn, false},
    {"OBJECT", "TABLE_REMOVE_COLUMN", RemoveColumn, false},
    {"OBJECT", "TABLE_INSERT_COLUMN", InsertColumn, false},
    {"OBJECT", "TABLE_ADD_COLUMNS", AddColumns, false},
    {"OBJECT", "TABLE_MODIFY_COLUMN", ModifyColumn, false},
    {"OBJECT", "TABLE_SWAP_COLUMNS", SwapColumns, false},
    {"OBJECT", "TABLE_FILTER_COLUMNS", FilterColumns, false},
    {"OBJECT", "TABLE_SET_PRIMARY_COLUMN", SetPrimaryColumn, false},
    {"OBJECT", "TABLE_GET_PRIMARY_INFO", GetPrimaryInfo, false},
    {"OBJECT", "TABLE_GET_ROW_INDEX", GetRowIndex, false},
    {"OBJECT", "TABLE_SET_ROW", SetRow, false},
};

}  // namespace

std::span<const TzLocalCommand> TableCommands() { return kTableCommands; }
