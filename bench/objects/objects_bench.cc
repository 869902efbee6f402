// Local objects: lookups by name with and without the current-object shortcut, splitting a
// large text into a string list, sorting a large string list, and appending 1 GiB in byte
// ranges to a file object and to a binary object beside a plain `cp` of the same file.
// Prints one line per workload: workload=<name> ... so runs can be compared.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../common/bench_clock.h"
#include "core/request.h"
#include "objects/local_container.h"

namespace {

using bench::ReportOps;
using bench::Seconds;

bool Run(TzRequest& request, const std::string& command, std::string* text = nullptr) {
  static std::vector<char> out(1 << 16);
  int written = 0;
  const bool ok = request.Command(command.c_str(),
                                  TzOutput{out.data(), static_cast<int>(out.size()), &written});
  if (text != nullptr) text->assign(out.data());
  return ok;
}

// FindObject on a container of `objects` objects: the same name again and again (the shortcut
// answers), or two names in turn (every lookup searches the map).
void Lookups(int objects, long n) {
  TzLocalContainer container;
  for (int i = 0; i < objects; ++i) {
    if (!container.CreateObject("object number " + std::to_string(i), obj_type::kInteger)) return;
  }
  const std::string a = "Object Number 17", b = "Object Number " + std::to_string(objects / 2);
  long found = 0;
  double s = Seconds([&] {
    for (long i = 0; i < n; ++i) found += container.FindObject(a) != nullptr;
  });
  char extra[64];
  std::snprintf(extra, sizeof extra, " objects=%d", objects);
  ReportOps("find_object_current", n, s, extra);
  s = Seconds([&] {
    for (long i = 0; i < n; ++i) found += container.FindObject((i & 1) ? a : b) != nullptr;
  });
  ReportOps("find_object_alternating", n, s, extra);
  if (found != 2 * n) std::printf("error: lookups failed\n");
}

// Whole commands: INTEGER_GET_VALUE on one object, and on two objects in turn.
void CommandLookups(int objects, long n) {
  TzRequest request;
  for (int i = 0; i < objects; ++i) {
    Run(request, "TZ_CMD=|LOCAL:OBJECT:CREATE| TYPE=|INTEGER| NAME=|i" + std::to_string(i) + "|");
  }
  const std::string a = "TZ_CMD=|LOCAL:OBJECT:INTEGER_GET_VALUE| NAME=|i17|";
  const std::string b =
      "TZ_CMD=|LOCAL:OBJECT:INTEGER_GET_VALUE| NAME=|i" + std::to_string(objects / 2) + "|";
  char extra[64];
  std::snprintf(extra, sizeof extra, " objects=%d", objects);
  double s = Seconds([&] {
    for (long i = 0; i < n; ++i) Run(request, a);
  });
  ReportOps("command_get_value_current", n, s, extra);
  s = Seconds([&] {
    for (long i = 0; i < n; ++i) Run(request, (i & 1) ? a : b);
  });
  ReportOps("command_get_value_alternating", n, s, extra);
}

// STRINGLIST_SET_VALUE of a text of about 10 MB split on ';'.
void SplitLargeText() {
  std::string value;
  int items = 0;
  while (value.size() < 10 * 1024 * 1024) {
    value += "item number " + std::to_string(items++) + ";";
  }
  const std::string command =
      "TZ_CMD=|LOCAL:OBJECT:STRINGLIST_SET_VALUE| NAME=|l| SEPARATOR=|;| VALUE=|" + value + "|";
  TzRequest request;
  Run(request, "TZ_CMD=|LOCAL:OBJECT:CREATE| TYPE=|STRINGLIST| NAME=|l|");
  const double s = Seconds([&] { Run(request, command); });
  std::string size;
  Run(request, "TZ_CMD=|LOCAL:OBJECT:STRINGLIST_GET_SIZE| NAME=|l|", &size);
  char extra[96];
  std::snprintf(extra, sizeof extra, " bytes=%zu items=%s mb_per_s=%.0f", value.size(),
                size.c_str(), value.size() / s / 1e6);
  ReportOps("stringlist_set_value_10mb", 1, s, extra);
  // The split alone, without parsing the command string.
  TzObjStringList list;
  const double split = Seconds([&] { list.AppendSplit(value, ";"); });
  std::snprintf(extra, sizeof extra, " bytes=%zu items=%d mb_per_s=%.0f", value.size(), list.Size(),
                value.size() / split / 1e6);
  ReportOps("stringlist_append_split_10mb", 1, split, extra);
}

// STRINGLIST_SORT of 100,000 items, as text and as numbers, with many equal keys.
void SortLargeList(int n) {
  std::mt19937 random(7);
  std::string value;
  for (int i = 0; i < n; ++i) {
    value += std::to_string(random() % 1000) + (random() % 2 ? "Ab" : "aB");
    if (i + 1 < n) value += ";";
  }
  for (const char* numeric : {"NO", "YES"}) {
    TzRequest request;
    Run(request, "TZ_CMD=|LOCAL:OBJECT:CREATE| TYPE=|STRINGLIST| NAME=|l| SEPARATOR=|;| VALUE=|" +
                     value + "|");
    const std::string command =
        std::string("TZ_CMD=|LOCAL:OBJECT:STRINGLIST_SORT| NAME=|l| NUMERIC=|") + numeric + "|";
    const double s = Seconds([&] { Run(request, command); });
    char extra[64];
    std::snprintf(extra, sizeof extra, " items=%d numeric=%s", n, numeric);
    ReportOps("stringlist_sort", 1, s, extra);
  }
}

long PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// 1 GiB appended in 16 ranges of 64 MiB: FILE_APPEND from file to file, and BINARY_APPEND from a
// 64 MiB binary object; `cp` of the source file is the yardstick. The scratch files live in
// $TMPDIR (else /tmp) and are deleted afterwards.
void AppendGigabyte() {
  constexpr int64_t kChunk = 64LL << 20;
  constexpr int kChunks = 16;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/tz-bench-" + std::to_string(getpid());
  if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return;
  const std::string source = dir + "/source", copy = dir + "/copy", target = dir + "/target";
  {
    FILE* f = std::fopen(source.c_str(), "wb");
    if (f == nullptr) return;
    std::vector<char> block(1 << 20);
    std::mt19937 random(1);
    for (auto& c : block) c = static_cast<char>(random());
    for (int i = 0; i < kChunks * 64; ++i) {
      block[0] = static_cast<char>(i);
      if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) break;
    }
    std::fclose(f);
  }
  const double bytes = static_cast<double>(kChunk) * kChunks;
  char extra[128];

