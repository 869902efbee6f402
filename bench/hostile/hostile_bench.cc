// What a hostile server costs the client: the peak memory that each 20 MiB flood (delimiter
// lines, folded heads of the answer and of a part, tiny headers, an endless trailer, a proxy's
// answer to CONNECT) adds to the process, the time until a server trickling one byte per second
// is given up with ReplyTimeOut=|3|, and the time of a large answer over loopback under the
// same limit (never cut). Arguments: flood size in MiB (default 20), large answer in MiB
// (default 1024). One line per workload.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "../common/measure.h"
#include "transport/connection.h"

namespace {

// What the server sends after reading one request: a head, then `total` bytes made of `unit`
// repeated, then `tail`, each write paused by `pauseMs` (a trickle when unit is one byte).
struct Flood {
  std::string head;
  std::string unit;
  uint64_t total = 0;
  std::string tail;
  int pauseMs = 0;
};

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads one request head and its Content-Length body; false when the client went.
bool ReadRequest(int fd) {
  std::string data;
  char c[4096];
  for (;;) {
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t at = data.find("Content-Length: ");
      const size_t want =
          at == std::string::npos ? 0 : std::strtoull(data.c_str() + at + 16, nullptr, 10);
      if (data.size() >= end + 4 + want) return true;
    }
    const ssize_t n = recv(fd, c, sizeof c, 0);
    if (n <= 0) return false;
    data.append(c, static_cast<size_t>(n));
  }
}

// Streams the flood from a small buffer, so the server itself adds little to the peak.
void Serve(int fd, const Flood& flood) {
  if (!ReadRequest(fd) || !SendAll(fd, flood.head.data(), flood.head.size())) return;
  std::string piece;
  while (piece.size() < 65536 && flood.pauseMs == 0) piece += flood.unit;
  if (piece.empty()) piece = flood.unit;
  for (uint64_t sent = 0; sent < flood.total; sent += piece.size()) {
    if (flood.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(flood.pauseMs));
    if (!SendAll(fd, piece.data(), piece.size())) return;
  }
  SendAll(fd, flood.tail.data(), flood.tail.size());
  // Holds the connection until the client lets go.
  char c;
  while (recv(fd, &c, 1, 0) > 0) {
  }
}

class Server {
 public:
  explicit Server(Flood flood) : flood_(std::move(flood)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 16);
    socklen_t size = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
          if (stop_) return;
          continue;
        }
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        Serve(fd, flood_);
        close(fd);
      }
    });
  }
  ~Server() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port = 0;

 private:
  Flood flood_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Outcome {
  TzStatus rc = TzStatus::kNetworkFailure;
  std::string error;
  double seconds = 0;
  long peakKb = 0;
};

// One exchange against the flood, the connection set up as the command exchange sets it up.
Outcome Run(const Flood& flood, int replyTimeOut, bool tunnel, const std::string& tempDir) {
  Server server(flood);
  TzHttpConnection c;
  c.port = static_cast<uint16_t>(server.port);
  c.connectTimeOut = 5;
  c.socket.replyTimeOut = replyTimeOut;
  if (tunnel) {
    c.tunnel = true;
    c.mode = 2;
    c.targetHost = "server.example";
    c.targetPort = 1082;
  }
  TzData* head = c.request.AddPart();
  head->firstLine = "POST /TZS?Tamzo HTTP/1.1";
  c.request.SetHeader("Host", tunnel ? "server.example:1082" : "127.0.0.1");
  head->body = "payload";
  c.request.SetHeader("Content-Length", std::to_string(c.request.ContentLength()));
  c.response.maxParts = 3;  // one command
  Outcome outcome;
  bench::PeakMemory peak;
  const auto start = bench::Clock::now();
  outcome.rc = c.Exchange(true, 20480 * 1024, tempDir, outcome.error);
  outcome.seconds = bench::SecondsSince(start);
  outcome.peakKb = peak.AboveStartKb();
  c.response.Reset();
  c.socket.Close();
  return outcome;
}

void Report(const char* name, const Outcome& o) {
  std::printf("%-34s rc %s  %7.2f s  peak +%6.1f MiB  (%s)\n", name, StatusName(o.rc), o.seconds,
              static_cast<double>(o.peakKb) / 1024.0, o.error.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t flood = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20) << 20;
  const uint64_t large = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 20;
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("tzc_hostile_bench_" + std::to_string(getpid())))
          .string() +
      "/";
  std::filesystem::create_directories(dir);
  const std::string multipart =
      "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: "
      "1099511627776\r\n\r\n";
  const int limit = 3;
  struct Case {
    const char* name;
    Flood flood;
    bool tunnel;
  };
  const Case cases[] = {
      {"delimiter flood", {multipart, "--B\r\n", flood, ""}, false},
      {"folded head flood", {"HTTP/1.1 200 OK\r\nX-A: 1\r\n", " folded\r\n", flood, ""}, false},
      {"tiny header flood", {"HTTP/1.1 200 OK\r\n", "A:\r\n", flood, ""}, false},
      {"folded part head flood",
       {multipart + "--B\r\nX-A: 1\r\n", " folded\r\n", flood, ""},
       false},
      {"endless trailer",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n", "X-T: 1\r\n",
        flood, ""},
       false},
      {"preamble flood (lines dropped)", {multipart, "no delimiter here\r\n", flood, ""}, false},
      {"proxy 407 body to CONNECT",
       {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"r\"\r\n"
        "Content-Length: " +
            std::to_string(flood) + "\r\n\r\n",
        "x", flood, ""},
       true},
  };
  for (const Case& c : cases) Report(c.name, Run(c.flood, limit, c.tunnel, dir));

  Report("trickle 1 byte/s in the head", Run({"", "H", 1000, "", 1000}, limit, false, dir));
  Report("trickle 1 byte/s in the body",
         Run({"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "b", 1000, "", 1000}, limit, false,
             dir));
  Report("large answer into a file",
         Run({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(large) + "\r\n\r\n", "z",
              large, ""},
             limit, false, dir));
  std::filesystem::remove_all(dir);
  return 0;
}
