// Password scrambling rate beside OpenSSL's Blowfish key setup plus one block, which is what
// dominates it. One line per workload.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "transport/scramble.h"

int main(int argc, char** argv) {
  // The first argument sets the iteration count, else 100000; both loops use the same n, so their
  // rates compare directly.
  const long n = argc > 1 ? std::atol(argv[1]) : 100000;
  const std::string key = "buildhost-01tzkorderentry";
  using Clock = std::chrono::steady_clock;

  // sink collects a byte from every result and is printed at the end, so neither loop can be
  // dropped as unused.
  unsigned sink = 0;
  auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    // i % 1000 keeps the number at seven digits (i=1234 gives "Pa55word-1000234").
    std::string text = "Pa55word-" + std::to_string(1000000 + i % 1000);  // 16 bytes
    ScramblePassword(key, text);
    sink += static_cast<unsigned char>(text[20]);
  }
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();

  start = Clock::now();
  for (long i = 0; i < n; ++i) {
    // The key schedule is rebuilt on every pass because key setup is the cost being compared.
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(key.data()));
    unsigned char block[8] = {'P', 'a', '5', '5', 'w', 'o', 'r', static_cast<unsigned char>(i)};
    BF_ecb_encrypt(block, block, &schedule, BF_ENCRYPT);
    sink += block[3];
  }
  const double openssl = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("workload=scramble_password_16 per_s=%.0f\n", n / ours);
  std::printf("workload=openssl_bf_key_setup_plus_block per_s=%.0f\n", n / openssl);
  // A ratio below 1 means scrambling runs slower than OpenSSL's key setup plus one block.
  std::printf("ratio ours/openssl=%.2f (sink %u)\n", (n / ours) / (n / openssl), sink);
  return 0;
}
