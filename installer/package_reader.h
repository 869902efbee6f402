// Reads the decompressed text of a package file record by record: the header line, the version
// line, then DIR, RMDIR, FILE, EXEC, TEXTFILE and TEXTDIR records with their field lines. The
// file data of a FILE record is handed out in blocks, so memory stays small for any package.
// It interprets nothing: names come back as written (blank-normalised), and the installer
// decides where they go.
#ifndef TZ_INSTALLER_PACKAGE_READER_H_
#define TZ_INSTALLER_PACKAGE_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum class PackageRecordType { kDir, kRmdir, kFile, kExec, kTextFile, kTextDir };

struct PackageRecord {
  PackageRecordType type = PackageRecordType::kExec;
  std::string name;           // the "Name = " value, blank-normalised
  bool with_subdirs = false;  // RMDIR: the "Withsubdir = " value is "YES"
  int64_t size = 0;           // FILE: the announced number of data bytes
};

class PackageReader {
 public:
  enum class Status { kRecord, kEnd, kBad };

  // Reads from `text`, which the caller owns and keeps open (binary mode).
  explicit PackageReader(FILE* text) : text_(text) {}

  // Checks line 1 and reads line 2 (the version line, kept in version()). False when a line is
  // missing or the first one is not the package header.
  [[nodiscard]] bool ReadHeader();

  // Finds the next record of a known type, skipping other lines, unknown records and whatever
  // is left of the previous FILE record's data. kBad: a field line is missing or lacks its key,
  // a size is not a count, or the data cannot be passed over.
  [[nodiscard]] Status Next(PackageRecord* record);

  // After a FILE record: copies up to `n` bytes of its data into `buffer` and returns how many.
  // 0 once all data was read, or when the text ended early (the rest of the data is missing).
  size_t ReadData(char* buffer, size_t n);

  const std::string& version() const { return version_; }

 private:
  // One line into `line` (at most kLineBuffer - 2 characters, line end removed). False at the
  // end of the text.
  bool ReadTextLine(std::string* line);
  // The next line, which must hold `key`; its value (blank-normalised) goes to `value`.
  bool ReadField(std::string_view key, std::string* value);

  FILE* text_;
  std::string version_;
  int64_t data_left_ = 0;  // bytes of the current FILE record not yet read or passed over
};

#endif  // TZ_INSTALLER_PACKAGE_READER_H_
