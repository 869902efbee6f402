// The package text writer: one line per header and field, file data right after its Size line
// and followed by a line feed of its own (which the reader skips as an empty line).
#include "installer/package_writer.h"

#include <memory>
#include <vector>

#include "base/file_util.h"
#include "base/lzhuf.h"
#include "installer/installer_text.h"
#include "installer/package_format.h"

namespace {

// Blocks of 64 KiB, so FileFrom never holds a whole source file in memory.
constexpr size_t kCopyBlock = 65536;

// For example, a type "DIR" gives the line "[DIR]".
std::string RecordLine(std::string_view type) { return "[" + std::string(type) + "]"; }

}  // namespace

// ok_ stays false once a write fails, so no later bytes reach the stream and every later call
// returns false. An empty view writes nothing and leaves ok_ as it was.
bool PackageWriter::Put(std::string_view bytes) {
  ok_ = ok_ && (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), text_) == bytes.size());
  return ok_;
}

bool PackageWriter::Line(std::string_view a, std::string_view b) {
  // A longer line would be read as two: its end would be taken for the next field or record.
  if (!FitsLine(a, b)) ok_ = false;
  // When FitsLine cleared ok_, every Put here writes nothing, so no part of an over-long line is
  // left in the text.
  return Put(a) && Put(b) && Put("\n");
}

bool PackageWriter::Begin(std::string_view version) {
  return Line(package::kHeaderLine) && Line(version);
}

bool PackageWriter::Dir(std::string_view name) {
  return Line(RecordLine(package::kDirRecord)) && Line(package::kNameKey, name);
}

bool PackageWriter::Rmdir(std::string_view name, bool with_subdirs) {
  return Line(RecordLine(package::kRmdirRecord)) && Line(package::kNameKey, name) &&
         Line(package::kWithSubdirKey, with_subdirs ? package::kYes : "NO");
}

bool PackageWriter::File(std::string_view name, std::string_view data) {
  // The Size line is the reader's only way to find where the raw data ends, so the data may hold
  // any bytes, line feeds included.
  return Line(RecordLine(package::kFileRecord)) && Line(package::kNameKey, name) &&
         Line(package::kSizeKey, std::to_string(data.size())) && Put(data) && Line("");
}

bool PackageWriter::FileFrom(std::string_view name, const std::string& source) {
  TzFilePtr in(OpenFileShared(source, "rb"));
  if (!in) return ok_ = false;
  // The announced size is taken before copying. If fewer bytes can be read, the fread check fails
  // and the writer stops.
  const uint64_t size = FileSize(source);
  if (!(Line(RecordLine(package::kFileRecord)) && Line(package::kNameKey, name) &&
        Line(package::kSizeKey, std::to_string(size)))) {
    return false;
  }
  std::vector<char> buffer(kCopyBlock);
  uint64_t left = size;
  while (ok_ && left > 0) {
    // For example, 100000 bytes are copied as 65536 and then 34464.
    const size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
    ok_ = std::fread(buffer.data(), 1, want, in.get()) == want &&
          std::fwrite(buffer.data(), 1, want, text_) == want;
    left -= want;
  }
  return ok_ && Line("");
}

bool PackageWriter::Exec(std::string_view command) {
  return Line(RecordLine(package::kExecRecord)) && Line(package::kNameKey, command);
}

bool PackageWriter::TextFile(std::string_view name) {
  return Line(RecordLine(package::kTextFileRecord)) && Line(package::kNameKey, name);
}

bool PackageWriter::TextDir(std::string_view name) {
  return Line(RecordLine(package::kTextDirRecord)) && Line(package::kNameKey, name);
}

size_t LongestValue(std::string_view key) { return package::kLineBuffer - 2 - 1 - key.size(); }

bool FitsLine(std::string_view key, std::string_view value) {
  // The key is checked first because LongestValue subtracts the key length from an unsigned size
  // and would wrap for an over-long key.
  return key.size() + 1 <= package::kLineBuffer - 2 && value.size() <= LongestValue(key);
}

bool IsPackageName(std::string_view name) {
  // The explicit length 5 keeps the zero byte in the set; a plain literal would end before it.
  if (name.find_first_of(std::string_view("\\\t\n\r\0", 5)) != std::string_view::npos) {
    return false;
  }
  if (!FitsLine(package::kNameKey, name)) return false;
  // A name that blank-normalisation would alter is refused, since the installer would get back the
  // altered form.
  return installer::Normalized(std::string(name)) == name;
}

bool PackageFileFromText(const std::string& text, const std::string& package) {
  return LzhufCompressFile(text, package) == kLzhufOk;
}
