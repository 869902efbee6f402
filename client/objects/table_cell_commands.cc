// TABLE_ commands on one cell and its lines. The cell is addressed by ROW or PRIMARY and by COL
// or COLNAME (OnCell); lines count from 1 in commands.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "objects/object_command_util.h"
#include "objects/table_command_util.h"
#include "table/intdb_table.h"

using objcmd::Fail;
using objcmd::Param;
using objcmd::ParamUpper;
using tablecmd::BadParameter;
using tablecmd::CellInfo;
using tablecmd::OnCell;
using tablecmd::RawOr;
using tablecmd::ToIndex;
using tablecmd::TzCellAddress;

namespace {

// LINE_INDEX as a number, `fallback` when it is empty or missing.
int LineNumber(const TzServerCommand& command, std::string_view param, int fallback,
               std::string* text) {
  *text = Param(command, param);
  // An empty or missing parameter gives the fallback. Any other text goes through ParseDecimal.
  // The raw text stays in *text so that failures can report it.
  return text->empty() ? fallback : ParseDecimal(*text);
}

bool ClearCell(TzRequest&, TzServerCommand&, const TzOutput&, const TzCellAddress& cell) {
  cell.table().ClearCell(cell.row, cell.col);
  return true;
}

bool SortCell(TzRequest&, TzServerCommand& command, const TzOutput&, const TzCellAddress& cell) {
  // Only an ASCENDING value that upper-cases to NO sorts descending. Every other value sorts
  // ascending.
  cell.table().SortCell(cell.row, cell.col, ParamUpper(command, "ASCENDING") != "NO");
  return true;
}

bool GetCellNumLines(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                     const TzCellAddress& cell) {
  const int lines = cell.table().NumLines(cell.row, cell.col);
  // The count is written before the check. A bad cell therefore still has its negative count
  // written, and then the command fails with the cell's info.
  tablecmd::WriteNumber(request, command, output, lines);
  if (lines < 0) return Fail(request, table_error::kBadCell, CellInfo(cell));
  return true;
}

bool GetCellLine(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                 const TzCellAddress& cell) {
  std::string line_text;
  const int line = LineNumber(command, "LINE_INDEX", 1, &line_text);
  request.WriteResult(
      command, cell.table().GetCellLine(cell.row, cell.col, ToIndex(line), command.Get("DEFAULT")),
      output);
  return true;
}

bool SetCellLine(TzRequest& request, TzServerCommand& command, const TzOutput&,
                 const TzCellAddress& cell) {
  std::string line_text;
  const int line = LineNumber(command, "LINE_INDEX", 1, &line_text);
  if (!cell.table().SetCellLine(cell.row, cell.col, command.Get("LINE"), ToIndex(line))) {
    return Fail(request, table_error::kSetCellLine, CellInfo(cell) + " - line:" + line_text);
  }
  return true;
}

bool GetCell(TzRequest& request, TzServerCommand& command, const TzOutput& output,
             const TzCellAddress& cell) {
  // LINESEP defaults to ";". std::as_const selects the const overload of cell() for reading.
  const std::string separator = RawOr(command, "LINESEP", ";");
  request.WriteResult(
      command, tablecmd::JoinLines(std::as_const(cell.table()).cell(cell.row, cell.col), separator),
      output);
  return true;
}

// The cell becomes the non-empty pieces of DATA cut at LINESEP; on the primary column only the
// first piece counts. A primary value that another row already holds is refused with OBJECT 122
// and the cell keeps its value (rather than being emptied and the failure reported as success).
bool SetCell(TzRequest& request, TzServerCommand& command, const TzOutput&,
             const TzCellAddress& cell) {
  const std::string separator = RawOr(command, "LINESEP", ";");
  const std::string& data = command.Get("DATA");
  Intdbtable& table = cell.table();

  // Cuts DATA at every occurrence of the separator and drops empty pieces. For example, with ";"
  // the text "a;;b;" gives "a" and "b".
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
  // A column is primary when its name equals the table's primary column name. A column index
  // outside the table never counts as primary.
  const bool primary = cell.col >= 0 && cell.col < table.NumColumns() &&
                       table.ColumnName(cell.col) == table.primaryColumn();
  if (primary) {
    // On the primary column, the value is the text before the first separator, and it may be
    // empty. "x;y" gives "x", while ";y" gives "" and leaves the cell empty.
    const std::string_view first = rest.substr(0, std::min(rest.find(separator), rest.size()));
    // The duplicate check runs only for a non-empty value and only when the addressed cell exists.
    if (!first.empty() && std::as_const(table).cell(cell.row, cell.col) != nullptr) {
      const int owner = table.FindRowByPrimary(first);
      // A row of -1 is compared as the last row, so the row being set is never counted as another
      // owner of the value.
      const int row = cell.row == -1 ? table.NumRows() - 1 : cell.row;
      if (owner >= 0 && owner != row) {
        return Fail(request, table_error::kSetCellLine, CellInfo(cell));
      }
    }
    // The cell is cleared first and one line is inserted, so the primary cell holds at most one
    // line.
    table.ClearCell(cell.row, cell.col);
    if (!first.empty()) (void)table.InsertCellLine(cell.row, cell.col, first, -1);
    return true;
  }
  // Every other column gets one line per piece. The insert results are ignored, so the command
  // reports success either way.
  table.ClearCell(cell.row, cell.col);
  for (const std::string_view piece : pieces) {
    (void)table.InsertCellLine(cell.row, cell.col, piece, -1);
  }
  return true;
}

bool InsertCellLine(TzRequest& request, TzServerCommand& command, const TzOutput&,
                    const TzCellAddress& cell) {
  std::string line_text;
  // Unlike the other line commands, a missing LINE_INDEX here passes 0 to ToIndex rather than 1.
  const int line = LineNumber(command, "LINE_INDEX", 0, &line_text);
  if (!cell.table().InsertCellLine(cell.row, cell.col, command.Get("LINE"), ToIndex(line))) {
    return Fail(request, table_error::kInsertCellLine, CellInfo(cell) + " - line:" + line_text);
  }
  return true;
}

bool RemoveCellLine(TzRequest&, TzServerCommand& command, const TzOutput&,
                    const TzCellAddress& cell) {
  std::string line_text;
  const int line = LineNumber(command, "LINE_INDEX", 1, &line_text);
  // The command succeeds without checking the outcome of the removal.
  cell.table().RemoveCellLine(cell.row, cell.col, ToIndex(line));
  return true;
}

bool SwapCellLines(TzRequest& request, TzServerCommand& command, const TzOutput&,
                   const TzCellAddress& cell) {
  // Both indexes are required and are checked before either is parsed. Neither has a default,
  // unlike LINE_INDEX in the other commands.
  const std::string first = Param(command, "LINE_INDEX1");
  if (first.empty()) return BadParameter(request, command, "LINE_INDEX1");
  const std::string second = Param(command, "LINE_INDEX2");
  if (second.empty()) return BadParameter(request, command, "LINE_INDEX2");
  cell.table().SwapCellLines(cell.row, cell.col, ToIndex(ParseDecimal(first)),
                             ToIndex(ParseDecimal(second)));
  return true;
}

// Each handler is wrapped in OnCell, which works out the ROW or PRIMARY and COL or COLNAME address
// and hands the handler a TzCellAddress.
constexpr TzLocalCommand kCommands[] = {
    {"OBJECT", "TABLE_CLEAR_CELL", OnCell<ClearCell>, false},
    {"OBJECT", "TABLE_SORT_CELL", OnCell<SortCell>, false},
    {"OBJECT", "TABLE_GET_CELL_NUM_LINES", OnCell<GetCellNumLines>, false},
    {"OBJECT", "TABLE_GET_CELL_LINE", OnCell<GetCellLine>, false},
    {"OBJECT", "TABLE_SET_CELL_LINE", OnCell<SetCellLine>, false},
    {"OBJECT", "TABLE_GET_CELL", OnCell<GetCell>, false},
    {"OBJECT", "TABLE_SET_CELL", OnCell<SetCell>, false},
    {"OBJECT", "TABLE_INSERT_CELL_LINE", OnCell<InsertCellLine>, false},
    {"OBJECT", "TABLE_REMOVE_CELL_LINE", OnCell<RemoveCellLine>, false},
    {"OBJECT", "TABLE_SWAP_CELL_LINES", OnCell<SwapCellLines>, false},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run of the program.
std::span<const TzLocalCommand> tablecmd::TableCellCommands() { return kCommands; }
