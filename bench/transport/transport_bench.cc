// The transport beside libcurl against one local server in the same run, plain TCP and TLS:
// keep-alive round trips of a small multipart POST, one large body up (from a file) and down
// (into a temporary file), and TLS handshakes (a new connection and one request each, with
// the sessions resumed by both clients, then in full). Each workload runs several times, the two
// clients alternating (which goes first alternates too); a line gives the median rates, the median
// of the run-by-run ratios (tzc's rate over libcurl's) and each client's largest peak memory over
// its runs:
//
//   <workload>: tzc <rate> <unit>, libcurl <rate> <unit>, ratio <x.xx>,
//   peak tzc <n> MiB, libcurl <n> MiB   (on one line)
//
// Arguments: round trips (default 20000), bulk size in MiB (default 1024), runs per workload
// (default 3), handshakes per run (default 300).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../common/curl_client.h"
#include "../common/measure.h"
#include "base/platform.h"
#include "test_certificate.h"
#include "transport/connection.h"

namespace {

// One accepted connection of the server, plain or in TLS.
struct Peer {
  int fd = -1;
  SSL* tls = nullptr;
  long Receive(char* buffer, size_t size) const {
    if (tls == nullptr) return recv(fd, buffer, size, 0);
    const int n = SSL_read(tls, buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)));
    return n > 0 ? n : -1;
  }
  bool SendAll(const char* data, size_t size) const {
    while (size > 0) {
      const long n = tls != nullptr
                         ? SSL_write(tls, data, static_cast<int>(std::min<size_t>(size, 1 << 30)))
                         : send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
};

// A minimal keep-alive server: every request (head plus Content-Length body) gets "ok", and
// "GET /big/<n>" gets n bytes. With a TLS context every connection starts with a handshake.
class Server {
 public:
  explicit Server(SSL_CTX* tls) : tls_(tls) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 64);
    socklen_t size = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::thread(Serve, fd, tls_).detach();
      }
    });
  }
  ~Server() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  int port = 0;

 private:
  // Bodies are counted and dropped as they arrive, so the server holds no body in memory.
  static void Serve(int fd, SSL_CTX* context) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Peer peer{fd, nullptr};
    if (context != nullptr) {
      peer.tls = SSL_new(context);
      SSL_set_fd(peer.tls, fd);
      if (SSL_accept(peer.tls) != 1) return Finish(peer);
    }
    static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::string buffer;
    std::vector<char> piece(1 << 20);
    for (;;) {
      size_t head = buffer.find("\r\n\r\n");
      while (head == std::string::npos) {
        const long n = peer.Receive(piece.data(), piece.size());
        if (n <= 0) return Finish(peer);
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
        const long n = peer.Receive(piece.data(), std::min<uint64_t>(piece.size(), left));
        if (n <= 0) return Finish(peer);
        left -= static_cast<uint64_t>(n);
      }
      if (!download) {
        if (!peer.SendAll(kAnswer, sizeof kAnswer - 1)) return Finish(peer);
        continue;
      }
      const std::string answer_head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(wanted) + "\r\n\r\n";
      if (!peer.SendAll(answer_head.data(), answer_head.size())) return Finish(peer);
      std::memset(piece.data(), 'd', piece.size());
      for (uint64_t left = wanted; left > 0;) {
        const size_t n = std::min<uint64_t>(piece.size(), left);
        if (!peer.SendAll(piece.data(), n)) return Finish(peer);
        left -= n;
      }
    }
  }
  static void Finish(Peer& peer) {
    if (peer.tls != nullptr) {
      SSL_shutdown(peer.tls);
      SSL_free(peer.tls);
    }
    ERR_clear_error();
    close(peer.fd);
  }
  SSL_CTX* tls_ = nullptr;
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

// One run of one client: its seconds and the peak memory above its start; ok false when the
// work failed (the line then says so).
struct Run {
  double seconds = 0;
  long peakKb = 0;
  bool ok = false;
};

