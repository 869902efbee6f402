// The top of the library: the one place that knows the handlers of every module (request and
// variables, objects, tables, the XML exchange), above all of them, so that none has to include
// another's command headers; and the table of services that lets the request core reach the
// objects, the transport and the exchange without linking them.
#include "commands.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/request_commands.h"
#include "core/services.h"
#include "exchange/command_exchange.h"
#include "exchange/xml_command.h"
#include "objects/local_container.h"
#include "objects/object_commands.h"
#include "objects/table_commands.h"
#include "transport/connection.h"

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

constexpr TzServices kServices = {
    .localCommands = &LocalCommandTable,
    .sendCommands = &SendCommands,
    .makeContainer = []() -> TzLocalContainer* { return new (std::nothrow) TzLocalContainer; },
    .deleteContainer = [](TzLocalContainer* container) { delete container; },
    .makeConnectionPool = []() -> TzHttpConnectionList* {
      return new (std::nothrow) TzHttpConnectionList;
    },
    .deleteConnectionPool = [](TzHttpConnectionList* pool) { delete pool; },
    .purgeConnectionPool = [](TzHttpConnectionList& pool) { pool.Purge(); },
    .emptyConnectionPool = [](TzHttpConnectionList& pool) { pool.DropFree(); },
    .releaseConnection = [](TzHttpConnectionList& pool,
                            TzHttpConnection* connection) { pool.Release(connection); },
};

// Installed when the library is loaded, before any entry point can run: the shared library holds
// this file's object like all the others, and the programs that link the static library get the
// object on their link line beside the archives (client/CMakeLists.txt), where no linker drops it.
[[maybe_unused]] const bool g_services_installed = (InstallLibraryServices(), true);

}  // namespace

std::span<const TzLocalCommand> LocalCommandTable() {
  static const std::vector<TzLocalCommand> table = BuildTable();
  return table;
}

void InstallLibraryServices() { InstallServices(kServices); }
