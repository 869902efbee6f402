// A small server on 127.0.0.1 (port 0) for tests: every accepted connection runs a
// script of the test on its own thread, which reads what the client sent and answers exact
// bytes. Stopping the server closes the listener and joins every script.
#ifndef TZC_TESTS_SUPPORT_SCRIPTED_SERVER_H_
#define TZC_TESTS_SUPPORT_SCRIPTED_SERVER_H_

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
// Order matters: this needs winsock2.h.
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_peer {

// The few socket calls of the servers, on POSIX sockets or on Winsock. A script gets its
// connection as a Socket; pollfd, POLLIN, POLLOUT and setsockopt with a `const char*` option
// are the same on both.
#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;

// Winsock is started once for the servers' own sockets (counted apart from the library's).
inline void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
// A TCP socket for IPv4 (non-blocking if asked).
inline Socket NewSocket(bool nonBlocking = false) {
  StartSockets();
  const Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  u_long on = 1;
  if (nonBlocking && s != INVALID_SOCKET) ioctlsocket(s, FIONBIO, &on);
  return s;
}
inline Socket Accept(Socket listener) { return accept(listener, nullptr, nullptr); }
inline void CloseSocket(Socket s) { closesocket(s); }
inline int Poll(pollfd* p, unsigned n, int milliseconds) { return WSAPoll(p, n, milliseconds); }
// One receive or send: the count, 0 when the peer closed (receive), or below 0.
inline ptrdiff_t Receive(Socket s, char* buffer, size_t size) {
  return recv(s, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
}
inline ptrdiff_t Send(Socket s, const char* data, size_t size) {
  return send(s, data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
}

// No more bytes go out of `s`: its peer sees the end of its input.
inline void EndOutput(Socket s) { shutdown(s, SD_SEND); }

// Shutting a socket down ends no wait on Winsock (and a receive after it loses what had come),
// so a stopping server marks its connections instead, and WaitInput watches for the mark.
inline std::mutex& EndedLock() {
  static std::mutex lock;
  return lock;
}
inline std::vector<Socket>& Ended() {
  static std::vector<Socket> sockets;
  return sockets;
}
inline bool InputEnded(Socket s) {
  std::lock_guard<std::mutex> guard(EndedLock());
  return std::find(Ended().begin(), Ended().end(), s) != Ended().end();
}
// The script of `s` sees the end of its client's input once what has come is read.
inline void EndInput(Socket s) {
  std::lock_guard<std::mutex> guard(EndedLock());
  Ended().push_back(s);
}
// Before `s` is closed (and its number can come again).
inline void ForgetSocket(Socket s) {
  std::lock_guard<std::mutex> guard(EndedLock());
  std::erase(Ended(), s);
}
// Waits at most `milliseconds` for input: 1 readable, 0 nothing came, -1 the input ended.
inline int WaitInput(Socket s, int milliseconds) {
  constexpr int kSlice = 20;
  for (;;) {
    pollfd p{s, POLLIN, 0};
    const int rc = WSAPoll(&p, 1, std::min(milliseconds, kSlice));
    if (rc != 0) return rc > 0 ? 1 : 0;
    if (InputEnded(s)) return -1;
    milliseconds -= kSlice;
    if (milliseconds <= 0) return 0;
  }
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;

inline Socket NewSocket(bool nonBlocking = false) {
  return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}
inline Socket Accept(Socket listener) { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
inline void CloseSocket(Socket s) { close(s); }
inline int Poll(pollfd* p, nfds_t n, int milliseconds) { return poll(p, n, milliseconds); }
inline ptrdiff_t Receive(Socket s, char* buffer, size_t size) { return recv(s, buffer, size, 0); }
// Never raises SIGPIPE.
inline ptrdiff_t Send(Socket s, const char* data, size_t size) {
  return send(s, data, size, MSG_NOSIGNAL);
}

// No more bytes go out of `s`: its peer sees the end of its input.
inline void EndOutput(Socket s) { shutdown(s, SHUT_WR); }

// The script of `s` sees the end of its client's input once what has come is read.
inline void EndInput(Socket s) { shutdown(s, SHUT_RD); }
inline void ForgetSocket(Socket) {}
// Waits at most `milliseconds` for input: 1 readable (or the input ended), 0 nothing came.
inline int WaitInput(Socket s, int milliseconds) {
  pollfd p{s, POLLIN, 0};
  return poll(&p, 1, milliseconds) > 0 ? 1 : 0;
}
#endif

// Binds `s` to a free port of 127.0.0.1 and, unless `backlog` is below 0, listens: the address
// it got, with port 0 when that failed.
inline sockaddr_in ListenOnLoopback(Socket s, int backlog) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (backlog >= 0 && listen(s, backlog) != 0) ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    address.sin_port = 0;
  }
  return address;
}

#ifdef _WIN32
// Two connected ends of a stream: Winsock has no socket pairs, so a loopback connection.
inline bool ConnectedPair(Socket (&ends)[2]) {
  const Socket listener = NewSocket();
  const sockaddr_in address = ListenOnLoopback(listener, 1);
  ends[0] = ends[1] = kNoSocket;
  if (address.sin_port != 0) {
    ends[0] = NewSocket();
    if (connect(ends[0], reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      ends[1] = Accept(listener);
    }
  }
  CloseSocket(listener);
  return ends[0] != kNoSocket && ends[1] != kNoSocket;
}
#else
// Two connected ends of a stream (a socket pair).
inline bool ConnectedPair(Socket (&ends)[2]) {
  return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
}
#endif

// Sends every byte; false when the client has gone.
inline bool SendAll(Socket fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ptrdiff_t n = Send(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one request: its head up to the blank line and a body of its Content-Length. Empty
// when the client closed first. Waits at most `seconds`.
inline std::string ReadRequest(Socket fd, int seconds = 10) {
  std::string data;
  char c[4096];
  size_t head_end = std::string::npos;
  size_t want = 0;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        head_end += 4;
        std::string lower = data.substr(0, head_end);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const size_t at = lower.find("\ncontent-length:");
        want = at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 16, nullptr, 10);
      }
    }
    if (head_end != std::string::npos && data.size() >= head_end + want) return data;
    const int ready = WaitInput(fd, seconds * 1000);
    if (ready == 0) return data;
    const ptrdiff_t n = ready > 0 ? Receive(fd, c, sizeof c) : 0;
    if (n <= 0) return head_end == std::string::npos ? std::string() : data;
    data.append(c, static_cast<size_t>(n));
  }
}

class ScriptedServer {
 public:
  using Script = std::function<void(Socket fd, int index)>;

  // `receiveBuffer` (bytes, 0: the system's) bounds what the kernel takes in for a connection
  // before the script reads, so that a client's upload waits for a slow reader.
  explicit ScriptedServer(Script script, int receiveBuffer = 0) : script_(std::move(script)) {
    listener_ = NewSocket();
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
               sizeof one);
    if (receiveBuffer > 0) {
      setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                 sizeof receiveBuffer);
    }
    port_ = ntohs(ListenOnLoopback(listener_, 64).sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~ScriptedServer() { Stop(); }

  void Stop() {
    if (stopping_.exchange(true)) return;
    acceptor_.join();  // connections already waiting are still accepted
    CloseSocket(listener_);
    {
      // Scripts waiting for a client that stays connected see the end of its input (what it
      // had sent is still read first).
      std::lock_guard<std::mutex> guard(mutex_);
      for (Socket fd : fds_) EndInput(fd);
    }
    std::vector<std::thread> scripts;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      scripts.swap(scripts_);
    }
    for (std::thread& t : scripts) t.join();
  }

  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void AcceptLoop() {
    for (;;) {
      pollfd p{listener_, POLLIN, 0};
      if (Poll(&p, 1, 20) <= 0) {
        if (stopping_) return;
        continue;
      }
      const Socket fd = Accept(listener_);
      if (fd == kNoSocket) {
        if (stopping_) return;
        continue;
      }
      const int index = accepted_++;
      std::lock_guard<std::mutex> guard(mutex_);
      fds_.push_back(fd);
      scripts_.emplace_back([this, fd, index] {
        script_(fd, index);
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(fds_, fd);
        ForgetSocket(fd);
        CloseSocket(fd);
      });
    }
  }

  Script script_;
  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> scripts_;
  std::vector<Socket> fds_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
inline int UnusedPort() {
  const Socket fd = NewSocket();
  const int port = ntohs(ListenOnLoopback(fd, -1).sin_port);
  CloseSocket(fd);
  return port;
}

// A listener whose queue is full: the kernel drops further connection attempts unanswered, as a
// firewall that swallows packets does.
class BlackHole {
 public:
  BlackHole() {
    listener_ = NewSocket();
    const sockaddr_in a = ListenOnLoopback(listener_, 0);
    port_ = ntohs(a.sin_port);
    // Fill the queue (never accepted) until an attempt stays unanswered.
    for (int i = 0; i < 8; ++i) {
      const Socket fd = NewSocket(true);
      fillers_.push_back(fd);
      connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
      pollfd p{fd, POLLOUT, 0};
      if (Poll(&p, 1, 300) == 0) break;
    }
  }
  ~BlackHole() {
    for (Socket fd : fillers_) CloseSocket(fd);
    CloseSocket(listener_);
  }
  int port() const { return port_; }

 private:
  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::vector<Socket> fillers_;
};

}  // namespace test_peer

#endif  // TZC_TESTS_SUPPORT_SCRIPTED_SERVER_H_
