// tzpack: makes a package file that tzinstall unpacks. Walks a directory tree and writes one
// DIR record per directory (the tree's root as "."), one FILE record per file, and the records
// the options ask for; then compresses the text with LZHUF. Exit status 0 on success, 1 when
// the package cannot be made, 2 for bad arguments.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/platform.h"
#include "installer/package_format.h"
#include "installer/package_writer.h"
#include "tzc.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUsageStatus = 2;

const char kUsage[] =
    "usage: tzpack [options] SOURCE_DIR PACKAGE\n"
    "Makes PACKAGE from the tree under SOURCE_DIR for tzinstall.\n"
    "  -V TEXT   the version line (default \"1\")\n"
    "  -r DIR    empty DIR (its files) before anything is unpacked\n"
    "  -R DIR    empty DIR with all its subdirectories first\n"
    "  -t FILE   convert FILE (relative to SOURCE_DIR, not a link) to the local line ends\n"
    "            once unpacked\n"
    "  -T DIR    convert every file directly in DIR (relative to SOURCE_DIR) likewise\n"
    "  -e TEXT   add an EXEC record (informational; the installer runs nothing)\n"
    "  -n        write the uncompressed package text instead, for inspection\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the versions of tzpack and of the library code it carries\n";

// Names are UTF-8 inside; a path crosses to the system in its own form (UTF-16 on Windows).
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

struct Options {
  std::string version = "1";
  std::vector<std::pair<std::string, bool>> emptied;
  std::set<std::string> text_files;
  std::vector<std::string> text_dirs;
  std::vector<std::string> commands;
  bool plain = false;
  std::string source;
  std::string package;
  // Files of our own making that the walk must not pack: the package text being written, or a
  // package file left by an earlier run at the output's place.
  std::vector<std::string> own_files;
};

bool Fail(const std::string& message) {
  std::fprintf(stderr, "tzpack: %s\n", message.c_str());
  return false;
}

// A name given with -t, -T, -r or -R: relative, '/' between its parts. Empty and "." parts are
// dropped ("./doc//x" is "doc/x"; nothing left is "."). Refused, with the reason in `why`: an
// absolute name or a ".." part (it would name a place outside the tree or the destination), a
// backslash (the installer reads it as a separator), a part the installer's blank normalisation
// would change, and a name longer than a package line holds.
bool NormalizeOptionName(const std::string& given, std::string* name, std::string* why) {
  if (given.empty()) {
    *why = "an empty name";
    return false;
  }
  if (given[0] == '/') {
    *why = "an absolute name; names are relative";
    return false;
  }
  if (given.find('\\') != std::string::npos) {
    *why = "a backslash, which the installer reads as a separator";
    return false;
  }
  std::string result;
  size_t begin = 0;
  while (begin <= given.size()) {
    size_t end = given.find('/', begin);
    if (end == std::string::npos) end = given.size();
    const std::string part = given.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      *why = "a \"..\" part, which would lead out";
      return false;
    }
    if (!IsPackageName(part)) {
      *why = "the part \"" + part + "\", which a package cannot carry";
      return false;
    }
    if (!result.empty()) result += '/';
    result += part;
  }
  if (result.empty()) result = ".";
  if (!FitsLine(package::kNameKey, result)) {
    *why = "longer than a package line holds (" + std::to_string(LongestValue(package::kNameKey)) +
           " characters)";
    return false;
  }
  *name = result;
  return true;
}

// A -t name must be a regular file reached through directories of the tree, none of them a
// link: the walk packs neither links nor what lies behind them, so such a name would silently
// get no TEXTFILE record.
bool CheckTextFile(const std::string& source, const std::string& name) {
  std::string path = source;
  size_t begin = 0;
  for (;;) {
    const size_t end = name.find('/', begin);
    path += "/" + name.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(PathOf(path), ec);
    if (ec || !fs::exists(st)) return Fail("-t " + name + ": no file " + path);
    if (fs::is_symlink(st)) {
      return Fail("-t " + name + ": " + path + " is a symbolic link, which is not packed");
    }
    if (end == std::string::npos) {
      if (!fs::is_regular_file(st)) return Fail("-t " + name + ": " + path + " is not a file");
      return true;
    }
    if (!fs::is_directory(st)) return Fail("-t " + name + ": " + path + " is not a directory");
    begin = end + 1;
  }
}

