// The transport beside libcurl against one local server in the same run: keep-alive round
// trips of a small multipart POST, then one large body up (from a file) and down (into a
// temporary file), with the peak memory of each client over its bulk transfers. Arguments:
// round trips (default 20000) and the bulk size in MiB (default 1024). One line per workload.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../common/curl_client.h"
#include "../common/measure.h"
#include "base/platform.h"
#include "transport/connection.h"

namespace {

// A minimal keep-alive server: every request (head plus Content-Length body) gets "ok".
class Server {
 public:
  Server() {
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
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::thread(Serve, fd).detach();
      }
    });
  }
  ~Server() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  int port = 0;

 private:
  // Bodies are counted and dropped as they arrive, so the server holds no body in memory.
  static void Serve(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::string buffer;
    std::vector<char> piece(1 << 20);
    for (;;) {
      size_t head = buffer.find("\r\n\r\n");
      while (head == std::string::npos) {
        const ssize_t n = recv(fd, piece.data(), piece.size(), 0);
        if (n <= 0) return Finish(fd);
        buffer.append(piece.data(), static_cast<size_t>(n));
        head = buffer.find("\r\n\r\n");
      }
      uint64_t length = 0;
      for (const char* key : {"Content-Length: ", "content-length: "}) {
        const size_t at = buffer.find(key);
        if (at != std::string::npos && at < head)
          length = std::strtoull(&buffer[at + 16], nullptr, 10);
      }
      const bool download = buffer.starts_with("GET /big/");
      const uint64_t wanted = download ? std::strtoull(buffer.c_str() + 9, nullptr, 10) : 0;
      const uint64_t have = std::min<uint64_t>(buffer.size() - head - 4, length);
      buffer.erase(0, head + 4 + have);
      for (uint64_t left = length - have; left > 0;) {
        const ssize_t n = recv(fd, piece.data(), std::min<uint64_t>(piece.size(), left), 0);
        if (n <= 0) return Finish(fd);
        left -= static_cast<uint64_t>(n);
      }
      if (!download) {
        if (send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) <= 0) return Finish(fd);
        continue;
      }
      const std::string answer_head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(wanted) + "\r\n\r\n";
      if (send(fd, answer_head.data(), answer_head.size(), MSG_NOSIGNAL) <= 0) return Finish(fd);
      std::memset(piece.data(), 'd', piece.size());
      for (uint64_t left = wanted; left > 0;) {
        const ssize_t n =
            send(fd, piece.data(), std::min<uint64_t>(piece.size(), left), MSG_NOSIGNAL);
        if (n <= 0) return Finish(fd);
        left -= static_cast<uint64_t>(n);
      }
    }
  }
  static void Finish(int fd) { close(fd); }
  int listener_ = -1;
  std::thread thread_;
};

