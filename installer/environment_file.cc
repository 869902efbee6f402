// Reading and rewriting the environment file, and the PATH rule of the installer.
#include "installer/environment_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/file_util.h"
#include "base/text.h"

namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr std::string_view kExport = "export ";
constexpr std::string_view kTamzoMark = "TAMZO";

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
  mode_t mode = kNewFileMode;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::optional<TzTempFile> created =
      CreateTempFile(DirectoryOf(target), "", "." + FileNamePart(target) + ".", "");
  if (!created) return false;
  const std::string* temp = &created->path;
  FILE* f = created->file.release();
  bool ok = f != nullptr;
  for (const Line& line : lines_) {
    if (!ok) break;
    ok = std::fwrite(line.text.data(), 1, line.text.size(), f) == line.text.size() &&
         std::fputc('\n', f) != EOF;
  }
  if (f != nullptr) {
    ok = ok && std::fflush(f) == 0 && fchmod(fileno(f), mode) == 0 && fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
  }
  ok = ok && std::rename(temp->c_str(), target.c_str()) == 0;
  if (!ok) RemoveFile(*temp);
  return ok;
}

std::string UpdatedPath(const std::string& path, const std::string& old_entry,
                        const std::string& new_entry, char separator) {
  std::string upper_path = path;
  ToUpperText(upper_path);
  std::string upper_old = old_entry;
  ToUpperText(upper_old);
  if (!upper_old.empty()) {
    const size_t at = upper_path.find(upper_old);
    if (at != std::string::npos) {
      return path.substr(0, at) + new_entry + path.substr(at + old_entry.size());
    }
  }
  const size_t mark = upper_path.find(kTamzoMark);
  if (mark != std::string::npos) {
    const size_t before = path.rfind(separator, mark);
    const size_t begin = before == std::string::npos ? 0 : before + 1;
    size_t end = path.find(separator, mark);
    if (end == std::string::npos) end = path.size();
    return path.substr(0, begin) + new_entry + path.substr(end);
  }
  if (path.empty()) return new_entry;
  return path + separator + new_entry;
}
