// The bulk transfers of the benchmarks that measure the library beside libcurl: both clients move
// the same bytes in turns (ours, theirs, theirs, ours, ...: TakeTurns), so that a change in the
// load of the machine weighs on both alike and neither always finds it as the other left it, and
// each workload ends in one line
//   <workload>: tzc <rate> MiB/s, libcurl <rate> MiB/s, ratio <x.xx>, peak tzc <n> MiB, libcurl <n>
//   MiB
// with the median rate of each client, the median of the ratios of the turns taken side by side
// (above 1: the library is faster) and the largest peak of each client's resident set above its
// start (bench::PeakMemory).
#ifndef TZC_BENCH_COMMON_BULK_H_
#define TZC_BENCH_COMMON_BULK_H_

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "measure.h"

namespace bench {

// The repetitions of one client's bulk transfer.
class Bulk {
 public:
  // Times one transfer; `transfer` returns whether it went right.
  template <typename Transfer>
  void Run(Transfer transfer) {
    sync();  // the dirty pages of the transfer before are not written back during this one
    const PeakMemory peak;
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    const bool good = transfer();
    seconds.push_back(SecondsSince(start));
    cpuSeconds.push_back(CpuSeconds() - cpu);
    peakKb = std::max(peakKb, peak.AboveStartKb());
    ok = ok && good;
  }
  std::vector<double> seconds;     // each repetition, in order
  std::vector<double> cpuSeconds;  // the processor time of this process in each
  long peakKb = 0;                 // the largest peak
  bool ok = true;
};

// One repetition of both clients' turns (each a callable doing its set-up and its Bulk::Run):
// ours first in even repetitions, theirs first in odd ones.
template <typename Ours, typename Theirs>
void TakeTurns(int repetition, Ours ours, Theirs theirs) {
  if (repetition % 2 == 0) {
    ours();
    theirs();
  } else {
    theirs();
    ours();
  }
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The line of one workload of `bytes` bytes each way; false when a transfer went wrong (the
// line says so).
inline bool PrintBulk(const std::string& workload, uint64_t bytes, const Bulk& ours,
                      const Bulk& theirs) {
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::vector<double> ours_rates, theirs_rates, ratios;
  for (double s : ours.seconds) ours_rates.push_back(mib / s);
  for (double s : theirs.seconds) theirs_rates.push_back(mib / s);
  for (size_t i = 0; i < std::min(ours.seconds.size(), theirs.seconds.size()); ++i) {
    ratios.push_back(theirs.seconds[i] / ours.seconds[i]);
  }
  const bool ok = ours.ok && theirs.ok;
  std::printf(
      "%s: tzc %.0f MiB/s, libcurl %.0f MiB/s, ratio %.2f, peak tzc %.0f MiB, libcurl %.0f "
      "MiB%s\n",
      workload.c_str(), Median(ours_rates), Median(theirs_rates), Median(ratios),
      static_cast<double>(ours.peakKb) / 1024, static_cast<double>(theirs.peakKb) / 1024,
      ok ? "" : (ours.ok ? " (libcurl FAILED)" : " (tzc FAILED)"));
  std::printf("  %s cpu ms: tzc %.0f, libcurl %.0f (medians)\n", workload.c_str(),
              Median(ours.cpuSeconds) * 1e3, Median(theirs.cpuSeconds) * 1e3);
  std::fflush(stdout);
  return ok;
}

// Size of a file, 0 when it cannot be read.
inline uint64_t SizeOf(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// The folder for the benchmark's big files: on a memory-backed file system where there is one
// (the write-back of a disk would swamp what the clients cost), else in `fallback`; made anew
// and named after `name` and this process.
inline std::string ScratchFolder(const std::string& name, const std::string& fallback) {
  const bool shm = std::filesystem::is_directory("/dev/shm");
  const std::string dir =
      (shm ? std::string("/dev/shm/") : fallback) + name + "_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace bench

#endif  // TZC_BENCH_COMMON_BULK_H_
