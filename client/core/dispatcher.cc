// The table of local commands and the routing over it.
#include "core/dispatcher.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/request_commands.h"
#include "objects/object_commands.h"
#include "objects/table_commands.h"

namespace {

// Sorted by class, then command, for binary search.
std::vector<TzLocalCommand> BuildTable() {
  std::vector<TzLocalCommand> table;
  for (const auto& entry : RequestCommands()) table.push_back(entry);
  for (const auto& entry : VariableCommands()) table.push_back(entry);
  for (const auto& entry : ObjectCommands()) table.push_back(entry);
  for (const auto& entry : TableCommands()) table.push_back(entry);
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

bool RunLocalCommand(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  if (command.className != "REQUEST" || command.command != "ERROR_INFO") request.error.Reset();

  const auto& table = LocalCommandTable();
  const auto found = std::lower_bound(
      table.begin(), table.end(), command, [](const TzLocalCommand& entry, const TzServerCommand& c) {
        return entry.className != c.className ? entry.className < c.className
                                              : entry.command < c.command;
      });
  if (found == table.end() || found->className != command.className ||
      found->command != command.command) {
    const bool known_class =
        std::any_of(table.begin(), table.end(),
                    [&](const TzLocalCommand& entry) { return entry.className == command.className; });
    if (!known_class) {
      request.error.SetLocal("REQUEST", request_error::kUnknownClass, command.className);
    } else {
      request.error.SetLocal("REQUEST", request_error::kUnknownCommand,
                             command.className + ":" + command.command);
    }
    return false;
  }
  const bool ok = found->handler(request, command, output);
  return found->alwaysSucceeds || ok;
}
