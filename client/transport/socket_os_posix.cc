// The transport's socket calls on POSIX sockets. Error numbers leave as Winsock numbers, mapped
// from errno by FromErrno, so a result code means the same on every platform.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport/socket.h"
#include "transport/socket_os.h"

namespace socket_error {

// Named errors map to their Winsock numbers, ECONNRESET and EPIPE both to a reset; any other
// number from 1 to 9899 becomes 10000 plus it (errno 2 gives 10002), and 0, negatives or larger
// ones give kUnknown.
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

// Reads errno as it stands, so it must come right after the failed call, before anything else can
// change errno.
int LastError() { return socket_error::FromErrno(errno); }

// Appends to whatever endpoints already holds. The port goes as a decimal service with
// AI_NUMERICSERV, so no service name is looked up; a success that yields no IPv4 or IPv6 address
// counts as EAI_NONAME.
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
      if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
        AddEndpoint(endpoints, a->ai_addr, a->ai_addrlen, a->ai_family);
      }
    }
    if (endpoints.empty()) rc = EAI_NONAME;
  }
  if (found != nullptr) freeaddrinfo(found);
  if (rc == 0) return 0;
  reason = gai_strerror(rc);
  // Only EAI_AGAIN becomes kTryAgain; every other resolver failure reads as no such host.
  return rc == EAI_AGAIN ? kTryAgain : kHostNotFound;
}

bool IsIpLiteral(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

Handle Open(const Endpoint& endpoint) {
  // SOCK_CLOEXEC sets close-on-exec in the same call; the socket starts non-blocking so the
  // connect can be waited for with a time limit.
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
  // Any errno other than EINPROGRESS is left for LastError.
  return errno == EINPROGRESS ? 1 : -1;
}

int PendingError(Handle handle) {
  int pending = 0;
  socklen_t size = sizeof pending;
  if (getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
    // When the query itself fails, its own errno stands as the pending error.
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

// poll counts error and hang-up events as ready too, so 1 can mean the next receive or send will
// report a failure; an interrupted poll restarts with the full limit.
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
  // Error and hang-up events make this true as well, so a reset peer reads as input that the next
  // receive then reports.
  return poll(&p, 1, 0) != 0;
}

int Receive(Handle handle, char* buffer, int length, bool dontWait) {
  for (;;) {
    // MSG_DONTWAIT lets a socket that PrepareConnected left blocking take one receive that does
    // not wait.
    const ssize_t n = recv(static_cast<int>(handle), buffer, static_cast<size_t>(length),
                           dontWait ? MSG_DONTWAIT : 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return -1;
  }
}

int Send(Handle handle, const char* data, int length) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, which FromErrno maps to a reset,
    // instead of a signal.
    const ssize_t n = send(static_cast<int>(handle), data, static_cast<size_t>(length),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return -1;
  }
}

int64_t SendFile(Handle handle, std::FILE* file, size_t length) {
  const int fd = fileno(file);
  // ftello gives the stream's logical position, which accounts for what stdio has buffered, so
  // sendfile starts where the caller stands.
  off_t offset = ftello(file);
  if (fd < 0 || offset < 0) return kCannotSendFile;
  const int fd_socket = static_cast<int>(handle);
  const int flags = fcntl(fd_socket, F_GETFL, 0);
  const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
  // The socket is non-blocking for this call only and its flags are restored after, so sendfile
  // never waits for the peer.
  if (blocking) fcntl(fd_socket, F_SETFL, flags | O_NONBLOCK);
  ssize_t n;
  do {
    n = sendfile(fd_socket, fd, &offset, length);
  } while (n < 0 && errno == EINTR);
  // Saved before the restoring fcntl can overwrite errno.
  const int error = errno;
  if (blocking) fcntl(fd_socket, F_SETFL, flags);
  if (n < 0) {
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) return kCannotSendFile;
    errno = error;
    return -1;
  }
  // The stream reads on from where the socket took over (nothing read ahead stays behind).
  if (fseeko(file, offset, SEEK_SET) != 0) return -1;
  return n;
}

namespace {

// Where IPv6 keeps an IPv4 address (::ffff:0:0/96), and its loopback address.
constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
constexpr unsigned char kIpv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// An end's address as 16 bytes of IPv6 (an IPv4 address within ::ffff:0:0/96); false for any
// other family.
bool AsIpv6(const Endpoint& end, unsigned char (&bytes)[16]) {
  if (end.family == AF_INET && end.size >= static_cast<int>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, end.address, sizeof v4);
    std::memcpy(bytes, kMappedPrefix, sizeof kMappedPrefix);
    std::memcpy(bytes + 12, &v4.sin_addr, 4);
    return true;
  }
  if (end.family == AF_INET6 && end.size >= static_cast<int>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, end.address, sizeof v6);
    std::memcpy(bytes, &v6.sin6_addr, 16);
    return true;
  }
  return false;
}

// The local (or the peer's) end of a connected socket.
bool EndOf(Handle handle, bool peer, Endpoint& end) {
  sockaddr_storage address;
  socklen_t size = sizeof address;
  const int fd = static_cast<int>(handle);
  auto* any = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? getpeername(fd, any, &size) : getsockname(fd, any, &size)) != 0) return false;
  // Rejects an address too long for Endpoint rather than cutting it short.
  if (size > sizeof end.address) return false;
  std::memcpy(end.address, &address, size);
  end.size = static_cast<int>(size);
  end.family = address.ss_family;
  return true;
}

}  // namespace

bool SameMachine(const Endpoint& local, const Endpoint& peer) {
  unsigned char mine[16], theirs[16];
  if (!AsIpv6(local, mine) || !AsIpv6(peer, theirs)) return false;
  // Only the peer's address is tested for loopback: any 127.x.x.x, plain or mapped, or ::1 is this
  // machine; otherwise both ends must carry the same address, as when connecting to the machine's
  // own 192.168.1.5.
  const bool ipv4 = std::memcmp(theirs, kMappedPrefix, sizeof kMappedPrefix) == 0;
  if (ipv4 ? theirs[12] == 127 : std::memcmp(theirs, kIpv6Loopback, 16) == 0) return true;
  return std::memcmp(mine, theirs, 16) == 0;
}

bool PeerOnThisMachine(Handle handle) {
  Endpoint local, peer;
  return EndOf(handle, false, local) && EndOf(handle, true, peer) && SameMachine(local, peer);
}

void Close(Handle handle) {
  // shutdown ends the connection for every holder of the descriptor, where close alone only drops
  // this reference.
  shutdown(static_cast<int>(handle), SHUT_RDWR);
  close(static_cast<int>(handle));
}

}  // namespace socket_os
