// The OBJECT commands on table objects (TABLE_...), gathered from their groups for the
// dispatcher's table: the whole table (table_whole_commands.cc), table files and separated text
// files (table_file_commands.cc), composition with other tables (table_compose_commands.cc),
// cells and their lines (table_cell_commands.cc), rows and paged reads (table_row_commands.cc),
// columns and the primary key (table_column_commands.cc).
#include "objects/table_commands.h"

#include <vector>

#include "objects/table_command_util.h"

namespace {

std::vector<TzLocalCommand> AllTableCommands() {
  std::vector<TzLocalCommand> all;
  for (const std::span<const TzLocalCommand> group :
       {tablecmd::WholeTableCommands(), tablecmd::TableFileCommands(),
        tablecmd::TableCompositionCommands(), tablecmd::TableCellCommands(),
        tablecmd::TableRowCommands(), tablecmd::TableColumnCommands()}) {
    all.insert(all.end(), group.begin(), group.end());
  }
  return all;
}

}  // namespace

std::span<const TzLocalCommand> TableCommands() {
  static const std::vector<TzLocalCommand> all = AllTableCommands();
  return all;
}
