// Timing and the one-line report of the benchmarks that count operations.
#ifndef TZC_BENCH_COMMON_BENCH_CLOCK_H_
#define TZC_BENCH_COMMON_BENCH_CLOCK_H_

#include <chrono>
#include <cstdio>
#include <functional>

namespace bench {

using Clock = std::chrono::steady_clock;

// The wall-clock seconds that `body` takes.
inline double Seconds(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// "workload=<name> ops= seconds= ops_per_s= ns_per_op=" and `extra` (which starts with a blank).
inline void ReportOps(const char* name, long ops, double seconds, const char* extra = "") {
  std::printf("workload=%s ops=%ld seconds=%.3f ops_per_s=%.0f ns_per_op=%.1f%s\n", name, ops,
              seconds, ops / seconds, seconds * 1e9 / ops, extra);
  std::fflush(stdout);
}

}  // namespace bench

#endif  // TZC_BENCH_COMMON_BENCH_CLOCK_H_
