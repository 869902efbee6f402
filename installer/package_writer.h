// Writes the text of a package file (header, version line, records, file data) to a stream;
// PackageFileFromText compresses such a text into the package file itself. Used by tzpack and
// by the tests, so the installer reads exactly what they write.
#ifndef TZ_INSTALLER_PACKAGE_WRITER_H_
#define TZ_INSTALLER_PACKAGE_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

class PackageWriter {
 public:
  // Writes to `text`, which the caller owns (binary mode). Every call returns false once a
  // write has failed, and for a header or field line that the installer could not read back as
  // one line (FitsLine); nothing of such a line is written.
  explicit PackageWriter(FILE* text) : text_(text) {}

  [[nodiscard]] bool Begin(std::string_view version);
  [[nodiscard]] bool Dir(std::string_view name);
  [[nodiscard]] bool Rmdir(std::string_view name, bool with_subdirs);
  // A FILE record with the bytes of `data`, or with the content of the file `source`.
  [[nodiscard]] bool File(std::string_view name, std::string_view data);
  [[nodiscard]] bool FileFrom(std::string_view name, const std::string& source);
  [[nodiscard]] bool Exec(std::string_view command);
  [[nodiscard]] bool TextFile(std::string_view name);
  [[nodiscard]] bool TextDir(std::string_view name);

 private:
  bool Put(std::string_view bytes);
  bool Line(std::string_view a, std::string_view b = {});
  FILE* text_;
  bool ok_ = true;
};

// True when a line made of `key` and `value` and its line end is read back by the installer as
// one line (its line reader takes kLineBuffer - 2 characters at a time).
bool FitsLine(std::string_view key, std::string_view value);

// The longest value a field line of `key` holds.
size_t LongestValue(std::string_view key);

// True when `name` comes back unchanged from a package: the installer blank-normalises names
// and reads '\' as a separator, and a line holds only so many characters.
bool IsPackageName(std::string_view name);

// Compresses the package text in the file `text` into the package file `package`. False when
// the codec fails (also for an empty text).
[[nodiscard]] bool PackageFileFromText(const std::string& text, const std::string& package);

#endif  // TZ_INSTALLER_PACKAGE_WRITER_H_
