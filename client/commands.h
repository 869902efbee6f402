// The top of the library: the table of every local command, and the services through which the
// request core reaches the layers above it. Nothing in client/*/ includes this header.
#ifndef TZC_COMMANDS_H_
#define TZC_COMMANDS_H_

#include <span>

#include "core/dispatcher.h"

// Every local command of the library, sorted by class, then command.
std::span<const TzLocalCommand> LocalCommandTable();

// Fills the core's table of services (core/services.h). Runs by itself when the library is
// loaded; calling it again changes nothing.
void InstallLibraryServices();

#endif  // TZC_COMMANDS_H_
