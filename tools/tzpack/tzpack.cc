// tzpack: makes a package file that tzinstall unpacks. Walks a directory tree and writes one
// DIR record per directory (the tree's root as "."), one FILE record per file, and the records
// the options ask for; then compresses the text with LZHUF. Exit status 0 on success, 1 when
// the package cannot be made, 2 for bad arguments.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "installer/package_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUsageStatus = 2;

const char kUsage[] =
    "usage: tzpack [options] SOURCE_DIR PACKAGE\n"
    "Makes PACKAGE from the tree under SOURCE_DIR for tzinstall.\n"
    "  -V TEXT   the version line (default \"1\")\n"
    "  -r DIR    empty DIR (its files) before anything is unpacked\n"
    "  -R DIR    empty DIR with all its subdirectories first\n"
    "  -t FILE   convert FILE (relative to SOURCE_DIR) to the local line ends once unpacked\n"
    "  -T DIR    convert every file directly in DIR (relative to SOURCE_DIR) likewise\n"
    "  -e TEXT   add an EXEC record (informational; the installer runs nothing)\n"
    "  -n        write the uncompressed package text instead, for inspection\n";

struct Options {
  std::string version = "1";
  std::vector<std::pair<std::string, bool>> emptied;
  std::set<std::string> text_files;
  std::vector<std::string> text_dirs;
  std::vector<std::string> commands;
  bool plain = false;
  std::string source;
  std::string package;
};

bool Fail(const std::string& message) {
  std::fprintf(stderr, "tzpack: %s\n", message.c_str());
  return false;
}

// The tree below `directory` ("." for the root), depth first in name order.
bool WriteTree(PackageWriter& writer, const Options& options, const fs::path& root,
               const std::string& relative) {
  const fs::path directory = relative == "." ? root : root / relative;
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) entries.push_back(entry);
  if (ec) return Fail("cannot read " + directory.string());
  std::sort(entries.begin(), entries.end());
  if (!writer.Dir(relative)) return Fail("cannot write the package text");
  std::vector<std::string> subdirectories;
  std::vector<std::string> text_files;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    const std::string inside = relative == "." ? name : relative + "/" + name;
    if (entry.is_symlink(ec)) {
      std::fprintf(stderr, "tzpack: %s is a link, left out\n", inside.c_str());
      continue;
    }
    if (!IsPackageName(name)) return Fail("the name " + inside + " cannot be packed");
    if (entry.is_directory(ec)) {
      subdirectories.push_back(inside);
    } else if (entry.is_regular_file(ec)) {
      if (!writer.FileFrom(name, entry.path().string())) return Fail("cannot pack " + inside);
      if (options.text_files.count(inside)) text_files.push_back(name);
    } else {
      std::fprintf(stderr, "tzpack: %s is not a file, left out\n", inside.c_str());
    }
  }
  for (const std::string& name : text_files) {
    if (!writer.TextFile(name)) return Fail("cannot write the package text");
  }
  for (const std::string& sub : subdirectories) {
    if (!WriteTree(writer, options, root, sub)) return false;
  }
  return true;
}

bool MakePackage(const Options& options) {
  if (!fs::is_directory(options.source)) return Fail(options.source + " is not a directory");
  for (const std::string& name : options.text_files) {
    if (!fs::is_regular_file(fs::path(options.source) / name)) {
      return Fail("no file " + name + " under " + options.source);
    }
  }
  std::string text_path = options.package;
  FILE* text = nullptr;
  if (!options.plain) {
    std::string directory = fs::path(options.package).parent_path().string();
    if (directory.empty()) directory = ".";
    auto temp = CreateTempFile(directory, "", ".tzpack", "");
    if (!temp) return Fail("cannot create a temporary file in " + directory);
    text_path = temp->path;
    text = temp->file.release();
  } else {
    text = OpenFileShared(text_path, "wb");
  }
  if (text == nullptr) return Fail("cannot create " + text_path);
  PackageWriter writer(text);
  bool ok = writer.Begin(options.version);
  for (const auto& [name, subdirs] : options.emptied) ok = ok && writer.Rmdir(name, subdirs);
  ok = ok && WriteTree(writer, options, options.source, ".");
  for (const std::string& name : options.text_dirs) ok = ok && writer.TextDir(name);
  for (const std::string& command : options.commands) ok = ok && writer.Exec(command);
  if (std::fclose(text) != 0) ok = false;
  if (ok && !options.plain) {
    ok = PackageFileFromText(text_path, options.package);
    if (!ok) Fail("cannot compress into " + options.package);
  }
  if (!options.plain) RemoveFile(text_path);
  if (!ok) Fail("no package made");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int c;
  while ((c = getopt(argc, argv, "V:r:R:t:T:e:n")) != -1) {
    switch (c) {
      case 'V':
        options.version = optarg;
        break;
      case 'r':
      case 'R':
        options.emptied.emplace_back(optarg, c == 'R');
        break;
      case 't':
        options.text_files.insert(optarg);
        break;
      case 'T':
        options.text_dirs.push_back(optarg);
        break;
      case 'e':
        options.commands.push_back(optarg);
        break;
      case 'n':
        options.plain = true;
        break;
      default:
        std::fputs(kUsage, stderr);
        return kUsageStatus;
    }
  }
  if (argc - optind != 2) {
    std::fputs(kUsage, stderr);
    return kUsageStatus;
  }
  options.source = argv[optind];
  options.package = argv[optind + 1];
  return MakePackage(options) ? 0 : 1;
}
