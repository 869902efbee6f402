// The machine environment of a Linux system: reading and rewriting the environment file.
#include "installer/environment_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/file_util.h"
#include "base/text.h"
#include "installer/dir_fd.h"

namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr std::string_view kExport = "export ";

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

EnvironmentFile::Line EnvironmentFile::Parse(std::string text) {
  Line line;
  line.text = std::move(text);
  const std::string& t = line.text;
  size_t end = t.size();
  if (end > 0 && t[end - 1] == '\r') --end;
  size_t i = t.find_first_not_of(" \t");
  if (i == std::string::npos || t[i] == '#') return line;
  if (t.compare(i, kExport.size(), kExport) == 0)
    i = t.find_first_not_of(" \t", i + kExport.size());
  if (i == std::string::npos) return line;
  const size_t name_begin = i;
  while (i < end && IsNameChar(t[i])) ++i;
  if (i == name_begin || i >= end || t[i] != '=') return line;
  line.name = t.substr(name_begin, i - name_begin);
  line.value_begin = i + 1;
  line.value_end = end;
  if (line.value_end - line.value_begin >= 2) {
    const char quote = t[line.value_begin];
    if ((quote == '"' || quote == '\'') && t[line.value_end - 1] == quote) {
      ++line.value_begin;
      --line.value_end;
    }
  }
  return line;
}

bool EnvironmentFile::Load() {
  lines_.clear();
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  if (access(path_.c_str(), F_OK) != 0 && errno == ENOENT) return true;
  if (!ReadWholeFile(path_, &bytes, &size)) return false;
  size_t begin = 0;
  while (begin < size) {
    size_t end = begin;
    while (end < size && bytes[end] != '\n') ++end;
    lines_.push_back(Parse(std::string(bytes.get() + begin, end - begin)));
    begin = end + 1;
  }
  return true;
}

int EnvironmentFile::Find(const std::string& name) const {
  for (int i = static_cast<int>(lines_.size()) - 1; i >= 0; --i) {
    if (lines_[i].name == name) return i;
  }
  return -1;
}

std::optional<std::string> EnvironmentFile::Get(const std::string& name) const {
  const int i = Find(name);
  if (i < 0) return std::nullopt;
  const Line& line = lines_[i];
  return line.text.substr(line.value_begin, line.value_end - line.value_begin);
}

void EnvironmentFile::Set(const std::string& name, const std::string& value) {
  const int i = Find(name);
  if (i >= 0) {
    Line& line = lines_[i];
    line.text.replace(line.value_begin, line.value_end - line.value_begin, value);
    line.value_end = line.value_begin + value.size();
    return;
  }
  // A new assignment follows the quoting the file already uses, and quotes a value with blanks.
  char quote = '\0';
  for (const Line& line : lines_) {
    if (!line.name.empty() && line.value_begin > 0 &&
        (line.text[line.value_begin - 1] == '"' || line.text[line.value_begin - 1] == '\'')) {
      quote = line.text[line.value_begin - 1];
      break;
    }
  }
  if (quote == '\0' && value.find_first_of(" \t") != std::string::npos) quote = '"';
  const std::string quotes = quote ? std::string(1, quote) : std::string();
  lines_.push_back(Parse(name + "=" + quotes + value + quotes));
}

bool EnvironmentFile::Save() const {
  // Rename replaces a link by a file, so work on the file the link names.
  std::string target = path_;
  if (char* real = realpath(path_.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  const std::string directory = DirectoryOf(target);
  const std::string name = FileNamePart(target);
  installer::UniqueFd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return false;
  // The new file takes the old one's owner, group and mode (the rename would otherwise hand the
  // machine's environment to whoever runs the installer, with a mode of its umask).
  mode_t mode = kNewFileMode;
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  struct stat st;
  if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    mode = st.st_mode & 07777;
    owner = st.st_uid;
    group = st.st_gid;
  } else if (errno != ENOENT) {
    return false;
  }
  // An exclusive file of its own in the same directory, so the rename is atomic; its name
  // cannot be planted, and blanks in the directory's name are kept.
  std::string temp;
  installer::UniqueFd fd = installer::CreateExclusiveFile(dir.get(), "." + name + ".", "", &temp);
  if (!fd.valid()) return false;
  FILE* f = fdopen(fd.get(), "wb");
  bool ok = f != nullptr;
  if (ok) fd.Release();
  for (const Line& line : lines_) {
    if (!ok) break;
    ok = std::fwrite(line.text.data(), 1, line.text.size(), f) == line.text.size() &&
         std::fputc('\n', f) != EOF;
  }
  if (f != nullptr) {
    ok = ok && std::fflush(f) == 0;
    // The owner first: changing it may clear set-id bits, which the mode then restores.
    ok = ok && (owner == static_cast<uid_t>(-1) || fchown(fileno(f), owner, group) == 0);
    ok = ok && fchmod(fileno(f), mode) == 0 && fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
  }
  ok = ok && renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) == 0;
  if (!ok) (void)unlinkat(dir.get(), temp.c_str(), 0);
  return ok;
}

namespace installer {

const char* const kDefaultDestination = "/opt/tamzo";
const char* const kServerProgramName = "tzs";
const char* const kEnvironmentUsage =
    "  TZINSTALL_ENV_FILE names the environment file to write (default /etc/environment).\n";

std::string MachineEnvironmentLocation() {
  const char* file = std::getenv(kEnvironmentFileVariable);
  return file != nullptr && *file != '\0' ? file : kDefaultEnvironmentFile;
}

std::optional<std::string> ProcessVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void PrepareConsole() {}

bool RecordInstallation(const std::string& location, const std::string& place,
                        const std::string& old_bin, const std::string& new_bin,
                        std::string* failure) {
  EnvironmentFile environment(location);
  bool saved = environment.Load();
  if (saved) {
    environment.Set("TAMZO", place);
    // A file without PATH leaves the system's default in force; writing our Bin directory
    // alone would take that default away from every login, so it is the start instead.
    const std::string path = environment.Get("PATH").value_or(kSystemPath);
    environment.Set("PATH", UpdatedPath(path, old_bin, new_bin, kPathListSeparator));
    saved = environment.Save();
  }
  // The settings broadcast has no equivalent here: logins read the file.
  if (!saved) *failure = "cannot update the environment file " + environment.path();
  return saved;
}

}  // namespace installer
