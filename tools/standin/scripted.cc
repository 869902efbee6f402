// Scripted mode: for tests that check exact bytes. Every request (head up to the blank line,
// then Content-Length bytes) is stored whole as DIR/request-N.bin, and request N is answered
// with the bytes of the N-th --reply file (the last one repeats). Plain sockets, no HTTP library.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "standin.h"

namespace standin {

namespace {

// A request head longer than this is refused (the connection is dropped).
constexpr size_t kMaxHead = 1u << 20;
// Answer for every request when no --reply file was given: an empty 200 reply that leaves the
// connection open.
const char kDefaultReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// State shared by all connection threads. The mutex guards requests and open_sockets. replies is
// filled before the first accept and is only read afterwards.
struct Script {
  const Settings& settings;
  std::vector<std::string> replies;
  std::mutex mutex;
  // One counter for all connections, so request numbers follow the order in which requests were
  // read in full.
  uint64_t requests = 0;
  // Sockets still being served, kept so the stopper can shut them down.
  std::vector<int> open_sockets;
};

// Sends until every byte is out. MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE. EINTR is
// retried, and any other error or a zero result gives false.
bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until `buffer` holds at least `want` bytes; false when the peer stops first.
bool Fill(int fd, std::string& buffer, size_t want) {
  char chunk[16384];
  while (buffer.size() < want) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

// Takes one whole request off the front of `buffer` into `request`.
bool ReadRequest(int fd, std::string& buffer, std::string& request) {
  size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    // Each pass asks for one byte more than the buffer holds, so Fill does exactly one successful
    // recv of up to 16384 bytes before the search repeats. A head still without its blank line
    // past kMaxHead bytes drops the connection.
    if (buffer.size() > kMaxHead || !Fill(fd, buffer, buffer.size() + 1)) return false;
  }
  const size_t head = end + 4;
  uint64_t length = 0;
  std::istringstream lines(buffer.substr(0, end));
  // Header names are compared case-insensitively. A missing or non-numeric Content-Length means no
  // body, and when there are several the last one wins.
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(':');
    if (colon != std::string::npos && Lower(Trim(line.substr(0, colon))) == "content-length")
      length = std::strtoull(Trim(line.substr(colon + 1)).c_str(), nullptr, 10);
  }
  // For example, a 40-byte head (blank line included) with "Content-Length: 5" yields a 45-byte
  // request. Bytes beyond it stay in the buffer as the start of the next pipelined request.
  if (!Fill(fd, buffer, head + length)) return false;
  request = buffer.substr(0, head + length);
  buffer.erase(0, head + length);
  return true;
}

void ServeConnection(Script& script, int fd) {
  std::string buffer, request;
  while (ReadRequest(fd, buffer, request)) {
    uint64_t number;
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(script.mutex);
      // With two reply files, requests 1 and 2 get files 1 and 2, and request 3 and every later
      // one get file 2 again.
      number = ++script.requests;
      reply = script.replies.empty()
                  ? kDefaultReply
                  : script.replies[std::min<size_t>(number, script.replies.size()) - 1];
    }
    // A recording failure is only logged; the reply is still sent.
    if (!script.settings.record_dir.empty()) {
      std::string path = script.settings.record_dir + "/request-" + std::to_string(number) + ".bin";
      std::ofstream out(path, std::ios::binary);
      out.write(request.data(), static_cast<std::streamsize>(request.size()));
      if (!out) Log("cannot record " + path);
    }
    Log("scripted request " + std::to_string(number) + ": " + std::to_string(request.size()) +
        " bytes in, " + std::to_string(reply.size()) + " bytes out");
    if (!SendAll(fd, reply)) break;
    // The reply head is lower-cased, so "Connection: close" on any line after the status line ends
    // this connection after the reply, even if the client would send more.
    const std::string reply_head = Lower(reply.substr(0, reply.find("\r\n\r\n")));
    if (reply_head.find("\nconnection: close") != std::string::npos) break;
  }
  {
    std::lock_guard<std::mutex> lock(script.mutex);
    // The socket is removed before it is closed, so the stopper never shuts down a descriptor
    // number that was closed and then reused.
    std::erase(script.open_sockets, fd);
  }
  ::close(fd);
}

}  // namespace

// Every reply file is read whole, in binary, before listening starts, so an unreadable one fails
// startup with status 1 and nothing printed on stdout.
int RunScripted(const Settings& settings) {
  Script script{settings, {}, {}, 0, {}};
  for (const std::string& path : settings.reply_files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "tzstandin: cannot read the reply file %s\n", path.c_str());
      return 1;
    }
    script.replies.emplace_back(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }
  addrinfo hints{};
  // A numeric address with AF_UNSPEC selects IPv4 or IPv6 by its form, with no name lookup. Only
  // the first result is used.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(settings.port);
  if (::getaddrinfo(settings.bind_address.c_str(), service.c_str(), &hints, &found) != 0) {
    std::fprintf(stderr, "tzstandin: cannot listen on %s\n", settings.bind_address.c_str());
    return 1;
  }
  int listener = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  // SO_REUSEADDR allows binding a port that an earlier run left in TIME_WAIT.
  if (listener >= 0) ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  // getsockname reports the port actually bound, which differs from settings.port when that was 0.
  const bool bound = listener >= 0 && ::bind(listener, found->ai_addr, found->ai_addrlen) == 0 &&
                     ::listen(listener, 16) == 0 &&
                     ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::freeaddrinfo(found);
  if (!bound) {
    std::fprintf(stderr, "tzstandin: cannot listen on %s port %d\n", settings.bind_address.c_str(),
                 settings.port);
    return 1;
  }
  const int port = ntohs(address.ss_family == AF_INET6
                             ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                             : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  // Printed and flushed as in the HTTP mode, so tests read the first line the same way.
  std::printf("%d\n", port);
  std::fflush(stdout);
  Log("scripted, listening on " + settings.bind_address + " port " + std::to_string(port));

  std::atomic<bool> stopping{false};
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Waits for SIGTERM or SIGINT, which main blocked in every thread. Shutting down the listener
  // makes the blocked accept4 fail. Shutting down each open socket makes its recv see end of
  // stream, so its thread leaves ServeConnection.
  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    stopping = true;
    ::shutdown(listener, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(script.mutex);
    for (int fd : script.open_sockets) ::shutdown(fd, SHUT_RDWR);
  });
  std::vector<std::thread> connections;
  while (!stopping) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // EINTR and ECONNABORTED are transient. Any other error, including the one caused by the
      // stopper's shutdown, ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    {
      std::lock_guard<std::mutex> lock(script.mutex);
      // The socket is registered under the lock before its thread starts, so the stopper's sweep
      // can reach it.
      script.open_sockets.push_back(fd);
    }
    connections.emplace_back([&script, fd] { ServeConnection(script, fd); });
  }
  // When accept failed without a signal, the stopper is still in sigwait. The pending SIGTERM
  // wakes it so the join returns.
  if (!stopping) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  // Each connection thread ends once its peer closes or its socket is shut down. The listener is
  // closed only after all of them are joined.
  for (std::thread& t : connections) t.join();
  ::close(listener);
  Log("stopped");
  return 0;
}

}  // namespace standin
