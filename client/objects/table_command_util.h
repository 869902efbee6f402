// Shared pieces of the TABLE_ command handlers: the lookup of the table a command names, row,
// column and cell addresses. Internal to
// client/objects; each group of handlers (table_*_commands.cc) registers its own entries.
#ifndef TZC_OBJECTS_TABLE_COMMAND_UTIL_H_
#define TZC_OBJECTS_TABLE_COMMAND_UTIL_H_

#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error_catalog.h"
#include "base/text.h"
#include "core/dispatcher.h"
#include "core/request.h"
#include "core/server_command.h"
#include "objects/local_object.h"
#include "objects/object_command_util.h"
#include "table/intdb_table.h"

// The codes only these handlers raise are table_error:: in base/error_catalog.h.

namespace tablecmd {

// The table object a command names by NAME, with that name blank-normalised as the failure
// infos quote it.
struct TzTableTarget {
  std::string name;
  TzObjTable* object = nullptr;

  Intdbtable& table() const { return object->table(); }
};

// Looks up the table object named by NAME. False with OBJECT 110 (no such object) or OBJECT 102
// (another type) set, info = the name.
[[nodiscard]] bool FindTable(TzRequest& request, const TzServerCommand& command,
                             TzTableTarget* target);

// A cell a command addresses: its table, then ROW/PRIMARY, then COL/COLNAME, with the texts of
// the row and column as given for the failure infos.
struct TzCellAddress : TzTableTarget {
  int row = -1;
  int col = -1;
  std::string rowText;
  std::string colText;
};

// REQUEST 102 with info "OBJECT:<command>:<names>"; returns false.
bool BadParameter(TzRequest& request, const TzServerCommand& command, std::string_view names);

// A 1-based number from the command turned into a 0-based index, without overflow.
inline int ToIndex(int number) { return number == INT_MIN ? INT_MIN : number - 1; }

inline int ClampToInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// The YES test: normalised, upper-cased, compared with "YES".
bool Yes(const TzServerCommand& command, std::string_view name);

// A raw parameter, or `fallback` when it is empty or missing.
std::string RawOr(const TzServerCommand& command, std::string_view name, std::string_view fallback);

// Delivers `number` in decimal as the command's result.
void WriteNumber(TzRequest& request, const TzServerCommand& command, const TzOutput& output,
                 long long number);

// The lines of a cell joined by `separator`; empty for a missing cell.
std::string JoinLines(const Intdbfield* cell, std::string_view separator);

// The row a command addresses: ROW (1-based) when it is a number other than 0; otherwise the
// row whose primary value is PRIMARY, when PRIMARY is present; otherwise -1, the last row.
// False with OBJECT 142 when PRIMARY finds no row.
bool RowAddress(TzRequest& request, const TzServerCommand& command, const TzObjTable& object,
                int* row, std::string* rowText);

// The column a command addresses: COLNAME when it is not empty (-1 when there is no such
// column), else COL (1-based). False with REQUEST 102 when both are empty.
bool ColumnAddress(TzRequest& request, const TzServerCommand& command, const Intdbtable& table,
                   int* col, std::string* colText);

// "NAME - row:ROW - col:COL", the info of the cell failures.
std::string CellInfo(const TzCellAddress& cell);

// The result object of TABLE_SEARCH and TABLE_GET_ROWS: any object named `name` is replaced by
// an empty table object. Null with OBJECT 103 when the name cannot be created.
TzObjTable* FreshResultObject(TzRequest& request, const std::string& name);

// Reads the two positions a swap names (1-based, both required) and swaps them in the target's
// table with `swap`; false with REQUEST 102 when either is missing.
template <typename Swap>
bool SwapPair(TzRequest& request, const TzServerCommand& command, const TzTableTarget& target,
              const char* firstName, const char* secondName, Swap swap) {
  const std::string first = objcmd::Param(command, firstName);
  if (first.empty()) return BadParameter(request, command, firstName);
  const std::string second = objcmd::Param(command, secondName);
  if (second.empty()) return BadParameter(request, command, secondName);
  swap(target.table(), ToIndex(ParseDecimal(first)), ToIndex(ParseDecimal(second)));
  return true;
}

// A handler that works on the table its command names, found before it runs.
using TableHandler = bool (*)(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                              const TzTableTarget& target);
// A handler that works on one cell, addressed before it runs.
using CellHandler = bool (*)(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                             const TzCellAddress& cell);

// The dispatcher's handler for a TableHandler: the table lookup comes first, so every table
// command fails the same way on a missing or mistyped NAME.
template <TableHandler kHandler>
bool OnTable(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzTableTarget target;
  if (!FindTable(request, command, &target)) return false;
  return kHandler(request, command, output, target);
}

// The same for a CellHandler: table lookup, row address and column address, in that order.
template <CellHandler kHandler>
bool OnCell(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzCellAddress cell;
  if (!FindTable(request, command, &cell)) return false;
  if (!RowAddress(request, command, *cell.object, &cell.row, &cell.rowText)) return false;
  if (!ColumnAddress(request, command, cell.table(), &cell.col, &cell.colText)) return false;
  return kHandler(request, command, output, cell);
}

// The entries of each group of table commands, gathered by TableCommands().
std::span<const TzLocalCommand> WholeTableCommands();
std::span<const TzLocalCommand> TableFileCommands();
std::span<const TzLocalCommand> TableCompositionCommands();
std::span<const TzLocalCommand> TableCellCommands();
std::span<const TzLocalCommand> TableRowCommands();
std::span<const TzLocalCommand> TableColumnCommands();

}  // namespace tablecmd

#endif  // TZC_OBJECTS_TABLE_COMMAND_UTIL_H_
