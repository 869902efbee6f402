// The stand-in's own writer of object images: the table file layout (signature, tagged items
// whose data bytes are stored as K - b) that carries scalars, lists and tables. It is written
// here from the format, not taken from the client, so the client's reader meets independent bytes.
#include <cstdint>
#include <cstdio>

#include "standin.h"

namespace standin {

namespace {

// Each data byte b is stored as (kScrambleK - b) mod 256, so applying the same step again gives b
// back. For example, '1' (0x31) is stored as 0x74.
constexpr uint8_t kScrambleK = 0xA5;
// This is the largest length written in the two-byte form. Its high byte then stays below 0x80, so
// the escape 0xFF 0xFF can never be read as a short length.
constexpr uint32_t kShortLengthMax = 32767;

// An image is a flat run of items. Version and the header group come first, then one group per
// column and one per row, with cells and their lines inside each row, and the end item last.
enum Tag : uint8_t {
  kVersion = 0x01,
  kHeader = 0x20,
  kName = 0x21,
  kDescription = 0x22,
  kPrimary = 0x23,
  kCaseFlag = 0x24,
  kColumn = 0x30,
  kColumnName = 0x31,
  kColumnDescription = 0x32,
  kColumnType = 0x33,
  kRow = 0x40,
  kCell = 0x50,
  kLine = 0x60,
  kEnd = 0xFF,
};

// Appends one item: the tag byte, a big-endian length, then the scrambled data. Up to 32767 bytes
// take two length bytes. Longer data takes the escape and four more bytes, so 40000 is written as
// FF FF 00 00 9C 40. Empty data gives the tag followed by 00 00.
void Item(std::string& out, uint8_t tag, const std::string& data) {
  out += static_cast<char>(tag);
  const uint64_t n = data.size();
  if (n <= kShortLengthMax) {
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += '\xFF';
    out += '\xFF';
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  for (char c : data) out += static_cast<char>(static_cast<uint8_t>(kScrambleK - static_cast<uint8_t>(c)));
}

// Starts the one-column table that the scalar and list images share. The flag marks the single
// column as numeric or text.
ImageTable ValueTable(const char* description, bool numeric) {
  ImageTable table;
  table.name = "TamzoObj";
  table.description = description;
  table.columns.push_back({"Value", numeric});
  return table;
}

// A cell holds one line, or none for an empty text.
std::vector<std::string> Cell(const std::string& text) {
  if (text.empty()) return {};
  return {text};
}

}  // namespace

// Writes the 12-byte signature and eight zero bytes, then the items. Group-opening items (header,
// column, row, cell) carry no data; their members follow until the next group or the end item.
std::string WriteTableImage(const ImageTable& table) {
  std::string out("TAMZO DBFILE", 12);
  out.append(8, '\0');
  Item(out, kVersion, "1.00");
  Item(out, kHeader, "");
  Item(out, kName, table.name);
  Item(out, kDescription, table.description);
  Item(out, kPrimary, table.primary_column);
  Item(out, kCaseFlag, table.primary_case_sensitive ? "1" : "0");
  for (const ImageTable::Column& column : table.columns) {
    Item(out, kColumn, "");
    Item(out, kColumnName, column.name);
    Item(out, kColumnDescription, "");
    // The column type byte is 0x02 for numeric and 0x01 for text.
    Item(out, kColumnType, std::string(1, column.numeric ? '\x02' : '\x01'));
  }
  for (const auto& row : table.rows) {
    Item(out, kRow, "");
    for (const auto& cell : row) {
      Item(out, kCell, "");
      for (const std::string& line : cell) Item(out, kLine, line);
    }
  }
  Item(out, kEnd, "");
  return out;
}

std::string BooleanImage(bool value) {
  ImageTable table = ValueTable("Boolean", true);
  table.rows.push_back({Cell(value ? "1" : "0")});
  return WriteTableImage(table);
}

std::string IntegerImage(int value) {
  ImageTable table = ValueTable("Integer", true);
  table.rows.push_back({Cell(std::to_string(value))});
  return WriteTableImage(table);
}

std::string StringImage(const std::string& value) {
  ImageTable table = ValueTable("String", false);
  table.rows.push_back({Cell(value)});
  return WriteTableImage(table);
}

std::string StringListImage(const std::vector<std::string>& items) {
  ImageTable table = ValueTable("StringList", false);
  // Each item becomes its own one-cell row. An empty item gives a cell with no line item.
  for (const std::string& item : items) table.rows.push_back({Cell(item)});
  return WriteTableImage(table);
}

std::string KeyedListImage(const std::map<std::string, std::string>& entries,
                           bool case_sensitive) {
  ImageTable table;
  table.name = "TamzoObj";
  table.description = "IndStringList";
  table.primary_case_sensitive = case_sensitive;
  table.columns.push_back({"Key", false});
  table.columns.push_back({"Value", false});
  // std::map iterates in ascending key order, so the rows come out sorted by key and with no
  // repeated key.
  for (const auto& [key, value] : entries) table.rows.push_back({Cell(key), Cell(value)});
  return WriteTableImage(table);
}

}  // namespace standin
