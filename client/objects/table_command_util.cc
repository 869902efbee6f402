// The pieces every group of TABLE_ command handlers shares: the table lookup, row and column
// addresses, and the result object of searches and paged reads.
#include "objects/table_command_util.h"

#include <string>
#include <string_view>

#include "base/text.h"
#include "objects/object_command_util.h"
#include "objects/object_commands.h"

using objcmd::Fail;
using objcmd::Param;
using objcmd::ParamUpper;

namespace tablecmd {

// The name is stored before the lookup, so the caller's failure infos can quote target->name even
// when false is returned. The result is false exactly when LookupAs gives null.
bool FindTable(TzRequest& request, const TzServerCommand& command, TzTableTarget* target) {
  target->name = Param(command, "NAME");
  target->object = LookupAs<TzObjTable>(request, target->name, obj_type::kTable);
  return target->object != nullptr;
}

// For command TABLE_JOIN and names "FOREIGN" the info is "OBJECT:TABLE_JOIN:FOREIGN". Several
// names travel as one string joined by ';', as in "COL;COLNAME".
bool BadParameter(TzRequest& request, const TzServerCommand& command, std::string_view names) {
  std::string info = "OBJECT:";
  info += command.command;
  info += ':';
  info += names;
  return Fail(request, request_error::kBadParameter, info, "REQUEST");
}

bool Yes(const TzServerCommand& command, std::string_view name) {
  return ParamUpper(command, name) == "YES";
}

std::string RawOr(const TzServerCommand& command, std::string_view name,
                  std::string_view fallback) {
  // Reads through command.Get rather than Param, so a non-empty value comes back exactly as sent.
  const std::string& value = command.Get(name);
  return value.empty() ? std::string(fallback) : value;
}

void WriteNumber(TzRequest& request, const TzServerCommand& command, const TzOutput& output,
                 long long number) {
  request.WriteResult(command, std::to_string(number), output);
}

std::string JoinLines(const Intdbfield* cell, std::string_view separator) {
  std::string text;
  if (cell == nullptr) return text;
  const int count = cell->NumLines();
  for (int i = 0; i < count; ++i) {
    // The separator goes only between lines: lines "a" and "b" with "|" give "a|b", one line gives
    // no separator, and a cell with no lines gives an empty string.
    if (i > 0) text += separator;
    text += cell->Line(i);
  }
  return text;
}

bool RowAddress(TzRequest& request, const TzServerCommand& command, const TzObjTable& object,
                int* row, std::string* rowText) {
  *rowText = Param(command, "ROW");
  const int number = ParseDecimal(*rowText);
  // A ROW of 0 falls through to PRIMARY. ROW 3 gives index 2 and ROW -5 gives -6, with no range
  // check here.
  if (number != 0) {
    *row = ToIndex(number);
    return true;
  }
  // Without PRIMARY the row is -1, which the handlers read as the last row; RemoveRow, for one,
  // turns it into NumRows() - 1.
  if (!command.Exists("PRIMARY")) {
    *row = -1;
    return true;
  }
  const std::string primary = Param(command, "PRIMARY");
  *row = object.table().FindRowByPrimary(primary);
  if (*row == -1) return Fail(request, table_error::kPrimaryRow, object.name() + ":" + primary);
  return true;
}

bool ColumnAddress(TzRequest& request, const TzServerCommand& command, const Intdbtable& table,
                   int* col, std::string* colText) {
  *colText = Param(command, "COL");
  const std::string col_name = Param(command, "COLNAME");
  if (colText->empty() && col_name.empty()) return BadParameter(request, command, "COL;COLNAME");
  *col = col_name.empty() ? ToIndex(ParseDecimal(*colText)) : table.FindColumn(col_name);
  return true;
}

std::string CellInfo(const TzCellAddress& cell) {
  return cell.name + " - row:" + cell.rowText + " - col:" + cell.colText;
}

TzObjTable* FreshResultObject(TzRequest& request, const std::string& name) {
  TzLocalContainer& container = request.container;
  // Removing first makes the result replace any object of that name, whatever its type.
  container.RemoveObject(name);
  if (!container.CreateObject(name, obj_type::kTable)) {
    Fail(request, object_error::kCannotCreate, name);
    return nullptr;
  }
  // The object is looked up again and its type checked, and the static_cast below rests on that
  // check.
  TzObj* object = container.FindObject(name);
  if (object == nullptr || object->type() != obj_type::kTable) {
    Fail(request, object_error::kCannotCreate, name);
    return nullptr;
  }
  auto* table = static_cast<TzObjTable*>(object);
  table->Resync();
  return table;
}

}  // namespace tablecmd
