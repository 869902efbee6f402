// Package installation: package names use either separator (both become the system's own),
// files are written 0644 and those under Bin 0755 on POSIX (packages carry no modes), text files
// get the system's line ends (LF, or CR LF on Windows). Every name is checked against the
// destination before anything is written for it, and every place below the destination is
// reached from the destination's open descriptor one component at a time, through no link
// (dir_fd.h): other users who can change a folder of the tree while we work cannot steer a write
// or a removal out of it.
#include "installer/tz_package.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "base/file_util.h"
#include "base/lzhuf.h"
#include "base/platform.h"
#include "base/text.h"
#include "installer/dir_fd.h"
#include "installer/installer_text.h"
#include "installer/package_format.h"
#include "installer/package_reader.h"

namespace {

using installer::UniqueFd;
using installer::WalkStatus;

constexpr char kSeparator = platform::kPathSeparator;
// Extension of the scratch files: the decompressed package text and the copy made while
// converting a text file. Their names are drawn at random, never derived from a package entry.
constexpr std::string_view kTempSuffix = ".tz_temp";
constexpr std::string_view kTextTempPrefix = "tzinstall.";
// Line buffer of the text conversion: longer lines are split into lines of 65534 characters.
constexpr size_t kTextLineBuffer = 65536;
// Block size for copying file data out of the package text.
constexpr size_t kCopyBlock = 65536;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kProgramMode = 0755;  // files under Bin: the server program must run
constexpr std::string_view kProgramDirectory = "Bin";
// Deepest folder an RMDIR record empties: each level holds a descriptor while its subfolders are
// emptied, so the walk stays within the process's descriptors and stack.
constexpr int kMaxEmptyDepth = 256;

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

// Opens the directory that holds the last component of `name` below `base` (no component is
// made) and sets `leaf` to that last component.
WalkStatus OpenParent(int base, const std::string& name, UniqueFd* parent, std::string* leaf) {
  std::vector<std::string> parts = installer::PathComponents(name);
  if (parts.empty()) {
    errno = EINVAL;
    return WalkStatus::kFailed;
  }
  *leaf = parts.back();
  parts.pop_back();
  return installer::OpenDirectoryBelow(base, parts, false, parent);
}

// Deletes the files of `dir`; with `subdirectories` also every subdirectory whose name does not
// start with "." after emptying it the same way. Goes on after a failure and reports it at the
// end. Links are removed, never followed.
bool EmptyDirectory(int dir, bool subdirectories, int depth) {
  std::vector<std::string> names;
  if (!installer::ListDirectory(dir, &names)) return false;
  bool ok = true;
  for (const std::string& name : names) {
    installer::EntryKind kind;
    if (!installer::LookAt(dir, name, &kind)) {
      ok = false;
    } else if (kind == installer::EntryKind::kDirectory) {
      if (subdirectories && name[0] != '.') {
        // Opened through no link: a folder swapped for a link since the look above is not
        // entered, and removing it then fails without touching what the link names.
        UniqueFd sub;
        if (depth >= kMaxEmptyDepth ||
            installer::OpenSubdirectory(dir, name, false, &sub) != WalkStatus::kOk ||
            !EmptyDirectory(sub.get(), true, depth + 1)) {
          ok = false;
        }
        sub.Reset();
        if (!installer::RemoveEntry(dir, name, true)) ok = false;
      }
    } else if (!installer::RemoveEntry(dir, name, false)) {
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
  // A walk that did not reach its place: through a link (which may lead anywhere) the package
  // is refused; otherwise the record fails with `failure`.
  bool WalkFailed(WalkStatus status, const std::string& failure, std::string* error) {
    return status == WalkStatus::kLink ? BadPackage(error) : Fail(error, failure);
  }

  bool Apply(const PackageRecord& record, PackageReader& reader, std::string* error);
  bool MakeDirectory(const std::string& relative, std::string* error);
  bool WriteFile(const std::string& name, PackageReader& reader, std::string* error);
  bool EmptyRecordDirectory(const PackageRecord& record, std::string* error);
  bool ConvertText(int dir, const std::string& leaf, const std::string& path, std::string* error);
  bool ConvertTextFile(const std::string& name, std::string* error);
  bool ConvertDirectory(const std::string& relative, std::string* error);

  FILE* out_;
  bool verbose_;
  std::string package_path_;
  std::string destination_;   // as given, trailing separator removed
  UniqueFd root_;             // the destination
  UniqueFd current_;          // current directory of FILE and TEXTFILE records
  std::string current_path_;  // its name for messages, ends in '/'
  std::string current_relative_;
  TzFilePtr text_;  // the decompressed package text, a file without a name
  std::vector<char> buffer_;
};

bool Installation::Run(std::string destination, std::string* error) {
  installer::TrimPathBlanks(destination);
  installer::RemoveTrailingSeparators(destination);
  destination_ = destination;
  root_ = installer::OpenDestination(destination_);
  if (!root_.valid()) return Fail(error, "cannot create target directory: " + destination_);
  // Files named before the first DIR record land in the destination itself, never in the
  // installer's working directory.
  current_ = installer::DuplicateDirectory(root_.get());
  if (!current_.valid()) return Fail(error, "cannot create target directory: " + destination_);
  current_path_ = destination_ + kSeparator;

  Say("\nInstalling package " + package_path_);
  Say("\nUncompressing package file");
  // The text gets a name no one can plant or know, which is removed at once: the open file
  // stays readable, no package entry can meet it, and it cannot outlive a crash.
  UniqueFd temp =
      installer::CreateAnonymousFile(root_.get(), FileNamePart(package_path_) + ".", kTempSuffix);
  if (!temp.valid()) {
    return Fail(error, "Cannot open temporary package file in " + destination_);
  }
  text_.reset(installer::StreamOver(temp, "w+b"));
  if (!text_) return Fail(error, "Cannot open temporary package file in " + destination_);
  {
    TzFilePtr source(OpenFileShared(package_path_, "rb"));
    if (!source || LzhufDecompressStream(source.get(), text_.get()) != kLzhufOk) {
      return Fail(error, "Cannot decompress package file");
    }
  }
  if (!platform::SeekFile(text_.get(), 0, SEEK_SET)) {
    return Fail(error, "Cannot open temporary package file in " + destination_);
  }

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
      current_path_ = destination_ + kSeparator + name + kSeparator;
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
      return ConvertTextFile(name, error);
    case PackageRecordType::kTextDir:
      return ConvertDirectory(name, error);
  }
  return true;
}

bool Installation::MakeDirectory(const std::string& relative, std::string* error) {
  UniqueFd dir;
  size_t failed_at = 0;
  const std::vector<std::string> walked = installer::PathComponents(relative);
  const WalkStatus status =
      installer::OpenDirectoryBelow(root_.get(), walked, true, &dir, &failed_at);
  if (status == WalkStatus::kOk) {
    current_ = std::move(dir);
    return true;
  }
  // A level that is a file stops the next one from being made: that one is named.
  if (errno == ENOTDIR && failed_at + 1 < walked.size()) ++failed_at;
  std::string path = destination_;
  for (size_t i = 0; i <= failed_at && i < walked.size(); ++i) path += kSeparator + walked[i];
  return WalkFailed(status, "cannot create directory: " + path, error);
}

bool Installation::WriteFile(const std::string& name, PackageReader& reader, std::string* error) {
  const std::string path = current_path_ + name;
  const std::string failure = "Cannot create file " + path;
  UniqueFd parent;
  std::string leaf;
  const WalkStatus walked = OpenParent(current_.get(), name, &parent, &leaf);
  if (walked != WalkStatus::kOk) return WalkFailed(walked, failure, error);
  const std::vector<std::string> parts = Components(current_relative_ + kSeparator + name);
  size_t first = 0;
  while (first < parts.size() && parts[first] == ".") ++first;
  const mode_t mode =
      (parts.size() > first + 1 && parts[first] == kProgramDirectory) ? kProgramMode : kFileMode;
  UniqueFd file;
  WalkStatus status =
      installer::OpenRegularFile(parent.get(), leaf, O_WRONLY | O_CREAT, mode, &file);
  if (status == WalkStatus::kFailed && errno == EACCES) {
    // A read-only file from an earlier installation is replaced like any other: made writable
    // through a descriptor of the regular file itself, then opened again.
    UniqueFd existing;
    if (installer::OpenRegularFile(parent.get(), leaf, O_RDONLY, 0, &existing) == WalkStatus::kOk &&
        installer::SetFileMode(existing.get(), mode)) {
      status = installer::OpenRegularFile(parent.get(), leaf, O_WRONLY | O_CREAT, mode, &file);
    }
  }
  if (status != WalkStatus::kOk) return WalkFailed(status, failure, error);
  if (!installer::TruncateFile(file.get()) || !installer::SetFileMode(file.get(), mode)) {
    return Fail(error, failure);
  }
  for (;;) {
    const size_t got = reader.ReadData(buffer_.data(), buffer_.size());
    if (got == 0) break;
    if (!installer::WriteAll(file.get(), buffer_.data(), got)) return Fail(error, failure);
  }
  if (!installer::CloseFile(file)) return Fail(error, failure);
  return true;
}

bool Installation::EmptyRecordDirectory(const PackageRecord& record, std::string* error) {
  std::string relative = LocalSeparators(record.name);
  RemoveTrailingSeparator(relative);
  const std::string path = destination_ + kSeparator + relative;
  UniqueFd dir;
  const WalkStatus walked =
      installer::OpenDirectoryBelow(root_.get(), installer::PathComponents(relative), false, &dir);
  if (walked == WalkStatus::kMissing) return true;  // a directory that is not there is empty
  if (walked != WalkStatus::kOk) {
    return WalkFailed(walked, "cannot remove directory: " + path, error);
  }
  if (!EmptyDirectory(dir.get(), record.with_subdirs, 0)) {
    return Fail(error, "cannot remove directory: " + path);
  }
  return true;
}

bool Installation::ConvertText(int dir, const std::string& leaf, const std::string& path,
                               std::string* error) {
  const std::string failure = "Cannot set text file " + path;
  UniqueFd file;
  const WalkStatus opened = installer::OpenRegularFile(dir, leaf, O_RDWR, 0, &file);
  if (opened != WalkStatus::kOk) return WalkFailed(opened, failure, error);
  // The converted text goes to a scratch file of its own beside the file, then is copied over
  // the file, which keeps its owner and mode.
  UniqueFd temp = installer::CreateAnonymousFile(dir, kTextTempPrefix, kTempSuffix);
  if (!temp.valid()) return Fail(error, failure);
  TzFilePtr writer(installer::StreamOver(temp, "w+b"));
  if (!writer) return Fail(error, failure);
  const std::string_view line_end = installer::TextLineEnd();
  bool ok = false;
  {
    UniqueFd reading = installer::DuplicateFile(file.get());
    TzFilePtr reader(reading.valid() ? installer::StreamOver(reading, "rb") : nullptr);
    if (reader) {
      std::vector<char> line(kTextLineBuffer);
      ok = true;
      size_t length = 0;
      while (ok && installer::ReadTextLine(line.data(), line.size(), reader.get(), &length)) {
        ok = std::fwrite(line.data(), 1, length, writer.get()) == length &&
             std::fwrite(line_end.data(), 1, line_end.size(), writer.get()) == line_end.size();
      }
      if (std::ferror(reader.get())) ok = false;
    }
  }
  ok = ok && std::fflush(writer.get()) == 0 && platform::SeekFile(writer.get(), 0, SEEK_SET) &&
       installer::TruncateFile(file.get());
  while (ok) {
    const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), writer.get());
    if (got == 0) {
      ok = !std::ferror(writer.get());
      break;
    }
    ok = installer::WriteAll(file.get(), buffer_.data(), got);
  }
  if (!installer::CloseFile(file)) ok = false;
  return ok ? true : Fail(error, failure);
}

