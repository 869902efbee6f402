// The local dispatcher: routes commands of the service LOCAL by class and command to their
// handlers. A handler reads the command's parameters, and either delivers one text through
// TzRequest::WriteResult (a query) or none (an action); on failure it sets the request error
// with TzError::SetLocal and returns false. Handlers run under the request's mutex with the
// output cleared and the request error reset.
#ifndef TZC_CORE_DISPATCHER_H_
#define TZC_CORE_DISPATCHER_H_

#include <string_view>

#include "core/request.h"
#include "core/server_command.h"

using TzLocalHandler = bool (*)(TzRequest& request, TzServerCommand& command,
                                const TzOutput& output);

struct TzLocalCommand {
  std::string_view className;
  std::string_view command;
  TzLocalHandler handler;
  bool alwaysSucceeds;  // the dispatcher reports success whatever the handler returned
};

// Runs one local command, found in the table of every local command that the top of the library
// assembles (client/commands.cc) and hands the core through its services. Unknown classes fail
// with REQUEST 111, unknown commands of a known class with REQUEST 110.
bool RunLocalCommand(TzRequest& request, TzServerCommand& command, const TzOutput& output);

#endif  // TZC_CORE_DISPATCHER_H_
