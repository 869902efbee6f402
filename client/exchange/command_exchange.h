// The server command exchange (SendCommands, which the request core reaches through its
// services) and the part of it that applies a server's reply to the request, on its own so that
// it can be fed any bytes.
#ifndef TZC_EXCHANGE_COMMAND_EXCHANGE_H_
#define TZC_EXCHANGE_COMMAND_EXCHANGE_H_

#include "core/request.h"
#include "transport/http_protocol.h"

// Sends the request's command buffer to the server in one multipart POST and applies the reply.
// With stopOnError the server stops at the first command that fails. A batch of one command
// delivers its text result through `output`. True when the batch and every command succeeded;
// the request error says why not. REQUIRES: the request's mutex held.
bool SendCommands(TzRequest& request, bool stopOnError, const TzOutput& output);

// Applies a received reply to the request whose command buffer was sent: it must have one part
// per command after the batch part, and the batch part must carry TZ_SESSION_ID (else REQUEST
// 104). Stores the session id and the batch error, each command's error, the objects of
// SYSTEM:OBJECT:GET, and the text result of a lone command when `output` has a buffer. True
// when the batch and every command succeeded; the request error says why not. Runs under the
// request's lock. A file object's body file may be moved onto the object's file; the reply keeps
// everything else (its temporary files go with its Reset).
bool ApplyCommandReply(TzRequest& request, TzHttpProtocol& reply, const TzOutput& output);

#endif  // TZC_EXCHANGE_COMMAND_EXCHANGE_H_
