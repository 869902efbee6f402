// Constants of the table file: a 20-byte signature block, then tagged items (tag, big-endian
// length, data bytes stored as kScramble - b), ending with the end tag. The same bytes are the
// image of a table object sent to and received from the server. See doc/table_file_format.md.
#ifndef TZC_TABLE_TABLE_FILE_FORMAT_H_
#define TZC_TABLE_TABLE_FILE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tablefile {

// The signature block: the text, then zero bytes up to kSignatureSize.
inline constexpr std::string_view kSignature = "TAMZO DBFILE";
inline constexpr size_t kSignatureSize = 20;
// The reader looks for the zero byte that ends the text within this many bytes.
inline constexpr size_t kSignatureScan = 19;

// Every data byte b is stored as (kScramble - b) mod 256; the same formula reads it back. Every
// program that reads or writes table files or object images uses this value.
inline constexpr uint8_t kScramble = 0xA5;

inline constexpr uint8_t Scramble(uint8_t b) { return static_cast<uint8_t>(kScramble - b); }

// Item header: one tag byte, then a 2-byte length, or for longer data the escape FF FF followed
// by a 4-byte length. All lengths are big-endian.
inline constexpr size_t kShortLengthMax = 32767;
inline constexpr size_t kShortHeaderSize = 3;
inline constexpr size_t kLongHeaderSize = 7;
inline constexpr uint8_t kLongLengthEscape = 0xFF;  // both bytes of the 2-byte field
inline constexpr uint64_t kLongLengthMax = 0xFFFFFFFFu;

// Tags.
inline constexpr uint8_t kTagVersion = 0x01;
inline constexpr uint8_t kTagReset = 0x10;  // read only: everything read so far is dropped
inline constexpr uint8_t kTagHeader = 0x20;
inline constexpr uint8_t kTagTableName = 0x21;
inline constexpr uint8_t kTagTableDescription = 0x22;
inline constexpr uint8_t kTagPrimaryColumn = 0x23;
inline constexpr uint8_t kTagPrimaryCaseSensitive = 0x24;
inline constexpr uint8_t kTagColumn = 0x30;
inline constexpr uint8_t kTagColumnName = 0x31;
inline constexpr uint8_t kTagColumnDescription = 0x32;
inline constexpr uint8_t kTagColumnType = 0x33;
inline constexpr uint8_t kTagRow = 0x40;
inline constexpr uint8_t kTagCell = 0x50;
inline constexpr uint8_t kTagLine = 0x60;
inline constexpr uint8_t kTagEnd = 0xFF;

// The version text the writer puts in the version item (readers do not check it).
inline constexpr std::string_view kVersion = "1.00";

// Size of an item carrying length data bytes.
inline constexpr uint64_t ItemSize(uint64_t length) {
  return (length > kShortLengthMax ? kLongHeaderSize : kShortHeaderSize) + length;
}

}  // namespace tablefile

#endif  // TZC_TABLE_TABLE_FILE_FORMAT_H_
