// Keep-alive round trips of a 1.3 KB multipart POST against one local server, through the
// transport (TzHttpConnection::Exchange) and through libcurl posting the same bytes to the same
// server in the same run. One line per workload, then the ratio.
#include <arpa/inet.h>
#include <curl/curl.h>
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
  static void Serve(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::string buffer;
    char piece[65536];
    for (;;) {
      size_t head = buffer.find("\r\n\r\n");
      while (head == std::string::npos) {
        const ssize_t n = recv(fd, piece, sizeof piece, 0);
        if (n <= 0) {
          close(fd);
          return;
        }
        buffer.append(piece, static_cast<size_t>(n));
        head = buffer.find("\r\n\r\n");
      }
      size_t length = 0;
      for (const char* key : {"Content-Length: ", "content-length: "}) {
        const size_t at = buffer.find(key);
        if (at != std::string::npos && at < head) length = std::strtoul(&buffer[at + 16], nullptr, 10);
      }
      while (buffer.size() < head + 4 + length) {
        const ssize_t n = recv(fd, piece, sizeof piece, 0);
        if (n <= 0) {
          close(fd);
          return;
        }
        buffer.append(piece, static_cast<size_t>(n));
      }
      buffer.erase(0, head + 4 + length);
      if (send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) <= 0) {
        close(fd);
        return;
      }
    }
  }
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

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 20000;
  Server server;
  const std::string boundary = "tzboundary0123456789";
  const std::string body = MultipartBody(boundary);
  using Clock = std::chrono::steady_clock;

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
  for (long i = 0; i < n; ++i) ok += c.Exchange(false, 1 << 20, "", error) == 1;
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/TZS?Tamzo";
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Content-Type: multipart/form-data; boundary=" + boundary).c_str());
  headers = curl_slist_append(headers, "User-Agent: Tamzo");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  long curl_ok = 0;
  start = Clock::now();
  for (long i = 0; i < n; ++i) curl_ok += curl_easy_perform(curl) == CURLE_OK;
  const double theirs = std::chrono::duration<double>(Clock::now() - start).count();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  curl_global_cleanup();

  std::printf("workload=keepalive_post_%zub transport per_s=%.0f ok=%ld\n", body.size(), n / ours, ok);
  std::printf("workload=keepalive_post_%zub libcurl per_s=%.0f ok=%ld\n", body.size(), n / theirs,
              curl_ok);
  std::printf("ratio transport/libcurl=%.2f\n", theirs / ours);
  return 0;
}
