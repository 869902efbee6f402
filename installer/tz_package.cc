// Package installation on a POSIX system: package names use '/' (a '\' written by a Windows
// packer becomes '/'), files are written 0644 and those under Bin 0755 (packages carry no
// modes), text files get LF line ends. Every name is checked against the destination before
// anything is written for it.
#include "installer/tz_package.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/file_util.h"
#include "base/lzhuf.h"
#include "base/platform.h"
#include "base/text.h"
#include "installer/installer_text.h"
#include "installer/package_format.h"
#include "installer/package_reader.h"

namespace {

constexpr char kSeparator = platform::kPathSeparator;
// Suffix of the decompressed package text and of the copy made while converting a text file.
constexpr std::string_view kTempSuffix = ".tz_temp";
// Line buffer of the text conversion: longer lines are split into lines of 65534 characters.
constexpr size_t kTextLineBuffer = 65536;
// Block size for copying file data out of the package text.
constexpr size_t kCopyBlock = 65536;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kProgramMode = 0755;  // files under Bin: the server program must run
constexpr mode_t kDirectoryMode = 0755;
constexpr std::string_view kProgramDirectory = "Bin";
constexpr std::string_view kLineEnd = "\n";

std::string LocalSeparators(std::string name) {
  for (char& c : name) {
    if (platform::IsPathSeparator(c)) c = kSeparator;
  }
  return name;
}

void RemoveTrailingSeparator(std::string& path) {
  if (!path.empty() && path.back() == kSeparator) path.pop_back();
}

std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= relative.size()) {
    size_t end = relative.find(kSeparator, begin);
    if (end == std::string::npos) end = relative.size();
    if (end > begin) parts.push_back(relative.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

// A package name may only name something below the destination: not absolute, no ".."
// component, no zero byte.
bool StaysInside(const std::string& name) {
  if (name.find('\0') != std::string::npos) return false;
  if (!name.empty() && name[0] == kSeparator) return false;
  for (const std::string& part : Components(name)) {
    if (part == "..") return false;
  }
  return true;
}

std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind(kSeparator);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return std::string(1, kSeparator);
  return path.substr(0, slash);
}

// Names of the entries of a directory ("." and ".." left out), sorted so that work on them
// happens in a repeatable order. False when the directory cannot be read.
bool ListDirectory(const std::string& path, std::vector<std::string>* names) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

// Deletes the files of `path`; with `subdirectories` also every subdirectory whose name does
// not start with "." after emptying it the same way. Goes on after a failure and reports it at
// the end. Links are removed, never followed.
bool EmptyDirectory(const std::string& path, bool subdirectories) {
  std::vector<std::string> names;
  if (!ListDirectory(path, &names)) return false;
  bool ok = true;
  for (const std::string& name : names) {
    const std::string entry = path + kSeparator + name;
    struct stat st;
    if (lstat(entry.c_str(), &st) != 0) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      if (subdirectories && name[0] != '.') {
        if (!EmptyDirectory(entry, true)) ok = false;
        if (rmdir(entry.c_str()) != 0) ok = false;
      }
    } else if (unlink(entry.c_str()) != 0) {
      ok = false;
    }
  }
  return ok;
}

// One run of TzPackage::Install: the destination, the current directory of the records, and
// the open package text.
class Installation {
 public:
  Installation(FILE* out, bool verbose, const std::string& package_path)
      : out_(out), verbose_(verbose), package_path_(package_path), buffer_(kCopyBlock) {}

  ~Installation() {
    text_.reset();
    if (!temp_text_.empty()) RemoveFile(temp_text_);
  }

  bool Run(std::string destination, std::string* error);

