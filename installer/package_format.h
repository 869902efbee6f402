// Constants of the package file: an LZHUF stream whose decompressed text is a header line, a
// version line and records ("[DIR]", "[FILE]", ...) with one field per line, FILE records
// followed by their raw bytes. Shared by the installer, which reads packages, and by tzpack,
// which writes them. The layout is described in doc/package_format.md.
#ifndef TZ_INSTALLER_PACKAGE_FORMAT_H_
#define TZ_INSTALLER_PACKAGE_FORMAT_H_

#include <cstddef>
#include <string_view>

namespace package {

// Line 1 after blank normalisation; letter case counts.
inline constexpr std::string_view kHeaderLine = "TAMZO PACKAGE FILE";

// Record types, the text between "[" and "]" of a record line (blank-normalised, upper-cased).
inline constexpr std::string_view kDirRecord = "DIR";
inline constexpr std::string_view kRmdirRecord = "RMDIR";
inline constexpr std::string_view kFileRecord = "FILE";
inline constexpr std::string_view kExecRecord = "EXEC";
inline constexpr std::string_view kTextFileRecord = "TEXTFILE";
inline constexpr std::string_view kTextDirRecord = "TEXTDIR";

// Field keys, searched anywhere in their line; the value is the rest of the line.
inline constexpr std::string_view kNameKey = "Name = ";
inline constexpr std::string_view kSizeKey = "Size = ";
inline constexpr std::string_view kWithSubdirKey = "Withsubdir = ";
inline constexpr std::string_view kYes = "YES";

// Lines are read into a buffer of this size, so one read holds at most kLineBuffer - 2
// characters (its line end included); a longer line is read as several lines.
inline constexpr size_t kLineBuffer = 2048;

// A FILE record with this name, in any letter case, is passed over (a picture cache that some
// file managers leave in every folder).
inline constexpr std::string_view kSkippedFileName = "thumbs.db";

}  // namespace package

#endif  // TZ_INSTALLER_PACKAGE_FORMAT_H_