std::string MultipartBody(const std::string& boundary) {
  std::string body;
  for (int i = 0; i < 4; ++i) {
    body += "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"TZ_CMD" +
            std::to_string(i) + "\"\r\nContent-Length: 280\r\n\r\n" + std::string(280, 'c');
  }
  return body + "\r\n--" + boundary + "--\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 20000;
  Server server;
  const std::string boundary = "tzboundary0123456789";
  const std::string body = MultipartBody(boundary);
  using bench::Clock;

  TzHttpConnection c;
  c.port = static_cast<uint16_t>(server.port);
  TzData* head = c.request.AddPart();
  head->firstLine = "POST /TZS?Tamzo HTTP/1.1";
  c.request.SetHeader("Host", "127.0.0.1:" + std::to_string(server.port));
  c.request.SetHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
  head->body = body;
  c.request.SetHeader("Content-Length", std::to_string(body.size()));
  std::string error;
  auto start = Clock::now();
  long ok = 0;
  for (long i = 0; i < n; ++i) ok += c.Exchange(false, 1 << 20, "", error) == TzStatus::kOk;
  const double ours = bench::SecondsSince(start);

  // Bulk: one body of `mb` MiB up (from a file) and down (into a temporary file), both ways.
  const long mb = argc > 2 ? std::atol(argv[2]) : 1024;
  const uint64_t bulk = static_cast<uint64_t>(mb) << 20;
  const std::string dir = platform::TempDirectory();
  const std::string up_file = dir + "tz_bench_upload.bin";
  {
    FILE* f = std::fopen(up_file.c_str(), "wb");
    std::vector<char> block(1 << 20, 'u');
    for (long i = 0; i < mb; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  TzHttpConnection up;
  up.port = static_cast<uint16_t>(server.port);
  TzData* up_head = up.request.AddPart();
  up_head->firstLine = "POST /TZS?Tamzo HTTP/1.1";
  up.request.SetHeader("Host", "127.0.0.1");
  up_head->bodyFile = up_file;
  up.request.SetHeader("Content-Length", std::to_string(up.request.ContentLength()));
  const bench::PeakMemory ours_peak;
  start = Clock::now();
  const TzStatus up_rc = up.Exchange(true, 20 << 20, dir, error);
  const double ours_up = bench::SecondsSince(start);
  up.request.Reset();
  up_head = up.request.AddPart();
  up_head->firstLine = "GET /big/" + std::to_string(bulk) + " HTTP/1.1";
  up.request.SetHeader("Host", "127.0.0.1");
  up.request.SetHeader("Content-Length", "0");
  start = Clock::now();
  const TzStatus down_rc = up.Exchange(true, 20 << 20, dir, error);
  const double ours_down = bench::SecondsSince(start);
  const uint64_t got = up.response.parts.empty() ? 0 : up.response.parts[0]->BodySize();
  up.response.Reset();
  const long ours_peak_kb = ours_peak.AboveStartKb();

  bench::CurlClient curl;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/TZS?Tamzo";
  curl.PostBytes(
      url, {"Content-Type: multipart/form-data; boundary=" + boundary, "User-Agent: Tamzo"}, body);
  long curl_ok = 0;
  start = Clock::now();
  for (long i = 0; i < n; ++i) curl_ok += curl.Perform();
  const double theirs = bench::SecondsSince(start);

  // libcurl: the same upload from the file and download into a file.
  const bench::PeakMemory curl_peak;
  const bool curl_up_set = curl.PostFile(url, {}, up_file, 2L << 20);
  start = Clock::now();
  const bool curl_up = curl_up_set && curl.Perform();
  const double curl_up_s = bench::SecondsSince(start);
  const std::string down_file = dir + "tz_bench_download.bin";
  curl.Get("http://127.0.0.1:" + std::to_string(server.port) + "/big/" + std::to_string(bulk));
  curl.AnswerTo(down_file);
  start = Clock::now();
  const bool curl_down = curl.Perform();
  const double curl_down_s = bench::SecondsSince(start);
  const long curl_peak_kb = curl_peak.AboveStartKb();
  std::remove(down_file.c_str());
  std::remove(up_file.c_str());

  std::printf("workload=keepalive_post_%zub transport per_s=%.0f ok=%ld\n", body.size(), n / ours,
              ok);
  std::printf("workload=keepalive_post_%zub libcurl per_s=%.0f ok=%ld\n", body.size(), n / theirs,
              curl_ok);
  std::printf("ratio transport/libcurl=%.2f\n", theirs / ours);
  const double gb = static_cast<double>(bulk) / 1e9;
  std::printf("workload=bulk_up_%ldMiB transport GB_per_s=%.2f rc=%s\n", mb, gb / ours_up,
              StatusName(up_rc));
  std::printf("workload=bulk_up_%ldMiB libcurl GB_per_s=%.2f ok=%d\n", mb, gb / curl_up_s,
              curl_up ? 1 : 0);
  std::printf("workload=bulk_down_%ldMiB transport GB_per_s=%.2f rc=%s bytes=%llu\n", mb,
              gb / ours_down, StatusName(down_rc), static_cast<unsigned long long>(got));
  std::printf("workload=bulk_down_%ldMiB libcurl GB_per_s=%.2f ok=%d\n", mb, gb / curl_down_s,
              curl_down ? 1 : 0);
  std::printf("ratio up transport/libcurl=%.2f down transport/libcurl=%.2f\n", curl_up_s / ours_up,
              curl_down_s / ours_down);
  std::printf("peak_kb over the bulk transfers: transport=%ld libcurl=%ld\n", ours_peak_kb,
              curl_peak_kb);
  return 0;
}
