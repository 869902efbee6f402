// What the socket's TCP half (socket.cc) and its TLS half (socket_tls.cc) share: the plain
// receive and send under the reply time limit, which the TLS layer's BIO is built on, and the
// TLS library's error queue and retry test, which reads and writes in TLS consult.
// Not for use outside the socket.
#ifndef TZC_TRANSPORT_SOCKET_INTERNAL_H_
#define TZC_TRANSPORT_SOCKET_INTERNAL_H_

#include <cstdint>
#include <string>

class TzTransferControl;

namespace socket_internal {

// One receive of at most `length` bytes: the count, 0 when the peer closed, -1 with the Winsock
// number in TransportError (kTimedOut when nothing came within the reply limit, kCancelled when
// the control stopped it).
int RawReceive(intptr_t handle, char* buffer, int length, int replySeconds,
               TzTransferControl* control);

// One send of up to `length` bytes: the count sent (at least 1), or -1 with the Winsock number
// in TransportError. Never raises SIGPIPE.
int RawSend(intptr_t handle, const char* data, int length, int replySeconds,
            TzTransferControl* control);

// The Winsock number of the calling thread's last RawReceive or RawSend; 0 when it did not
// fail (a closed peer included).
int TransportError();

// Empties the TLS library's error queue of this thread into one line of reasons (each once,
// oldest first, at most a few hundred bytes), so that nothing stays behind for a later call
// and nothing is printed anywhere.
std::string DrainTlsErrors();

// Whether a failed TLS call only asks to be repeated.
bool TlsRetry(int error);

}  // namespace socket_internal

#endif  // TZC_TRANSPORT_SOCKET_INTERNAL_H_
