// The routing of local commands over the table of handlers.
#include "core/dispatcher.h"

#include <algorithm>
#include <span>
#include <string>

#include "core/services.h"

bool RunLocalCommand(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  // Every local command starts with a reset request error except REQUEST:ERROR_INFO, which runs
  // with the error the previous command left still in place.
  if (command.className != "REQUEST" || command.command != "ERROR_INFO") request.error.Reset();

  const std::span<const TzLocalCommand> table = Services().localCommands();
  // Binary search, so the table must be sorted by class name and then by command, in the same
  // order the comparator uses; an unsorted table can miss entries that are present.
  const auto found = std::lower_bound(table.begin(), table.end(), command,
                                      [](const TzLocalCommand& entry, const TzServerCommand& c) {
                                        return entry.className != c.className
                                                   ? entry.className < c.className
                                                   : entry.command < c.command;
                                      });
  // lower_bound yields the first entry not less than the command, so a miss is either the end or
  // an entry with a different class or command.
  if (found == table.end() || found->className != command.className ||
      found->command != command.command) {
    // Only on a miss, a linear scan decides between an unknown class (111) and an unknown command
    // of a known class (110).
    const bool known_class = std::any_of(
        table.begin(), table.end(),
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
  // With alwaysSucceeds the call reports success even when the handler returned false, but any
  // error the handler set stays in the request.
  return found->alwaysSucceeds || ok;
}
