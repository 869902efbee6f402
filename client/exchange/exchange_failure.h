// What the request reports when a message to the server cannot be exchanged, shared by the
// command exchange and the XML modes.
#ifndef TZC_EXCHANGE_EXCHANGE_FAILURE_H_
#define TZC_EXCHANGE_EXCHANGE_FAILURE_H_

#include <string>
#include <string_view>

#include "base/transfer_control.h"
#include "core/error.h"
#include "transport/connection_target.h"

// The server text with the password of any parenthesised proxy credentials replaced by "***",
// for error texts.
std::string ServerTextWithoutSecrets(std::string_view server);

// Sets the request error for a failed TzHttpConnection::Exchange: -2 (the proxy refused our
// credentials) is REQUEST kProxyAuth naming the proxy, -1 (the server refused them) REQUEST
// kHostAuth naming the server, anything else REQUEST kNetwork. `error_text` (why, in words)
// becomes the error's detail. `server` is the request's server text; no error text shows a
// password. An exchange that the caller stopped (`stop` not kNone) is REQUEST kInterrupted
// naming the server, whatever the result, with the stop's words as the detail.
void SetExchangeFailure(TzError& error, int result, const TzConnectionTarget& target,
                        std::string_view server, std::string_view error_text,
                        TzStopReason stop = TzStopReason::kNone);

#endif  // TZC_EXCHANGE_EXCHANGE_FAILURE_H_
