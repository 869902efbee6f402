// TABLE_ commands that compose a table with another one: marking the rows that another table
// selects (TABLE_SELECT_FROM), joining another table's columns by a key (TABLE_JOIN) and adding
// another table's rows (TABLE_ADD_TABLE).
#include <string>
#include <string_view>

#include "base/text.h"
#include "objects/object_command_util.h"
#include "objects/object_commands.h"
#include "objects/table_command_util.h"
#include "table/intdb_table.h"

using objcmd::Fail;
using objcmd::Param;
using objcmd::ParamUpper;
using tablecmd::BadParameter;
using tablecmd::OnTable;
using tablecmd::ToIndex;
using tablecmd::TzTableTarget;

namespace {

// OnTable finds NAME before this runs, so a missing NAME is reported ahead of a missing SOURCE,
// the opposite of AddTable.
bool SelectFrom(TzRequest& request, TzServerCommand& command, const TzOutput&,
                const TzTableTarget& target) {
  auto* source = LookupAs<TzObjTable>(request, Param(command, "SOURCE"), obj_type::kTable);
  if (source == nullptr) return false;
  // Exists plus Get, not RawOr: an explicitly empty SELECTED_YES or SELECTED_NO stays empty, and
  // only an absent one becomes "YES" or "NO".
  const std::string yes =
      command.Exists("SELECTED_YES") ? command.Get("SELECTED_YES") : std::string("YES");
  const std::string no =
      command.Exists("SELECTED_NO") ? command.Get("SELECTED_NO") : std::string("NO");
  // A column given by name, or else by its 1-based number, in the table it belongs to.
  auto column = [&](const Intdbtable& table, std::string_view numberParam,
                    std::string_view nameParam, std::string_view info, int* col) {
    // The same rule as ColumnAddress, but the parameter names are passed in so it can address a
    // column of the source as well as of the target. A name wins over a number when both are sent.
    const std::string number = Param(command, numberParam);
    const std::string col_name = Param(command, nameParam);
    if (number.empty() && col_name.empty()) return BadParameter(request, command, info);
    *col = col_name.empty() ? ToIndex(ParseDecimal(number)) : table.FindColumn(col_name);
    return true;
  };
  Intdbtable& table = target.table();
  int source_col = -1, col = -1, selected_col = -1;
  // Source column, target column, then selected column: the first one with neither number nor name
  // stops the command with REQUEST 102, and the later ones are not read.
  if (!column(source->table(), "SOURCE_COL", "SOURCE_COLNAME", "SOURCE_COL", &source_col) ||
      !column(table, "COL", "COLNAME", "COL;COLNAME", &col) ||
      !column(table, "SELECTED_COL", "SELECTED_COLNAME", "SELECTED_COL", &selected_col)) {
    return false;
  }
  // The match is case-sensitive unless CASE_SENSITIVE is "NO" in any letter case; "FALSE" or a
  // missing value keeps it on.
  const bool case_sensitive = ParamUpper(command, "CASE_SENSITIVE") != "NO";
  if (!table.SelectFrom(&source->table(), source_col, col, selected_col, yes, no, case_sensitive)) {
    return Fail(request, table_error::kSelectFrom, target.name);
  }
  return true;
}

bool Join(TzRequest& request, TzServerCommand& command, const TzOutput&,
          const TzTableTarget& target) {
  const std::string foreign_name = Param(command, "SNAME");
  auto* foreign = LookupAs<TzObjTable>(request, foreign_name, obj_type::kTable);
  if (foreign == nullptr) return false;
  const std::string key = Param(command, "FOREIGN");
  // FOREIGN is checked only after both tables are found, so a missing SNAME is reported ahead of a
  // missing FOREIGN.
  if (key.empty()) return BadParameter(request, command, "FOREIGN");
  const std::string columns = Normalized(command.Get("COLUMNS"), true);
  // REPLACE goes through Yes, so only "yes" in some letter case turns it on. A failed join quotes
  // "NAME;SNAME".
  if (!target.table().Join(&foreign->table(), columns, key, tablecmd::Yes(command, "REPLACE"))) {
    return Fail(request, table_error::kJoin, target.name + ";" + foreign_name);
  }
  return true;
}

// The source SNAME is looked up before the table NAME, so a missing source is the failure a
// command with neither reports.
bool AddTable(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string source_name = Param(command, "SNAME");
  auto* source = LookupAs<TzObjTable>(request, source_name, obj_type::kTable);
  if (source == nullptr) return false;
  TzTableTarget target;
  if (!tablecmd::FindTable(request, command, &target)) return false;
  const std::string mode_text = ParamUpper(command, "MODE");
  // MODE "REPLACE" gives kAddReplace and "NO_REPLACE" gives kAddNoReplace; anything else, a
  // missing MODE included, gives kAddStrict.
  const int mode = mode_text == "REPLACE"      ? Intdbtable::kAddReplace
                   : mode_text == "NO_REPLACE" ? Intdbtable::kAddNoReplace
                                               : Intdbtable::kAddStrict;
  if (!target.table().AddTable(&source->table(), mode)) {
    // Here the source comes first in the info, "SNAME;NAME", the reverse of Join's order.
    return Fail(request, table_error::kAddTable, source_name + ";" + target.name);
  }
  return true;
}

// TABLE_ADD_TABLE is registered without OnTable because its handler does both lookups itself, in
// its own order.
constexpr TzLocalCommand kCommands[] = {
    {"OBJECT", "TABLE_SELECT_FROM", OnTable<SelectFrom>, false},
    {"OBJECT", "TABLE_JOIN", OnTable<Join>, false},
    {"OBJECT", "TABLE_ADD_TABLE", AddTable, false},
};

}  // namespace

std::span<const TzLocalCommand> tablecmd::TableCompositionCommands() { return kCommands; }