Run Measure(const std::function<bool()>& work) {
  const bench::PeakMemory peak;
  const auto start = bench::Clock::now();
  Run run;
  run.ok = work();
  run.seconds = bench::SecondsSince(start);
  run.peakKb = peak.AboveStartKb();
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs both clients `runs` times, alternating, and prints the workload's line. `amount` is
// what one run moves, in `unit`s (MiB, or round trips).
void Compare(const std::string& workload, int runs, double amount, const char* unit,
             const std::function<bool()>& ours, const std::function<bool()>& theirs) {
  std::vector<double> our_rates, their_rates, ratios;
  long our_peak = 0, their_peak = 0;
  bool ok = true;
  for (int r = 0; r < runs; ++r) {
    Run a, b;
    if (r % 2 == 0) {
      a = Measure(ours);
      b = Measure(theirs);
    } else {
      b = Measure(theirs);
      a = Measure(ours);
    }
    ok = ok && a.ok && b.ok;
    our_rates.push_back(amount / a.seconds);
    their_rates.push_back(amount / b.seconds);
    ratios.push_back(b.seconds / a.seconds);
    our_peak = std::max(our_peak, a.peakKb);
    their_peak = std::max(their_peak, b.peakKb);
  }
  std::printf(
      "%s: tzc %.0f %s, libcurl %.0f %s, ratio %.2f, peak tzc %.1f MiB, libcurl %.1f MiB%s\n",
      workload.c_str(), Median(our_rates), unit, Median(their_rates), unit, Median(ratios),
      our_peak / 1024.0, their_peak / 1024.0, ok ? "" : " (FAILED)");
  std::fflush(stdout);
}

// A connection of the transport to the local server, in TLS trusting `caFile` when it is set.
void Aim(TzHttpConnection& c, int port, const std::string& caFile) {
  c.port = static_cast<uint16_t>(port);
  c.tls = !caFile.empty();
  c.socket.useTls = c.tls;
  c.socket.caFile = caFile;
  c.files.caFile = caFile;
}

// A request of one part: the start line, Host, Content-Length of the body (in memory or a file).
void Build(TzHttpConnection& c, const std::string& firstLine, const std::string& body = {},
           const std::string& bodyFile = {}) {
  c.request.Reset();
  TzData* head = c.request.AddPart();
  head->firstLine = firstLine;
  head->body = body;
  head->bodyFile = bodyFile;
  c.request.SetHeader("Host", "127.0.0.1");
  c.request.SetHeader("Content-Length", std::to_string(c.request.ContentLength()));
}

bool Exchange(TzHttpConnection& c) {
  std::string error;
  const TzStatus rc = c.Exchange(true, 20 << 20, platform::TempDirectory(), error);
  const bool ok = rc == TzStatus::kOk && StatusCodeOf(c.response.parts[0]->firstLine) == 200;
  if (!ok) std::fprintf(stderr, "tzc: %s %s\n", StatusName(rc), error.c_str());
  c.response.Reset();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 20000;
  const long mb = argc > 2 ? std::atol(argv[2]) : 1024;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const long handshakes = argc > 4 ? std::atol(argv[4]) : 300;
  const std::string dir = platform::TempDirectory();

  // The TLS server's certificate, made now, and the server contexts.
  const std::string stem = dir + "tz_bench_" + std::to_string(getpid());
  const std::string cert = stem + "_cert.pem", key = stem + "_key.pem";
  tztest::MakeCertificate(cert, key);
  const auto cert_written = std::chrono::steady_clock::now();
  SSL_CTX* server_tls = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_file(server_tls, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(server_tls, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "cannot load the server certificate\n");
    return 1;
  }
  Server plain(nullptr), secure(server_tls);

  const std::string boundary = "tzboundary0123456789";
  const std::string body = MultipartBody(boundary);
  {
    TzHttpConnection c;
    Aim(c, plain.port, "");
    Build(c, "POST /TZS?Tamzo HTTP/1.1", body);
    c.request.SetHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    bench::CurlClient curl;
    curl.PostBytes("http://127.0.0.1:" + std::to_string(plain.port) + "/TZS?Tamzo",
                   {"Content-Type: multipart/form-data; boundary=" + boundary, "User-Agent: Tamzo"},
                   body);
    const auto round_trips = [n](const std::function<bool()>& one) {
      long ok = 0;
      for (long i = 0; i < n; ++i) ok += one();
      return ok == n;
    };
    Compare(
        "keepalive_post_" + std::to_string(body.size()) + "b", runs, static_cast<double>(n), "/s",
        [&] { return round_trips([&] { return Exchange(c); }); },
        [&] { return round_trips([&] { return curl.Perform(); }); });
  }

  // Bulk: one body of `mb` MiB up (from a file) and down (into a temporary file), plain and TLS.
  const uint64_t bulk = static_cast<uint64_t>(mb) << 20;
  const std::string up_file = stem + "_upload.bin";
  const std::string down_file = stem + "_download.bin";
  {
    FILE* f = std::fopen(up_file.c_str(), "wb");
    std::vector<char> block(1 << 20, 'u');
    for (long i = 0; i < mb; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  for (const bool tls : {false, true}) {
    const Server& server = tls ? secure : plain;
    const std::string ca = tls ? cert : "";
    const std::string base =
        std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server.port);
    const std::string kind = tls ? "tls" : "plain";
    TzHttpConnection c;
    Aim(c, server.port, ca);
    bench::CurlClient curl(ca);
    // Both clients connect (and shake hands) before the first measured run.
    Build(c, "GET /warm HTTP/1.1");
    curl.Get(base + "/warm");
    if (!Exchange(c) || !curl.Perform()) std::fprintf(stderr, "%s: warm-up failed\n", kind.c_str());
    Compare(
        "bulk_up_" + kind + "_" + std::to_string(mb) + "MiB", runs, static_cast<double>(mb),
        "MiB/s",
        [&] {
          Build(c, "POST /TZS?Tamzo HTTP/1.1", "", up_file);
          return Exchange(c);
        },
        [&] {
          return curl.PostFile(base + "/TZS?Tamzo", {}, up_file, 2L << 20) && curl.Perform();
        });
    Compare(
        "bulk_down_" + kind + "_" + std::to_string(mb) + "MiB", runs, static_cast<double>(mb),
        "MiB/s",
        [&] {
          Build(c, "GET /big/" + std::to_string(bulk) + " HTTP/1.1");
          std::string error;
          const TzStatus rc = c.Exchange(true, 20 << 20, dir, error);
          const bool ok = rc == TzStatus::kOk && c.response.parts[0]->BodySize() == bulk;
          if (!ok) std::fprintf(stderr, "tzc: %s %s\n", StatusName(rc), error.c_str());
          c.response.Reset();
          return ok;
        },
        [&] {
          curl.Get(base + "/big/" + std::to_string(bulk));
          curl.AnswerTo(down_file);
          const bool ok = curl.Perform();
          std::remove(down_file.c_str());
          return ok;
        });
  }
  std::remove(up_file.c_str());

  // TLS handshakes: every request on a new connection, sessions resumed by both clients, then
  // every handshake in full (neither keeps sessions). The certificate file is old enough by now
  // for its context to be kept, as a trusted file in use would be.
  std::this_thread::sleep_until(cert_written + std::chrono::seconds(kTlsFileSettleSeconds) +
                                std::chrono::milliseconds(100));
  for (const bool resume : {true, false}) {
    const std::string url = "https://127.0.0.1:" + std::to_string(secure.port) + "/hello";
    const std::string workload =
        resume ? "tls_resumed_handshake_and_request" : "tls_full_handshake_and_request";
    bench::CurlClient curl(cert);
    curl.Get(url);
    curl.NewConnectionEachTime();
    if (!resume) curl.NoSessionReuse();
    long resumed = 0;
    Compare(
        workload, runs, static_cast<double>(handshakes), "/s",
        [&] {
          bool ok = true;
          for (long i = 0; i < handshakes; ++i) {
            if (!resume) ForgetTlsSessions();
            TzHttpConnection c;
            Aim(c, secure.port, cert);
            Build(c, "GET /hello HTTP/1.1");
            ok = Exchange(c) && ok;
            resumed += c.socket.tls != nullptr && SSL_session_reused(c.socket.tls.get()) == 1;
          }
          return ok;
        },
        [&] {
          bool ok = true;
          for (long i = 0; i < handshakes; ++i) ok = curl.Perform() && ok;
          return ok;
        });
    std::printf("%s: tzc resumed %ld of %ld sessions\n", workload.c_str(), resumed,
                handshakes * runs);
  }
  std::remove(cert.c_str());
  std::remove(key.c_str());
  return 0;
}
