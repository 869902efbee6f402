// Installs a package of a few thousand files (200 MB by default, `package_bench MB` for another
// size) built from files under /usr, decompression included, and extracts the same tree with
// `tar -xzf` in the same run. The installation runs in a child process so its peak memory can
// be read on its own. Prints one line per workload.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "installer/package_writer.h"
#include "installer/tz_package.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFilesPerDirectory = 100;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Writes a tree of about `total` bytes under `root`: slices of the files below the sources,
// 4 KB to 200 KB each, 100 files to a directory.
size_t MakeTree(const fs::path& root, size_t total, size_t* files) {
  std::vector<fs::path> sources;
  for (const char* top : {"/usr/share/doc", "/usr/include", "/usr/bin", "/usr/lib"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(top, fs::directory_options::skip_permission_denied, ec),
         end;
         it != end; it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) sources.push_back(it->path());
    }
  }
  std::sort(sources.begin(), sources.end());
  size_t written = 0;
  *files = 0;
  std::vector<char> buffer(200 * 1024);
  unsigned seed = 12345;
  for (const fs::path& source : sources) {
    if (written >= total) break;
    std::ifstream in(source, std::ios::binary);
    while (in && written < total) {
      seed = seed * 1103515245u + 12345u;
      const size_t want = 4096 + (seed >> 8) % (buffer.size() - 4096);
      in.read(buffer.data(), static_cast<std::streamsize>(want));
      const size_t got = static_cast<size_t>(in.gcount());
      if (got == 0) break;
      const fs::path dir = root / ("d" + std::to_string(*files / kFilesPerDirectory));
      fs::create_directories(dir);
      std::ofstream out(dir / ("f" + std::to_string(*files) + ".dat"), std::ios::binary);
      out.write(buffer.data(), static_cast<std::streamsize>(got));
      written += got;
      ++*files;
    }
  }
  return written;
}

bool Pack(const fs::path& root, const std::string& text_path, const std::string& package) {
  FILE* text = std::fopen(text_path.c_str(), "wb");
  if (text == nullptr) return false;
  PackageWriter writer(text);
  bool ok = writer.Begin("bench");
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(root)) dirs.push_back(entry.path());
  std::sort(dirs.begin(), dirs.end());
  for (const fs::path& dir : dirs) {
    ok = ok && writer.Dir(dir.filename().string());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) ok = ok && writer.FileFrom(file.filename().string(), file);
  }
  ok = std::fclose(text) == 0 && ok;
  return ok && PackageFileFromText(text_path, package);
}

// Processor time of the waited-for children so far, to take differences from.
double children_before = 0;

// Runs `work` in a child process; its wall time, its processor time (with its own children) and
// its peak resident memory in MB.
template <typename F>
double TimeInChild(F&& work, double* cpu_s, double* peak_mb, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  *peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  rusage grandchildren{};
  getrusage(RUSAGE_CHILDREN, &grandchildren);  // tar and gzip, which the child waited for
  const auto cpu = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double children_now = cpu(grandchildren);
  *cpu_s = children_now - children_before;
  children_before = children_now;
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 200;
  const fs::path dir = fs::path(platform::TempDirectory()) /
                       ("tz_package_bench_" + std::to_string(platform::ProcessId()));
  fs::remove_all(dir);
  size_t files = 0;
  const size_t bytes = MakeTree(dir / "tree", megabytes * 1'000'000, &files);
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("tree files=%zu bytes=%zu\n", files, bytes);
  std::fflush(stdout);

  const std::string package = (dir / "tamzo_core.pkg").string();
  auto start = std::chrono::steady_clock::now();
  if (!Pack(dir / "tree", (dir / "package.txt").string(), package)) {
    std::fprintf(stderr, "cannot make the package\n");
    return 1;
  }
  fs::remove(dir / "package.txt");
  const double pack_s = Seconds(std::chrono::steady_clock::now() - start);
  std::printf("workload=tzpack seconds=%.2f mb_per_s=%.1f package_mb=%.1f\n", pack_s, mb / pack_s,
              static_cast<double>(fs::file_size(package)) / 1e6);
  std::fflush(stdout);

  const std::string tgz = (dir / "tree.tar.gz").string();
  start = std::chrono::steady_clock::now();
  const int tar_c =
      std::system(("tar -czf " + tgz + " -C " + (dir / "tree").string() + " .").c_str());
  const double tar_c_s = Seconds(std::chrono::steady_clock::now() - start);
  std::printf("workload=tar_czf seconds=%.2f mb_per_s=%.1f archive_mb=%.1f\n", tar_c_s,
              mb / tar_c_s, static_cast<double>(fs::file_size(tgz)) / 1e6);

  // What a forked child holds before it does anything, so the figures show the work's own memory.
  double base_peak = 0, base_cpu = 0;
  bool base_ok = false;
  TimeInChild([] { return true; }, &base_cpu, &base_peak, &base_ok);

  double peak = 0, install_cpu = 0;
  bool ok = false;
  const std::string dest = (dir / "dest").string();
  const double install_s = TimeInChild(
      [&] {
        TzPackage installer(stderr);
        return installer.Install(package, dest, false);
      },
      &install_cpu, &peak, &ok);
  std::printf(
      "workload=tzpackage_install seconds=%.2f cpu_seconds=%.2f mb_per_s=%.1f peak_rss_mb=%.1f "
      "child_base_rss_mb=%.1f ok=%s\n",
      install_s, install_cpu, mb / install_s, peak, base_peak, ok ? "yes" : "no");

  const std::string out = (dir / "untar").string();
  fs::create_directories(out);
  double tar_peak = 0, tar_cpu = 0;
  bool tar_ok = false;
  const double tar_x_s =
      TimeInChild([&] { return std::system(("tar -xzf " + tgz + " -C " + out).c_str()) == 0; },
                  &tar_cpu, &tar_peak, &tar_ok);
  std::printf("workload=tar_xzf seconds=%.2f cpu_seconds=%.2f mb_per_s=%.1f ok=%s\n", tar_x_s,
              tar_cpu, mb / tar_x_s, tar_ok && tar_c == 0 ? "yes" : "no");
  std::printf("install_vs_tar wall=%.2f cpu=%.2f\n", install_s / tar_x_s, install_cpu / tar_cpu);
  fs::remove_all(dir);
  return ok && tar_ok ? 0 : 1;
}
