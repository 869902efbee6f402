// A received body that lives in a temporary file, handed to the file that is to keep it: the
// server command exchange (a file object fetched with SYSTEM:OBJECT:GET) and the XML mode (the
// answer in XMLOUT) both store bodies this way.
#ifndef TZC_EXCHANGE_RECEIVED_BODY_H_
#define TZC_EXCHANGE_RECEIVED_BODY_H_

#include <string>

#include "transport/http_protocol.h"

// The part's body file becomes the file at `path` where a move cannot be told from a copy: the
// part owns the file, and platform::MoveFileOver finds the two alike (a large body is then not
// written twice). The part no longer has a body file afterwards. False, with nothing changed,
// when the move is not done.
[[nodiscard]] bool MoveReceivedBodyFile(TzData& part, const std::string& path);

// The same move, else the body file's bytes copied over the file at `path`. False when `path`
// is empty or the copy fails.
[[nodiscard]] bool StoreReceivedBodyFile(TzData& part, const std::string& path);

#endif  // TZC_EXCHANGE_RECEIVED_BODY_H_
