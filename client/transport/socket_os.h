// The operating system's sockets as the transport uses them: one small set of calls, made of
// POSIX sockets (socket_os_posix.cc) or Winsock 2 (socket_os_win.cc), which CMake picks. Every
// failure is reported as a Winsock error number (socket_error in socket.h), read right after the
// failed call with LastError: on Windows the number the system gave, on POSIX the errno mapped
// by one table. Not for use outside the socket.
#ifndef TZC_TRANSPORT_SOCKET_OS_H_
#define TZC_TRANSPORT_SOCKET_OS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace socket_os {

// A socket of the system (a descriptor, or a Winsock SOCKET), or kNoSocket.
using Handle = intptr_t;
inline constexpr Handle kNoSocket = -1;

// The Winsock number of the calling thread's last failed call of this file.
int LastError();

// One address to connect to (IPv4 or IPv6), as the system's socket address.
struct Endpoint {
  alignas(8) unsigned char address[128] = {};
  int size = 0;
  int family = 0;
};

// Appends an address the resolver gave (IPv4 or IPv6) unless it is already there or too long.
// Shared by both systems' Resolve (socket.cc).
void AddEndpoint(std::vector<Endpoint>& endpoints, const void* address, size_t size, int family);

// The addresses of `host` (a name, an IPv4 address or an IPv6 address without brackets) in the
// resolver's order, each once. 0, or the Winsock number of the failure (11001 no such host,
// 11002 try again) with the resolver's words in `reason`.
int Resolve(const char* host, int port, std::vector<Endpoint>& endpoints, std::string& reason);

// True when `host` is an IPv4 or IPv6 address rather than a name.
bool IsIpLiteral(const std::string& host);

// A new non-blocking TCP socket for the endpoint's family, not inherited by child processes;
// kNoSocket on failure.
Handle Open(const Endpoint& endpoint);

// Starts connecting the non-blocking socket: 0 connected, 1 under way (wait until writable,
// then ask PendingError), -1 failed.
int StartConnect(Handle handle, const Endpoint& endpoint);

// The socket's pending error (its connect's result) as a Winsock number, 0 for none.
int PendingError(Handle handle);

// Readies a connected socket for the transfers: small writes go out at once (no Nagle); on
// POSIX the socket blocks again (each receive and send says itself whether it may wait), on
// Windows it stays non-blocking.
void PrepareConnected(Handle handle);

// Waits until the socket is readable (or writable): 1 ready, 0 time-out, -1 failure.
// A negative limit waits without limit. Interrupted waits go on.
int Poll(Handle handle, bool write, int milliseconds);

// True when bytes (or the peer's close) wait on the socket: nothing is waited for.
bool HasInput(Handle handle);

// One receive into `buffer`: the count, 0 when the peer closed, -1 on failure. With dontWait a
// socket without bytes fails at once with kWouldBlock. Interrupted calls go on.
int Receive(Handle handle, char* buffer, int length, bool dontWait);

// One send that does not wait and never raises SIGPIPE: the count, or -1 (kWouldBlock when the
// peer takes nothing now).
int Send(Handle handle, const char* data, int length);

// What SendFile gives when this system, or this file, cannot be sent from straight.
inline constexpr int64_t kCannotSendFile = -2;

// Sends up to `length` bytes of `file` from its stream position on, straight from the file's
// pages where the system can (Linux: sendfile), without waiting, and moves the position past
// them: the count, 0 at the file's end, -1 on failure (kWouldBlock when the peer takes nothing
// now), or kCannotSendFile.
int64_t SendFile(Handle handle, std::FILE* file, size_t length);

// Whether the connected socket's peer is this machine: its address is a loopback address, or
// the address of the socket's own end (SameMachine). False when an end cannot be told, and
// always on Windows, where no file is sent straight from its pages.
bool PeerOnThisMachine(Handle handle);

// POSIX: the rule of PeerOnThisMachine for the two ends of a connection, IPv4 addresses and
// IPv4 addresses within IPv6 ones compared as one.
bool SameMachine(const Endpoint& local, const Endpoint& peer);

// Shuts both directions down and closes the socket.
void Close(Handle handle);

}  // namespace socket_os

#endif  // TZC_TRANSPORT_SOCKET_OS_H_
