// Handlers of the OBJECT commands whose names begin with TABLE_: they find a table object in the
// request's container, run the table engine on its table and report failures in the request
// error.
#ifndef TZC_OBJECTS_TABLE_COMMANDS_H_
#define TZC_OBJECTS_TABLE_COMMANDS_H_

#include <span>

#include "core/dispatcher.h"

// The TABLE_ entries of the OBJECT class for the dispatcher's table.
std::span<const TzLocalCommand> TableCommands();

#endif  // TZC_OBJECTS_TABLE_COMMANDS_H_
