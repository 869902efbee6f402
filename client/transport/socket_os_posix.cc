// The transport's socket calls on POSIX sockets. Error numbers leave as Winsock numbers, mapped
// from errno by FromErrno, so a result code means the same on every platform.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport/socket.h"
#include "transport/socket_os.h"

namespace socket_error {

int FromErrno(int error) {
  switch (error) {
    case EAGAIN:
      return kWouldBlock;
    case EINPROGRESS:
      return 10036;
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
      return 10024;
    case ENOTSOCK:
      return 10038;
    case EMSGSIZE:
      return 10040;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
    case EPIPE:
      return kConnectionReset;
    case ENOBUFS:
      return 10055;
    case ENOTCONN:
      return kNotConnected;
    case ESHUTDOWN:
      return 10058;
    case ETIMEDOUT:
      return kTimedOut;
    case ECONNREFUSED:
      return kConnectionRefused;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return kHostUnreachable;
    default:
      // Kept distinct as 10000 + the number, within the range every result code can carry.
      return error > 0 && error <= kMaxErrorNumber - 10000 ? 10000 + error : kUnknown;
  }
}

}  // namespace socket_error

namespace socket_os {

namespace {

// The Winsock numbers of a failed name resolution: no such host, and a temporary failure.
constexpr int kHostNotFound = 11001;
constexpr int kTryAgain = 11002;

}  // namespace

int LastError() { return socket_error::FromErrno(errno); }

int Resolve(const char* host, int port, std::vector<Endpoint>& endpoints, std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = getaddrinfo(host, service.c_str(), &hints, &found);
  if (rc == 0) {
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
          a->ai_addrlen > sizeof(Endpoint::address)) {
        continue;
      }
      Endpoint endpoint;
      std::memcpy(endpoint.address, a->ai_addr, a->ai_addrlen);
      endpoint.size = static_cast<int>(a->ai_addrlen);
      endpoint.family = a->ai_family;
      bool seen = false;
      for (const Endpoint& e : endpoints) {
        seen = seen ||
               (e.size == endpoint.size && std::memcmp(e.address, endpoint.address, e.size) == 0);
      }
      if (!seen) endpoints.push_back(endpoint);
    }
    if (endpoints.empty()) rc = EAI_NONAME;
  }
  if (found != nullptr) freeaddrinfo(found);
  if (rc == 0) return 0;
  reason = gai_strerror(rc);
  return rc == EAI_AGAIN ? kTryAgain : kHostNotFound;
}

bool IsIpLiteral(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

Handle Open(const Endpoint& endpoint) {
  const int fd = socket(endpoint.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  return fd;
}

int StartConnect(Handle handle, const Endpoint& endpoint) {
  if (connect(static_cast<int>(handle), reinterpret_cast<const sockaddr*>(endpoint.address),
              static_cast<socklen_t>(endpoint.size)) == 0) {
    return 0;
  }
  return errno == EINPROGRESS ? 1 : -1;
}

int PendingError(Handle handle) {
  int pending = 0;
  socklen_t size = sizeof pending;
  if (getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
    pending = errno;
  }
  return pending == 0 ? 0 : socket_error::FromErrno(pending);
}

void PrepareConnected(Handle handle) {
  const int fd = static_cast<int>(handle);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  // Heads and bodies of large messages go out in separate writes; do not hold them back.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int Poll(Handle handle, bool write, int milliseconds) {
  pollfd p{static_cast<int>(handle), static_cast<short>(write ? POLLOUT : POLLIN), 0};
  for (;;) {
    const int rc = poll(&p, 1, milliseconds);
    if (rc < 0 && errno == EINTR) continue;
    return rc < 0 ? -1 : (rc == 0 ? 0 : 1);
  }
}

bool HasInput(Handle handle) {
  pollfd p{static_cast<int>(handle), POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

int Receive(Handle handle, char* buffer, int length, bool dontWait) {
  for (;;) {
    const ssize_t n = recv(static_cast<int>(handle), buffer, static_cast<size_t>(length),
                           dontWait ? MSG_DONTWAIT : 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return -1;
  }
}

int Send(Handle handle, const char* data, int length) {
  for (;;) {
    const ssize_t n = send(static_cast<int>(handle), data, static_cast<size_t>(length),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return -1;
  }
}

void Close(Handle handle) {
  shutdown(static_cast<int>(handle), SHUT_RDWR);
  close(static_cast<int>(handle));
}

}  // namespace socket_os
