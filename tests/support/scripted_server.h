// A small server on 127.0.0.1 (port 0) for tests: every accepted connection runs a
// script of the test on its own thread, which reads what the client sent and answers exact
// bytes. Stopping the server closes the listener and joins every script.
#ifndef TZC_TESTS_SUPPORT_SCRIPTED_SERVER_H_
#define TZC_TESTS_SUPPORT_SCRIPTED_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_peer {

// Sends every byte; false when the client has gone.
inline bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one request: its head up to the blank line and a body of its Content-Length. Empty
// when the client closed first. Waits at most `seconds`.
inline std::string ReadRequest(int fd, int seconds = 10) {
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
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) <= 0) return data;
    const ssize_t n = recv(fd, c, sizeof c, 0);
    if (n <= 0) return head_end == std::string::npos ? std::string() : data;
    data.append(c, static_cast<size_t>(n));
  }
}

class ScriptedServer {
 public:
  using Script = std::function<void(int fd, int index)>;

  // `receiveBuffer` (bytes, 0: the system's) bounds what the kernel takes in for a connection
  // before the script reads, so that a client's upload waits for a slow reader.
  explicit ScriptedServer(Script script, int receiveBuffer = 0) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receiveBuffer > 0) {
      setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 64);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~ScriptedServer() { Stop(); }

  void Stop() {
    if (stopping_.exchange(true)) return;
    acceptor_.join();  // connections already waiting are still accepted
    close(listener_);
    {
      // Scripts waiting for a client that stays connected see the end of its input (what it
      // had sent is still read first).
      std::lock_guard<std::mutex> guard(mutex_);
      for (int fd : fds_) shutdown(fd, SHUT_RD);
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
      if (poll(&p, 1, 20) <= 0) {
        if (stopping_) return;
        continue;
      }
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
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
        close(fd);
      });
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> scripts_;
  std::vector<int> fds_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
inline int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// A listener whose queue is full: the kernel drops further connection attempts unanswered, as a
// firewall that swallows packets does.
class BlackHole {
 public:
  BlackHole() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 0);
    socklen_t size = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    // Fill the queue (never accepted) until an attempt stays unanswered.
    for (int i = 0; i < 8; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      fillers_.push_back(fd);
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 300) == 0) break;
    }
  }
  ~BlackHole() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace test_peer

#endif  // TZC_TESTS_SUPPORT_SCRIPTED_SERVER_H_
