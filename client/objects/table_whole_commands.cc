// TABLE_ commands on a table as a whole: its description, clearing it, searching it into a
// result table, sorting its rows and copying another table into it.
#include <memory>
#include <string>
#include <utility>

#include "base/text.h"
#include "objects/object_command_util.h"
#include "objects/object_commands.h"
#include "objects/table_command_util.h"
#include "table/intdb_table.h"
#include "table/table_status.h"

using objcmd::Fail;
using objcmd::Param;
using tablecmd::BadParameter;
using tablecmd::OnTable;
using tablecmd::TzTableTarget;
using tablecmd::WriteNumber;

namespace {

bool SetDescription(TzRequest&, TzServerCommand& command, const TzOutput&,
                    const TzTableTarget& target) {
  target.table().setDescription(command.Get("DESCRIPTION"));
  return true;
}

bool GetDescription(TzRequest& request, TzServerCommand& command, const TzOutput& output,
                    const TzTableTarget& target) {
  request.WriteResult(command, target.table().description(), output);
  return true;
}

bool Clear(TzRequest&, TzServerCommand&, const TzOutput&, const TzTableTarget& target) {
  target.object->Clear();
  return true;
}

bool ClearData(TzRequest&, TzServerCommand&, const TzOutput&, const TzTableTarget& target) {
  target.table().ClearData(false);
  return true;
}

// The selected rows go into the table object RESULT, which replaces any object of that name.
// The source is searched before RESULT is replaced, so RESULT may name the source itself: a
// successful search then replaces the source by its result, a failed one leaves it as it was.
bool Search(TzRequest& request, TzServerCommand& command, const TzOutput& output,
            const TzTableTarget& target) {
  TzObjTable* source = target.object;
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
  const std::string failure = target.name + " - " + query;
  if (status != kTableOk && request.container.FindObject(result_name) == source) {
    WriteNumber(request, command, output, -1);
    return Fail(request, table_error::kSearch, failure);
  }
  TzObjTable* result = tablecmd::FreshResultObject(request, result_name);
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

bool Sort(TzRequest&, TzServerCommand& command, const TzOutput&, const TzTableTarget& target) {
  target.table().SortRows(Param(command, "SORT"));
  return true;
}

bool CreateFrom(TzRequest& request, TzServerCommand& command, const TzOutput&,
                const TzTableTarget& target) {
  const std::string source_name = Param(command, "SNAME");
  if (source_name.empty()) return BadParameter(request, command, "SNAME");
  auto* source = LookupAs<TzObjTable>(request, source_name, obj_type::kTable);
  if (source == nullptr) return false;
  target.table().CopyFrom(source->table(), false);
  target.object->Resync();
  return true;
}

constexpr TzLocalCommand kCommands[] = {
    {"OBJECT", "TABLE_SET_DESCRIPTION", OnTable<SetDescription>, false},
    {"OBJECT", "TABLE_GET_DESCRIPTION", OnTable<GetDescription>, false},
    {"OBJECT", "TABLE_CLEAR", OnTable<Clear>, false},
    {"OBJECT", "TABLE_CLEAR_DATA", OnTable<ClearData>, false},
    {"OBJECT", "TABLE_SEARCH", OnTable<Search>, false},
    {"OBJECT", "TABLE_SORT", OnTable<Sort>, false},
    {"OBJECT", "TABLE_CREATE_FROM", OnTable<CreateFrom>, false},
};

}  // namespace

std::span<const TzLocalCommand> tablecmd::WholeTableCommands() { return kCommands; }
