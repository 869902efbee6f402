// Helpers for the table engine tests: building a table from literal columns and rows, and
// reading a column back as text.
#ifndef TZC_TESTS_TABLE_TABLE_TEST_UTIL_H_
#define TZC_TESTS_TABLE_TABLE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/intdb_table.h"

// Columns named in order; a name ending in "#" is numeric (the "#" is dropped). Each row gives
// one text per column; "|" separates lines of a cell, "~" alone means a cell with no line.
inline void FillTable(Intdbtable& table, const std::vector<std::string>& columns,
                      const std::vector<std::vector<std::string>>& rows) {
  table.setName("T");
  for (const std::string& c : columns) {
    const bool numeric = !c.empty() && c.back() == '#';
    table.InsertColumn(numeric ? c.substr(0, c.size() - 1) : c, "", numeric, -1);
  }
  for (const auto& r : rows) {
    table.AppendRow();
    const int row = table.NumRows() - 1;
    for (size_t col = 0; col < r.size(); ++col) {
      if (r[col] == "~") continue;
      std::string rest = r[col];
      for (;;) {
        const size_t bar = rest.find('|');
        EXPECT_TRUE(table.InsertCellLine(row, static_cast<int>(col), rest.substr(0, bar), -1));
        if (bar == std::string::npos) break;
        rest = rest.substr(bar + 1);
      }
    }
  }
}

// The cell as "line|line", or "~" when it has no line.
inline std::string CellText(const Intdbtable& table, int row, int col) {
  const Intdbfield* c = table.cell(row, col);
  if (c == nullptr) return "<none>";
  if (c->NumLines() == 0) return "~";
  std::string text;
  for (int i = 0; i < c->NumLines(); ++i) {
    if (i > 0) text += '|';
    text += c->Line(i);
  }
  return text;
}

// Every row's cell in column col, joined by ",".
inline std::string ColumnText(const Intdbtable& table, int col) {
  std::string text;
  for (int r = 0; r < table.NumRows(); ++r) {
    if (r > 0) text += ',';
    text += CellText(table, r, col);
  }
  return text;
}

inline std::string ColumnNames(const Intdbtable& table) {
  std::string text;
  for (int c = 0; c < table.NumColumns(); ++c) {
    if (c > 0) text += ',';
    text += table.ColumnName(c);
  }
  return text;
}

#endif  // TZC_TESTS_TABLE_TABLE_TEST_UTIL_H_
