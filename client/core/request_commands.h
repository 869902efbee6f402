// Handlers of the REQUEST and VARIABLE command classes.
#ifndef TZC_CORE_REQUEST_COMMANDS_H_
#define TZC_CORE_REQUEST_COMMANDS_H_

#include <span>

#include "core/dispatcher.h"

std::span<const TzLocalCommand> RequestCommands();
std::span<const TzLocalCommand> VariableCommands();

#endif  // TZC_CORE_REQUEST_COMMANDS_H_