  double s = Seconds([&] { (void)!std::system(("cp '" + source + "' '" + copy + "'").c_str()); });
  std::snprintf(extra, sizeof extra, " bytes=%.0f mb_per_s=%.0f", bytes, bytes / s / 1e6);
  ReportOps("cp_1gb", 1, s, extra);
  std::remove(copy.c_str());

  {
    TzRequest request;
    Run(request, "TZ_CMD=|LOCAL:OBJECT:CREATE| TYPE=|FILE| NAME=|s| FILENAME=|" + source + "|");
    Run(request,
        "TZ_CMD=|LOCAL:OBJECT:CREATE| TYPE=|FILE| NAME=|d| PERSIST=|0| FILENAME=|" + target + "|");
    const long rss_before = PeakRssMb();
    bool ok = true;
    s = Seconds([&] {
      for (int i = 0; i < kChunks; ++i) {
        ok &= Run(request, "TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|d| SNAME=|s| OFFSET=|" +
                               std::to_string(i * kChunk) + "| NUM_BYTES=|" +
                               std::to_string(kChunk) + "|");
      }
    });
    std::string size;
    Run(request, "TZ_CMD=|LOCAL:OBJECT:FILE_GET_SIZE| NAME=|d|", &size);
    std::snprintf(extra, sizeof extra, " bytes=%s mb_per_s=%.0f peak_rss_growth_mb=%ld%s",
                  size.c_str(), bytes / s / 1e6, PeakRssMb() - rss_before, ok ? "" : " FAILED");
    ReportOps("file_append_1gb", kChunks, s, extra);
  }  // the request deletes the target file with its object

  // Yardstick for the binary object: first touch of 1 GiB of fresh memory.
  s = Seconds([&] {
    std::unique_ptr<char, decltype(&std::free)> fresh(
        static_cast<char*>(std::malloc(static_cast<size_t>(bytes))), &std::free);
    if (fresh) std::memset(fresh.get(), 1, static_cast<size_t>(bytes));
  });
  std::snprintf(extra, sizeof extra, " bytes=%.0f mb_per_s=%.0f", bytes, bytes / s / 1e6);
  ReportOps("memset_fresh_1gb", 1, s, extra);

  {
    TzRequest request;
    Run(request, "TZ_CMD=|LOCAL:OBJECT:CREATE| TYPE=|BINARY| NAME=|chunk|");
    Run(request, "TZ_CMD=|LOCAL:OBJECT:CREATE| TYPE=|BINARY| NAME=|all|");
    s = Seconds([&] {
      Run(request, "TZ_CMD=|LOCAL:OBJECT:BINARY_LOAD| NAME=|chunk| FILENAME=|" + source +
                       "| NUM_BYTES=|" + std::to_string(kChunk) + "|");
    });
    std::snprintf(extra, sizeof extra, " bytes=%lld mb_per_s=%.0f", static_cast<long long>(kChunk),
                  kChunk / s / 1e6);
    ReportOps("binary_load_64mb", 1, s, extra);
    bool ok = true;
    s = Seconds([&] {
      for (int i = 0; i < kChunks; ++i) {
        ok &= Run(request,
                  "TZ_CMD=|LOCAL:OBJECT:BINARY_APPEND| NAME=|all| SNAME=|chunk| "
                  "OFFSET=|0| NUM_BYTES=|" +
                      std::to_string(kChunk) + "|");
      }
    });
    std::string size;
    Run(request, "TZ_CMD=|LOCAL:OBJECT:BINARY_GET_SIZE| NAME=|all|", &size);
    std::snprintf(extra, sizeof extra, " bytes=%s mb_per_s=%.0f peak_rss_mb=%ld%s", size.c_str(),
                  bytes / s / 1e6, PeakRssMb(), ok ? "" : " FAILED");
    ReportOps("binary_append_1gb", kChunks, s, extra);
  }
  std::remove(source.c_str());
  std::remove(target.c_str());
  std::remove(dir.c_str());
}

}  // namespace

int main() {
  Lookups(10000, 2000000);
  CommandLookups(10000, 200000);
  SplitLargeText();
  SortLargeList(100000);
  AppendGigabyte();
  return 0;
}
