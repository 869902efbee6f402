// The server exchange of a request's command buffer. The transport below it is in place
// (ConnectionForRequest, TzHttpConnection::Exchange), but the command message and the reading of
// the reply are not yet: every exchange fails with "Cannot get connection" and the request
// stays usable, its buffered commands still unsent.
#include "core/request.h"
#include "transport/connection_target.h"

bool TzRequest::SendCommands(bool stop_on_error, const TzOutput& output) {
  (void)stop_on_error;
  (void)output;
  const TzConnectionTarget target = ReadConnectionTarget(server, ssl);
  error.SetLocal("REQUEST", request_error::kNoConnection, target.connectHost());
  return false;
}
