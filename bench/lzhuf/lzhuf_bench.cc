// Measures LZHUF compression and decompression on a mixed corpus (text from /usr/share and
// /usr/include, programs from /usr/bin; 20 MB by default, `lzhuf_bench MB` for another size),
// beside the plain transcription of the published algorithm and the gzip program at levels 6
// and 1 on the same data. Prints one line per workload.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/lzhuf.h"
#include "lzhuf_reference.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using tztest::ReadFile;

// Appends regular files under `root` (sorted, so runs compare) until `limit` bytes.
void Collect(const fs::path& root, size_t limit, bool text_only, std::string& out) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code form of the walk stops at the first iteration error instead of throwing, and
  // folders that cannot be read are skipped.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       it != end; it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string ext = it->path().extension().string();
    // For the text shares, files that are already compressed or are images are left out, so those
    // shares hold compressible text.
    if (text_only && (ext == ".gz" || ext == ".xz" || ext == ".bz2" || ext == ".png")) continue;
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  // The limit counts bytes added by this call, not the corpus total: with 5 MB already in `out`
  // and a limit of 10 MB, reading stops once `out` reaches 15 MB.
  const size_t target = out.size() + limit;
  for (const auto& file : files) {
    if (out.size() >= target) break;
    std::string data = ReadFile(file);
    // Each file adds at most 2 MB, so one large file cannot fill a whole share alone.
    if (data.size() > 2'000'000) data.resize(2'000'000);
    out += data;
  }
  // The last file read may overshoot, so the corpus is cut back to exactly the target.
  if (out.size() > target) out.resize(target);
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

template <typename F>
double TimeBest(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

void Report(const char* name, double mb, double seconds, double ratio) {
  std::printf("workload=%s mb_per_s=%.1f ratio=%.3f\n", name, mb / seconds, ratio);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 20;
  const size_t total = megabytes * 1'000'000;
  std::string corpus;
  // With the default 20 MB, this takes 5 MB of docs and 1 MB of licences, headers top up to 10 MB,
  // and programs fill the rest up to 20 MB; each call subtracts what is already gathered.
  Collect("/usr/share/doc", total / 4, true, corpus);
  Collect("/usr/share/common-licenses", total / 20, true, corpus);
  Collect("/usr/include", total / 2 - corpus.size(), true, corpus);
  Collect("/usr/bin", total - corpus.size(), false, corpus);
  if (corpus.empty()) {
    std::fprintf(stderr, "no corpus files found\n");
    return 1;
  }
  const double mb = static_cast<double>(corpus.size()) / 1e6;

  const tztest::ScratchDir scratch("lzhuf_bench");
  const fs::path& dir = scratch.path();
  const std::string plain = (dir / "corpus").string();
  const std::string packed = (dir / "corpus.lzh").string();
  const std::string restored = (dir / "corpus.out").string();
  if (!tztest::WriteFile(plain, corpus)) return 1;
  std::printf("corpus bytes=%zu\n", corpus.size());

  int rc = 0;
  // Return codes are ORed across every run, so a failure in any run makes the round trip count as
  // failed.
  const double compress_s = TimeBest(2, [&] { rc |= LzhufCompressFile(plain, packed); });
  const double decompress_s = TimeBest(3, [&] { rc |= LzhufDecompressFile(packed, restored); });
  const std::string compressed = ReadFile(packed);
  const double ratio = static_cast<double>(compressed.size()) / static_cast<double>(corpus.size());
  const bool round_trip = rc == 0 && ReadFile(restored) == corpus;
  Report("lzhuf_compress", mb, compress_s, ratio);
  Report("lzhuf_decompress", mb, decompress_s, ratio);

  // The plain transcription, in memory, as the baseline.
  std::string reference;
  // Timed once and kept in memory, so these figures exclude file I/O.
  const double ref_compress_s = TimeBest(1, [&] { reference = lzhuf_reference::Encode(corpus); });
  std::string reference_out;
  const double ref_decompress_s =
      TimeBest(1, [&] { reference_out = lzhuf_reference::Decode(reference); });
  Report("reference_compress", mb, ref_compress_s, ratio);
  Report("reference_decompress", mb, ref_decompress_s, ratio);
  std::printf("identical_to_reference=%s round_trip=%s\n", reference == compressed ? "yes" : "no",
              round_trip ? "yes" : "no");

  // Both levels write to the same corpus.gz, and each ratio is read before the next level
  // overwrites it; a nonzero shell status at either level stops the gzip comparison.
  for (const char* level : {"6", "1"}) {
    const std::string gz = (dir / "corpus.gz").string();
    const std::string compress_cmd = std::string("gzip -") + level + " -c " + plain + " > " + gz;
    const std::string decompress_cmd = "gzip -dc " + gz + " > /dev/null";
    int status = 0;
    const double gz_compress_s = TimeBest(2, [&] { status |= std::system(compress_cmd.c_str()); });
    const double gz_decompress_s =
        TimeBest(3, [&] { status |= std::system(decompress_cmd.c_str()); });
    if (status != 0) {
      std::printf("gzip unavailable\n");
      break;
    }
    const double gz_ratio =
        static_cast<double>(fs::file_size(gz)) / static_cast<double>(corpus.size());
    Report((std::string("gzip") + level + "_compress").c_str(), mb, gz_compress_s, gz_ratio);
    Report((std::string("gzip") + level + "_decompress").c_str(), mb, gz_decompress_s, gz_ratio);
  }
  // The exit status reflects only the round trip and byte equality with the reference, not gzip.
  return round_trip && reference == compressed ? 0 : 1;
}
