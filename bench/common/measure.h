// Timing, processor time and peak memory for the benchmarks. The peak is that of the resident set
// of this process over a stretch of work, measured the same way whichever client does the work: the
// kernel's high-water mark is reset to the current resident set when the stretch starts, and
// the mark above that start is read when it ends.
#ifndef TZC_BENCH_COMMON_MEASURE_H_
#define TZC_BENCH_COMMON_MEASURE_H_

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_clock.h"

namespace bench {

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system time of this process so far, in seconds.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class PeakMemory {
 public:
  PeakMemory() {
    // Memory that the allocator kept from earlier work goes back first, so that reusing it
    // cannot hide a peak.
    malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      reset_ = std::fputs("5", f) >= 0;
      reset_ = std::fclose(f) == 0 && reset_;
    }
    startKb_ = StatusKb("VmRSS:");
  }
  // The peak resident set above the start in KiB; -1 where the mark cannot be reset.
  long AboveStartKb() const { return reset_ ? StatusKb("VmHWM:") - startKb_ : -1; }

  // A "Name: N kB" field of /proc/self/status; 0 when it is missing.
  static long StatusKb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    long value = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, field, std::strlen(field)) == 0) {
        value = std::atol(line + std::strlen(field));
        break;
      }
    }
    std::fclose(f);
    return value;
  }

 private:
  bool reset_ = false;
  long startKb_ = 0;
};

}  // namespace bench

#endif  // TZC_BENCH_COMMON_MEASURE_H_
