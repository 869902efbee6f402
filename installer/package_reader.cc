// The record reader of package texts. Lines go through the shared line reader with the
// package's line buffer, so a long line is read in pieces exactly as the installer always did.
#include "installer/package_reader.h"

#include <algorithm>
#include <charconv>

#include "base/file_util.h"
#include "base/platform.h"
#include "base/text.h"
#include "installer/installer_text.h"
#include "installer/package_format.h"

bool PackageReader::ReadTextLine(std::string* line) {
  char buffer[package::kLineBuffer];
  size_t length = 0;
  if (!installer::ReadTextLine(buffer, sizeof buffer, text_, &length)) return false;
  line->assign(buffer, length);
  return true;
}

bool PackageReader::ReadHeader() {
  std::string line;
  if (!ReadTextLine(&line)) return false;
  installer::NormalizeBlanks(line);
  if (line != package::kHeaderLine) return false;
  return ReadTextLine(&version_);
}

bool PackageReader::ReadField(std::string_view key, std::string* value) {
  std::string line;
  if (!ReadTextLine(&line)) return false;
  const size_t at = line.find(key);
  if (at == std::string::npos) return false;
  value->assign(line, at + key.size());
  installer::NormalizeBlanks(*value);
  return true;
}

namespace {

// A record line starts with "[" and holds a "]"; the type is the text between them.
bool RecordType(std::string line, PackageRecordType* type, bool* known) {
  installer::NormalizeBlanks(line);
  if (line.empty() || line[0] != '[') return false;
  const size_t close = line.find(']');
  if (close == std::string::npos) return false;
  std::string name = line.substr(1, close - 1);
  installer::NormalizeBlanks(name);
  ToUpperText(name);
  *known = true;
  if (name == package::kDirRecord)
    *type = PackageRecordType::kDir;
  else if (name == package::kRmdirRecord)
    *type = PackageRecordType::kRmdir;
  else if (name == package::kFileRecord)
    *type = PackageRecordType::kFile;
  else if (name == package::kExecRecord)
    *type = PackageRecordType::kExec;
  else if (name == package::kTextFileRecord)
    *type = PackageRecordType::kTextFile;
  else if (name == package::kTextDirRecord)
    *type = PackageRecordType::kTextDir;
  else
    *known = false;
  return true;
}

// The leading decimal digits of a size value, as the installer has always read it: text after
// the digits is ignored and no digits at all count as 0. False for a negative or oversized value.
bool ParseSize(const std::string& value, int64_t* size) {
  size_t begin = 0;
  if (begin < value.size() && value[begin] == '+') ++begin;
  if (begin < value.size() && value[begin] == '-') {
    // "-0" and "-" followed by no digits are 0 for atoi; anything else is a negative count.
    size_t digit = begin + 1;
    while (digit < value.size() && value[digit] == '0') ++digit;
    if (digit < value.size() && value[digit] >= '1' && value[digit] <= '9') return false;
    *size = 0;
    return true;
  }
  size_t end = begin;
  while (end < value.size() && value[end] >= '0' && value[end] <= '9') ++end;
  *size = 0;
  if (end == begin) return true;
  const auto result = std::from_chars(value.data() + begin, value.data() + end, *size);
  return result.ec == std::errc();
}

}  // namespace

PackageReader::Status PackageReader::Next(PackageRecord* record) {
  if (data_left_ > 0) {
    if (!platform::SeekFile(text_, data_left_, SEEK_CUR)) return Status::kBad;
    data_left_ = 0;
  }
  std::string line;
  while (ReadTextLine(&line)) {
    PackageRecordType type;
    bool known = false;
    if (!RecordType(line, &type, &known) || !known) continue;
    *record = PackageRecord();
    record->type = type;
    if (!ReadField(package::kNameKey, &record->name)) return Status::kBad;
    if (type == PackageRecordType::kRmdir) {
      std::string flag;
      if (!ReadField(package::kWithSubdirKey, &flag)) return Status::kBad;
      ToUpperText(flag);
      record->with_subdirs = flag == package::kYes;
    } else if (type == PackageRecordType::kFile) {
      std::string size;
      if (!ReadField(package::kSizeKey, &size) || !ParseSize(size, &record->size)) {
        return Status::kBad;
      }
      data_left_ = record->size;
    }
    return Status::kRecord;
  }
  return Status::kEnd;
}

size_t PackageReader::ReadData(char* buffer, size_t n) {
  if (data_left_ <= 0 || n == 0) return 0;
  const size_t want = static_cast<size_t>(std::min<int64_t>(data_left_, static_cast<int64_t>(n)));
  const size_t got = std::fread(buffer, 1, want, text_);
  // A short read means the text ended inside the data: what is missing is simply not there.
  data_left_ = got < want ? 0 : data_left_ - static_cast<int64_t>(got);
  return got;
}