bool Installation::ConvertTextFile(const std::string& name, std::string* error) {
  const std::string path = current_path_ + name;
  UniqueFd parent;
  std::string leaf;
  const WalkStatus walked = OpenParent(current_.get(), name, &parent, &leaf);
  if (walked != WalkStatus::kOk) return WalkFailed(walked, "Cannot set text file " + path, error);
  return ConvertText(parent.get(), leaf, path, error);
}

bool Installation::ConvertDirectory(const std::string& relative_name, std::string* error) {
  std::string relative = relative_name;
  RemoveTrailingSeparator(relative);
  const std::string path = destination_ + kSeparator + relative;
  UniqueFd dir;
  const WalkStatus walked =
      installer::OpenDirectoryBelow(root_.get(), installer::PathComponents(relative), false, &dir);
  if (walked != WalkStatus::kOk) return WalkFailed(walked, "Cannot set text file " + path, error);
  std::vector<std::string> names;
  if (!installer::ListDirectory(dir.get(), &names))
    return Fail(error, "Cannot set text file " + path);
  for (const std::string& name : names) {
    // Only plain files directly inside; links are left alone.
    installer::EntryKind kind;
    if (!installer::LookAt(dir.get(), name, &kind) || kind != installer::EntryKind::kFile) continue;
    if (!ConvertText(dir.get(), name, path + kSeparator + name, error)) return false;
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
