// The one status type inside the library: what a socket operation, the reading or writing of an
// HTTP message, or an exchange with the server ended with. An error number (an operating-system
// error as a Winsock number, or the TLS library's own) travels beside the status in TzResult,
// never added into it, so no failure can ever read as a count. The C entry points turn statuses
// into their 1 / 0 / -1 and the request error; no status leaves the library.
#ifndef TZC_BASE_STATUS_H_
#define TZC_BASE_STATUS_H_

#include <cstdint>

enum class TzStatus : uint8_t {
  kOk,               // done (bytes read, "ready", "sent", a complete message, a final answer)
  kNothingYet,       // nothing within a wait the caller chose and may repeat
  kTimedOut,         // nothing within the reply or connect time limit
  kNotConnected,     // no connection
  kBadArgument,      // a null buffer
  kTruncated,        // a TLS stream ended without close_notify: what came may be cut short
  kIoError,          // a receive or send failed (number: the Winsock number or TLS category)
  kWaitError,        // a wait failed, or the socket reports a pending error (number)
  kPeerClosed,       // the peer closed before the message was complete
  kNoMemory,         // out of memory; also a limit passed, a length that cannot be read, a
                     // body file that cannot be written (the message's failure text says which)
  kNoBoundary,       // a multipart message without a boundary
  kNoTempFile,       // no temporary file could be made for a body
  kNetworkFailure,   // an exchange failed: the network, a 403 answer, too many passes
  kHostAuthFailed,   // an exchange failed: authentication towards the server
  kProxyAuthFailed,  // an exchange failed: authentication towards the proxy
};

// A status with the error number beside it (0 when it carries none).
struct TzResult {
  TzStatus status = TzStatus::kOk;
  int number = 0;
};

// The status's name in words ("timed out"), for error texts and test messages.
constexpr const char* StatusName(TzStatus status) {
  switch (status) {
    case TzStatus::kOk:
      return "ok";
    case TzStatus::kNothingYet:
      return "nothing yet";
    case TzStatus::kTimedOut:
      return "timed out";
    case TzStatus::kNotConnected:
      return "not connected";
    case TzStatus::kBadArgument:
      return "bad argument";
    case TzStatus::kTruncated:
      return "truncated";
    case TzStatus::kIoError:
      return "input/output error";
    case TzStatus::kWaitError:
      return "wait error";
    case TzStatus::kPeerClosed:
      return "closed by the peer";
    case TzStatus::kNoMemory:
      return "out of memory";
    case TzStatus::kNoBoundary:
      return "no boundary";
    case TzStatus::kNoTempFile:
      return "no temporary file";
    case TzStatus::kNetworkFailure:
      return "network failure";
    case TzStatus::kHostAuthFailed:
      return "server authentication failed";
    case TzStatus::kProxyAuthFailed:
      return "proxy authentication failed";
  }
  return "unknown";
}

#endif  // TZC_BASE_STATUS_H_