 private:
  void Say(const std::string& message) {
    if (!verbose_) return;
    std::fputs(message.c_str(), out_);
    std::fflush(out_);
  }
  bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
  }
  bool BadPackage(std::string* error) { return Fail(error, "Bad package file " + package_path_); }

  // True when `path` exists and resolves (links followed) to the destination or below it.
  bool Inside(const std::string& path) const {
    const std::optional<std::string> real = RealPath(path);
    if (!real) return false;
    if (root_ == "/" || *real == root_) return true;
    return real->size() > root_.size() && real->compare(0, root_.size(), root_) == 0 &&
           (*real)[root_.size()] == kSeparator;
  }

  bool Apply(const PackageRecord& record, PackageReader& reader, std::string* error);
  bool MakeDirectory(const std::string& relative, std::string* error);
  bool WriteFile(const std::string& name, PackageReader& reader, std::string* error);
  bool EmptyRecordDirectory(const PackageRecord& record, std::string* error);
  bool ConvertText(const std::string& path, std::string* error);
  bool ConvertDirectory(const std::string& relative, std::string* error);

  FILE* out_;
  bool verbose_;
  std::string package_path_;
  std::string destination_;  // as given, trailing separator removed
  std::string root_;         // the destination with links resolved
  std::string current_;      // current directory of FILE and TEXTFILE records, ends in '/'
  std::string current_relative_;
  std::string temp_text_;
  TzFilePtr text_;
  std::vector<char> buffer_;
};

bool Installation::Run(std::string destination, std::string* error) {
  installer::NormalizeBlanks(destination);
  installer::RemoveTrailingSeparators(destination);
  destination_ = destination;
  if (!IsDirectory(destination_) && mkdir(destination_.c_str(), kDirectoryMode) != 0) {
    return Fail(error, "cannot create target directory: " + destination_);
  }
  const std::optional<std::string> root = RealPath(destination_);
  if (!root) return Fail(error, "cannot create target directory: " + destination_);
  root_ = *root;
  // Files named before the first DIR record land in the destination itself, never in the
  // installer's working directory.
  current_ = destination_ + kSeparator;

  Say("\nInstalling package " + package_path_);
  Say("\nUncompressing package file");
  temp_text_ = destination_ + kSeparator + FileNamePart(package_path_) + std::string(kTempSuffix);
  unlink(temp_text_.c_str());  // a link of that name must not redirect the text elsewhere
  if (LzhufDecompressFile(package_path_, temp_text_) != kLzhufOk) {
    return Fail(error, "Cannot decompress package file");
  }
  text_.reset(OpenFileShared(temp_text_, "rb"));
  if (!text_) return Fail(error, "Cannot open temporary package file " + temp_text_);
  // The open stream keeps the text readable; without a name it cannot outlive a crash, and
  // its pages need never reach the disk.
  unlink(temp_text_.c_str());

  Say("\nVerifying package");
  PackageReader reader(text_.get());
  if (!reader.ReadHeader()) return BadPackage(error);
  for (;;) {
    PackageRecord record;
    switch (reader.Next(&record)) {
      case PackageReader::Status::kEnd:
        return true;
      case PackageReader::Status::kBad:
        return BadPackage(error);
      case PackageReader::Status::kRecord:
        if (!Apply(record, reader, error)) return false;
        break;
    }
  }
}

bool Installation::Apply(const PackageRecord& record, PackageReader& reader, std::string* error) {
  // An EXEC line names a command, not a place; it is only read.
  if (record.type == PackageRecordType::kExec) return true;
  std::string name = LocalSeparators(record.name);
  if (!StaysInside(name)) return BadPackage(error);
  switch (record.type) {
    case PackageRecordType::kDir:
      if (!MakeDirectory(name, error)) return false;
      current_ = destination_ + kSeparator + name + kSeparator;
      current_relative_ = name;
      Say("\nDirectory " + name);
      return true;
    case PackageRecordType::kRmdir:
      return EmptyRecordDirectory(record, error);
    case PackageRecordType::kFile:
      // The data of a skipped file is passed over by the next read of the reader.
      if (EqualsNoCase(name, package::kSkippedFileName)) return true;
      return WriteFile(name, reader, error);
    case PackageRecordType::kExec:
      return true;
    case PackageRecordType::kTextFile:
      return ConvertText(current_ + name, error);
    case PackageRecordType::kTextDir:
      return ConvertDirectory(name, error);
  }
  return true;
}

bool Installation::MakeDirectory(const std::string& relative, std::string* error) {
  std::string path = destination_;
  for (const std::string& part : Components(relative)) {
    path += kSeparator + part;
    if (Exists(path)) {
      // An existing level may be a link: it must not lead out of the destination.
      if (!Inside(path)) return BadPackage(error);
    } else if (mkdir(path.c_str(), kDirectoryMode) == 0) {
      chmod(path.c_str(), kDirectoryMode);  // whatever the umask, the server can read its tree
    } else if (errno != EEXIST) {
      return Fail(error, "cannot create directory: " + path);
    }
  }
  return true;
}

