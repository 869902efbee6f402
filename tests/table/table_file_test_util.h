// Helpers for the table file and text file tests: a per-test scratch folder, an image
// builder that writes items by hand, and a full comparison of two tables.
#ifndef TZC_TESTS_TABLE_TABLE_FILE_TEST_UTIL_H_
#define TZC_TESTS_TABLE_TABLE_FILE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "scratch_dir.h"
#include "table/intdb_table.h"
#include "table/table_file_format.h"
#include "test_files.h"

class TableFileDir : public tztest::ScratchTest {};

using tztest::ReadFile;
using tztest::WriteFile;

// Writes an image item by item, with the byte transform applied to the data.
class ImageBuilder {
 public:
  ImageBuilder() {
    bytes_.assign(tablefile::kSignature);
    bytes_.resize(tablefile::kSignatureSize, '\0');
  }
  ImageBuilder& Item(uint8_t tag, std::string_view data = {}, bool longForm = false) {
    bytes_.push_back(static_cast<char>(tag));
    const size_t n = data.size();
    if (longForm || n > tablefile::kShortLengthMax) {
      bytes_.append("\xFF\xFF");
      for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<char>(n >> shift));
    } else {
      bytes_.push_back(static_cast<char>(n >> 8));
      bytes_.push_back(static_cast<char>(n));
    }
    for (char c : data) bytes_.push_back(static_cast<char>(tablefile::Scramble(uint8_t(c))));
    return *this;
  }
  // Table header with name and no primary column; then columns by name.
  ImageBuilder& Header(std::string_view name) {
    return Item(0x01, "1.00").Item(0x20).Item(0x21, name).Item(0x22).Item(0x23).Item(0x24, "0");
  }
  ImageBuilder& Column(std::string_view name) {
    return Item(0x30).Item(0x31, name).Item(0x32).Item(0x33, "\x01");
  }
  ImageBuilder& End() { return Item(0xFF); }
  ImageBuilder& Raw(std::string_view raw) {
    bytes_.append(raw);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Everything a table file carries, compared field by field.
inline void ExpectSameTable(const Intdbtable& a, const Intdbtable& b) {
  EXPECT_EQ(a.name(), b.name());
  EXPECT_EQ(a.description(), b.description());
  EXPECT_EQ(a.primaryColumn(), b.primaryColumn());
  EXPECT_EQ(a.primaryCaseSensitive(), b.primaryCaseSensitive());
  ASSERT_EQ(a.NumColumns(), b.NumColumns());
  for (int c = 0; c < a.NumColumns(); ++c) {
    EXPECT_EQ(a.ColumnName(c), b.ColumnName(c));
    EXPECT_EQ(a.ColumnDescription(c), b.ColumnDescription(c));
    EXPECT_EQ(a.column(c)->type(), b.column(c)->type());
  }
  ASSERT_EQ(a.NumRows(), b.NumRows());
  for (int r = 0; r < a.NumRows(); ++r) {
    for (int c = 0; c < a.NumColumns(); ++c) {
      ASSERT_EQ(a.NumLines(r, c), b.NumLines(r, c)) << "row " << r << " column " << c;
      for (int i = 0; i < a.NumLines(r, c); ++i) {
        EXPECT_EQ(a.GetCellLine(r, c, i), b.GetCellLine(r, c, i)) << "row " << r << " col " << c;
      }
    }
    EXPECT_EQ(a.PrimaryValue(r), b.PrimaryValue(r));
  }
}

inline bool IsEmptyTable(const Intdbtable& t) {
  return t.name().empty() && t.description().empty() && t.primaryColumn().empty() &&
         t.NumColumns() == 0 && t.NumRows() == 0 && t.IndexSize() == 0;
}

#endif  // TZC_TESTS_TABLE_TABLE_FILE_TEST_UTIL_H_
