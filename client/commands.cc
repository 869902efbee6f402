// The table of local commands: the one place that knows the handlers of every module (request
// and variables, objects, tables), above all of them, so that none has to include another's
// command headers.
#include <algorithm>
#include <vector>

#include "core/dispatcher.h"
#include "core/request_commands.h"
#include "objects/object_commands.h"
#include "objects/table_commands.h"
#include "exchange/xml_command.h"

namespace {

// Sorted by class, then command, for binary search.
std::vector<TzLocalCommand> BuildTable() {
  std::vector<TzLocalCommand> table;
  for (const auto& entry : RequestCommands()) table.push_back(entry);
  for (const auto& entry : VariableCommands()) table.push_back(entry);
  for (const auto& entry : ObjectCommands()) table.push_back(entry);
  for (const auto& entry : TableCommands()) table.push_back(entry);
  for (const auto& entry : XmlCommands()) table.push_back(entry);
  std::sort(table.begin(), table.end(), [](const TzLocalCommand& a, const TzLocalCommand& b) {
    return a.className != b.className ? a.className < b.className : a.command < b.command;
  });
  return table;
}

}  // namespace

const std::vector<TzLocalCommand>& LocalCommandTable() {
  static const std::vector<TzLocalCommand> table = BuildTable();
  return table;
}
