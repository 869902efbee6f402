// Keep-alive round trips through an authenticating proxy (Apache, Basic and Digest) on one
// connection: the library's exchange beside libcurl against the same proxy in the same run.
// The peers are those named by TZ_AUTH_PEERS, else started here (scripts/peers/auth-peers.sh).
// One line per workload.
#include <curl/curl.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "core/request.h"
#include "exchange/request_connection.h"
#include "transport/connection.h"
#include "transport/connection_target.h"

namespace {

// Reads KEY=VALUE lines from peers.env, split at the first '='. Lines without '=' are skipped, and
// later duplicates overwrite earlier ones. A missing file gives an empty map, so the ports looked
// up in main are empty.
std::map<std::string, std::string> ReadPeers(const std::string& dir) {
  std::map<std::string, std::string> peers;
  std::ifstream env(dir + "/peers.env");
  for (std::string line; std::getline(env, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) peers[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return peers;
}

// Exchanges per second of the library through `proxyPort` with the given credentials.
double Ours(const std::string& proxyPort, const std::string& plainPort, long n) {
  TzHttpConnectionList pool;
  TzRequest request;
  // Routes through the proxy, with the credentials in parentheses, to the plain server. One
  // connection serves all n exchanges, and the clock starts only after it is obtained.
  request.ReadConnectString(("Server=|PROXY::http://127.0.0.1:" + proxyPort +
                             "(alice;alice-pw)::127.0.0.1:" + plainPort + "|")
                                .c_str());
  const TzConnectionTarget target = ReadConnectionTarget(request.server, request.ssl);
  TzHttpConnection* c = ConnectionForRequest(pool, request, target);
  if (c == nullptr) return 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) {
    // Request and response are reset each round so nothing from the previous exchange carries
    // over. The request line uses the absolute URL that a proxy expects.
    c->request.Reset();
    c->request.AddPart()->firstLine = "GET http://127.0.0.1:" + plainPort + "/index.txt HTTP/1.1";
    c->request.SetHeader("Host", "127.0.0.1:" + plainPort);
    c->request.SetHeader("Content-Length", "0");
    std::string error;
    // Any failed exchange makes the whole rate 0, which the report prints as is.
    if (c->Exchange(false, 1 << 20, "", error) != TzStatus::kOk) {
      std::fprintf(stderr, "exchange failed: %s\n", error.c_str());
      return 0;
    }
    c->response.Reset();
  }
  // Exchanges per second: 2000 exchanges in 0.5 s give 4000.
  return n / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Claims every byte so libcurl treats the body as consumed; returning fewer would abort the
// transfer.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// One easy handle serves all n transfers, so libcurl can reuse its connection. With CURLAUTH_ANY,
// libcurl picks the method from the proxy's challenge instead of being told.
double Curl(const std::string& proxyPort, const std::string& plainPort, long auth, long n) {
  CURL* curl = curl_easy_init();
  const std::string proxy = "http://127.0.0.1:" + proxyPort;
  const std::string url = "http://127.0.0.1:" + plainPort + "/index.txt";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, "alice:alice-pw");
  curl_easy_setopt(curl, CURLOPT_PROXYAUTH, auth);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) {
    long code = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code != 200) {
      std::fprintf(stderr, "curl failed (%ld)\n", code);
      curl_easy_cleanup(curl);
      return 0;
    }
  }
  // The rate is taken before cleanup, so cleanup time is not counted.
  const double rate =
      n / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_easy_cleanup(curl);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 2000;
  std::string dir;
  bool owned = false;
  // Peers named by the environment are used as they are and left running. Otherwise a fresh
  // temporary folder is made and the script starts peers there, and `owned` marks them to be
  // stopped and removed at the end.
  if (const char* shared = std::getenv("TZ_AUTH_PEERS"); shared != nullptr && *shared) {
    dir = shared;
  } else {
    char pattern[] = "/tmp/tz-auth-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    dir = pattern;
    owned = true;
    if (std::system((std::string(TZ_AUTH_PEERS_SCRIPT) + " start " + dir).c_str()) != 0) {
      std::fprintf(stderr, "the authentication peers did not start\n");
      return 1;
    }
  }
  auto peers = ReadPeers(dir);
  // Global libcurl setup must come before the first easy handle.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string plain = peers["PLAIN"];
  // The workloads run one after another against the same plain server: Basic then Digest, with
  // libcurl also timed with its method left open on the Basic proxy.
  const double ours_basic = Ours(peers["PROXY_BASIC"], plain, n);
  const double curl_basic = Curl(peers["PROXY_BASIC"], plain, CURLAUTH_BASIC, n);
  const double curl_any_basic = Curl(peers["PROXY_BASIC"], plain, CURLAUTH_ANY, n);
  const double ours_digest = Ours(peers["PROXY_DIGEST"], plain, n);
  const double curl_digest = Curl(peers["PROXY_DIGEST"], plain, CURLAUTH_DIGEST, n);
  std::printf(
      "workload=proxy_basic_keepalive ours_per_s=%.0f curl_per_s=%.0f curl_anyauth_per_s=%.0f\n",
      ours_basic, curl_basic, curl_any_basic);
  std::printf("workload=proxy_digest_keepalive ours_per_s=%.0f curl_per_s=%.0f\n", ours_digest,
              curl_digest);
  curl_global_cleanup();
  if (owned) {
    std::system((std::string(TZ_AUTH_PEERS_SCRIPT) + " stop " + dir + " && rm -rf " + dir).c_str());
  }
  return 0;
}