// The tree below `directory` ("." for the root), depth first in name order.
bool WriteTree(PackageWriter& writer, const Options& options, const fs::path& root,
               const std::string& relative) {
  const fs::path directory = relative == "." ? root : root / PathOf(relative);
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) entries.push_back(entry);
  if (ec) return Fail("cannot read " + Utf8(directory));
  std::sort(entries.begin(), entries.end());
  if (!FitsLine(package::kNameKey, relative)) {
    return Fail("the directory path " + relative + " is longer than a package line holds (" +
                std::to_string(LongestValue(package::kNameKey)) + " characters)");
  }
  if (!writer.Dir(relative)) return Fail("cannot write the package text");
  std::vector<std::string> subdirectories;
  std::vector<std::string> text_files;
  for (const auto& entry : entries) {
    const std::string name = Utf8(entry.path().filename());
    const std::string inside = relative == "." ? name : relative + "/" + name;
    if (entry.is_symlink(ec)) {
      std::fprintf(stderr, "tzpack: %s is a link, left out\n", inside.c_str());
      continue;
    }
    if (!IsPackageName(name)) return Fail("the name " + inside + " cannot be packed");
    if (entry.is_directory(ec)) {
      subdirectories.push_back(inside);
    } else if (entry.is_regular_file(ec)) {
      const std::string path = Utf8(entry.path());
      if (std::any_of(
              options.own_files.begin(), options.own_files.end(),
              [&path](const std::string& own) { return platform::IsSameFile(path, own); })) {
        std::fprintf(stderr, "tzpack: %s is the package being made, left out\n", inside.c_str());
        continue;
      }
      if (!writer.FileFrom(name, path)) return Fail("cannot pack " + inside);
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

bool MakePackage(Options& options) {
  if (!fs::is_directory(PathOf(options.source))) {
    return Fail(options.source + " is not a directory");
  }
  for (const std::string& name : options.text_files) {
    if (!CheckTextFile(options.source, name)) return false;
  }
  if (!FitsLine({}, options.version)) {
    return Fail("the version line is longer than a package line holds");
  }
  for (const std::string& command : options.commands) {
    if (!FitsLine(package::kNameKey, command)) {
      return Fail("the -e text is longer than a package line holds");
    }
  }
  std::string text_path = options.package;
  FILE* text = nullptr;
  if (!options.plain) {
    std::string directory = Utf8(PathOf(options.package).parent_path());
    if (directory.empty()) directory = ".";
    auto temp = CreateTempFile(directory, "", ".tzpack", "");
    if (!temp) return Fail("cannot create a temporary file in " + directory);
    text_path = temp->path;
    text = temp->file.release();
  } else {
    text = OpenFileShared(text_path, "wb");
  }
  if (text == nullptr) return Fail("cannot create " + text_path);
  // With the output inside the tree, neither the text being written nor an earlier package at
  // the output's place is packed.
  options.own_files.push_back(text_path);
  options.own_files.push_back(options.package);
  PackageWriter writer(text);
  bool ok = writer.Begin(options.version);
  for (const auto& [name, subdirs] : options.emptied) ok = ok && writer.Rmdir(name, subdirs);
  ok = ok && WriteTree(writer, options, PathOf(options.source), ".");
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
  // The arguments as UTF-8 (on Windows argv holds them in the system code page).
  std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  std::vector<char*> utf8_argv;
  for (std::string& argument : arguments) utf8_argv.push_back(argument.data());
  utf8_argv.push_back(nullptr);
  argv = utf8_argv.data();
  argc = static_cast<int>(arguments.size());
  Options options;
  enum { kVersionOption = 256 };
  static const option kLongOptions[] = {{"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, kVersionOption},
                                        {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "V:r:R:t:T:e:nh", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case kVersionOption:
        std::printf("tzpack %s\nlibtzc %s\n", TZC_VERSION, TZC_VERSION);
        return 0;
      case 'V':
        options.version = optarg;
        break;
      case 'r':
      case 'R':
      case 't':
      case 'T': {
        std::string name;
        std::string why;
        if (!NormalizeOptionName(optarg, &name, &why)) {
          (void)Fail(std::string("-") + static_cast<char>(c) + " " + optarg + ": " + why);
          return kUsageStatus;
        }
        if (c == 't' && name == ".") {
          (void)Fail(std::string("-t ") + optarg + ": names no file");
          return kUsageStatus;
        }
        if (c == 'r' || c == 'R') options.emptied.emplace_back(name, c == 'R');
        if (c == 't') options.text_files.insert(name);
        if (c == 'T') options.text_dirs.push_back(name);
        break;
      }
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
