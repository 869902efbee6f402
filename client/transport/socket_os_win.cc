// The transport's socket calls on Winsock 2. Error numbers are Winsock's own, as the system
// gives them (WSAGetLastError).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
// Order matters: these need winsock2.h.
#include <ws2tcpip.h>

#include <cstring>

#include "transport/socket.h"
#include "transport/socket_os.h"

namespace socket_os {

namespace {

SOCKET AsSocket(Handle handle) { return static_cast<SOCKET>(handle); }

bool SetNonBlocking(SOCKET s, bool on) {
  u_long mode = on ? 1 : 0;
  return ioctlsocket(s, FIONBIO, &mode) == 0;
}

}  // namespace

int LastError() {
  const int error = WSAGetLastError();
  return error != 0 ? error : socket_error::kUnknown;
}

int Resolve(const char* host, int port, std::vector<Endpoint>& endpoints, std::string& reason) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  // The host name is UTF-8; the wide resolver takes any letters.
  const int length = MultiByteToWideChar(CP_UTF8, 0, host, -1, nullptr, 0);
  if (length <= 0) {
    reason = "the name is not UTF-8";
    return WSAHOST_NOT_FOUND;
  }
  std::wstring wide_host(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, host, -1, wide_host.data(), length);
  const std::wstring service = std::to_wstring(port);
  ADDRINFOW* found = nullptr;
  int rc = GetAddrInfoW(wide_host.c_str(), service.c_str(), &hints, &found);
  if (rc == 0) {
    for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
        AddEndpoint(endpoints, a->ai_addr, a->ai_addrlen, a->ai_family);
      }
    }
    if (endpoints.empty()) rc = WSAHOST_NOT_FOUND;
  }
  if (found != nullptr) FreeAddrInfoW(found);
  if (rc == 0) return 0;
  reason = rc == WSATRY_AGAIN ? "temporary failure in name resolution" : "host not found";
  return rc == WSATRY_AGAIN ? WSATRY_AGAIN : WSAHOST_NOT_FOUND;
}

bool IsIpLiteral(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

Handle Open(const Endpoint& endpoint) {
  // Not inherited by child processes; non-blocking for the connect.
  const SOCKET s =
      WSASocketW(endpoint.family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  if (!SetNonBlocking(s, true)) {
    const int error = WSAGetLastError();
    closesocket(s);
    WSASetLastError(error);
    return kNoSocket;
  }
  return static_cast<Handle>(s);
}

int StartConnect(Handle handle, const Endpoint& endpoint) {
  if (connect(AsSocket(handle), reinterpret_cast<const sockaddr*>(endpoint.address),
              endpoint.size) == 0) {
    return 0;
  }
  const int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS ? 1 : -1;
}

int PendingError(Handle handle) {
  int pending = 0;
  int size = sizeof pending;
  if (getsockopt(AsSocket(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending),
                 &size) != 0) {
    return LastError();
  }
  return pending;
}

void PrepareConnected(Handle handle) {
  // The socket stays non-blocking (Winsock has no per-call flag): Receive and Send wait
  // themselves where they must. Heads and bodies of large messages go out in separate writes;
  // do not hold them back.
  const BOOL one = TRUE;
  setsockopt(AsSocket(handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
             sizeof one);
}

int Poll(Handle handle, bool write, int milliseconds) {
  // select rather than WSAPoll: older systems' WSAPoll never reports a refused connect. A
  // failed connect shows in the exception set, which ends the wait as well; PendingError then
  // tells what happened.
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(AsSocket(handle), &ready);
  FD_SET(AsSocket(handle), &failed);
  timeval limit{};
  limit.tv_sec = milliseconds / 1000;
  limit.tv_usec = (milliseconds % 1000) * 1000;
  const int rc = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed,
                        milliseconds < 0 ? nullptr : &limit);
  return rc == SOCKET_ERROR ? -1 : (rc == 0 ? 0 : 1);
}

bool HasInput(Handle handle) { return Poll(handle, false, 0) != 0; }

int Receive(Handle handle, char* buffer, int length, bool dontWait) {
  for (;;) {
    const int n = recv(AsSocket(handle), buffer, length, 0);
    if (n != SOCKET_ERROR) return n;
    if (dontWait || WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    if (Poll(handle, false, -1) < 0) return -1;
  }
}

int Send(Handle handle, const char* data, int length) {
  const int n = send(AsSocket(handle), data, length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int64_t SendFile(Handle, std::FILE*, size_t) { return kCannotSendFile; }

bool PeerOnThisMachine(Handle) { return false; }

void Close(Handle handle) {
  shutdown(AsSocket(handle), SD_BOTH);
  closesocket(AsSocket(handle));
}

}  // namespace socket_os