bool Installation::WriteFile(const std::string& name, PackageReader& reader, std::string* error) {
  const std::string path = current_ + name;
  const std::string parent = ParentOf(path);
  if (Exists(parent) && !Inside(parent)) return BadPackage(error);
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode) && !Inside(path)) return BadPackage(error);
  const std::vector<std::string> parts = Components(current_relative_ + kSeparator + name);
  size_t first = 0;
  while (first < parts.size() && parts[first] == ".") ++first;
  const mode_t mode =
      (parts.size() > first + 1 && parts[first] == kProgramDirectory) ? kProgramMode : kFileMode;
  // A read-only file from an earlier installation is replaced like any other.
  if (exists && !S_ISDIR(st.st_mode)) chmod(path.c_str(), mode);
  TzFilePtr file(OpenFileShared(path, "wb"));
  if (!file) return Fail(error, "Cannot create file " + path);
  fchmod(fileno(file.get()), mode);
  for (;;) {
    const size_t got = reader.ReadData(buffer_.data(), buffer_.size());
    if (got == 0) break;
    if (std::fwrite(buffer_.data(), 1, got, file.get()) != got) {
      return Fail(error, "Cannot create file " + path);
    }
  }
  if (!CloseWrittenFile(file)) return Fail(error, "Cannot create file " + path);
  return true;
}

bool Installation::EmptyRecordDirectory(const PackageRecord& record, std::string* error) {
  std::string relative = LocalSeparators(record.name);
  RemoveTrailingSeparator(relative);
  const std::string path = destination_ + kSeparator + relative;
  if (!Exists(path)) return true;
  if (!Inside(path)) return BadPackage(error);
  if (!EmptyDirectory(path, record.with_subdirs)) {
    return Fail(error, "cannot remove directory: " + path);
  }
  return true;
}

bool Installation::ConvertText(const std::string& path, std::string* error) {
  const std::string failure = "Cannot set text file " + path;
  if (Exists(path)) {
    if (!Inside(path)) return BadPackage(error);
    // The package text being read is never rewritten under the reader.
    const std::optional<std::string> real = RealPath(path);
    if (real && real == RealPath(temp_text_)) return true;
  }
  const std::string temp = path + std::string(kTempSuffix);
  unlink(temp.c_str());
  bool ok = false;
  {
    TzFilePtr writer(OpenFileShared(temp, "wb"));
    TzFilePtr reader(writer ? OpenFileShared(path, "rb") : nullptr);
    if (reader) {
      std::vector<char> line(kTextLineBuffer);
      ok = true;
      size_t length = 0;
      while (ok && installer::ReadTextLine(line.data(), line.size(), reader.get(), &length)) {
        ok = std::fwrite(line.data(), 1, length, writer.get()) == length &&
             std::fwrite(kLineEnd.data(), 1, kLineEnd.size(), writer.get()) == kLineEnd.size();
      }
      if (std::ferror(reader.get())) ok = false;
    }
    if (writer && !CloseWrittenFile(writer)) ok = false;
  }
  ok = ok && CopyWholeFile(temp, path);
  RemoveFile(temp);
  return ok ? true : Fail(error, failure);
}

bool Installation::ConvertDirectory(const std::string& relative_name, std::string* error) {
  std::string relative = relative_name;
  RemoveTrailingSeparator(relative);
  const std::string path = destination_ + kSeparator + relative;
  if (Exists(path) && !Inside(path)) return BadPackage(error);
  std::vector<std::string> names;
  if (!ListDirectory(path, &names)) return Fail(error, "Cannot set text file " + path);
  for (const std::string& name : names) {
    const std::string file = path + kSeparator + name;
    struct stat st;
    // Only plain files directly inside; links are left alone.
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!ConvertText(file, error)) return false;
  }
  return true;
}

}  // namespace

bool TzPackage::Install(const std::string& package_path, const std::string& destination,
                        bool verbose) {
  error_text_.clear();
  if (package_path.empty()) {
    error_text_ = "No package file";
    return false;
  }
  Installation installation(out_, verbose, package_path);
  return installation.Run(destination, &error_text_);
}
