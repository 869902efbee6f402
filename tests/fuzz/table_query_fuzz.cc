// Feeds arbitrary bytes to the table query parser and to the operations that evaluate queries
// (search with and without a result table, removal, column update) and to Match on single
// cells. The first line of the input is the query; the rest, split at line feeds, fills the
// cells of a small table with a text, a numeric and a primary column.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/intdb_table.h"
#include "table/table_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view query = input.substr(0, newline);
  std::vector<std::string_view> values;
  if (newline != std::string_view::npos) {
    std::string_view rest = input.substr(newline + 1);
    while (!rest.empty() && values.size() < 64) {
      const size_t end = rest.find('\n');
      values.push_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }

  std::vector<IntdbCondition> conditions;
  const std::string normalized = NormalizeTableQuery(query);
  const int parsed = ParseTableQuery(normalized, &conditions);
  if (parsed == 0) {
    for (const IntdbCondition& c : conditions) {
      if (c.column.empty()) __builtin_trap();  // a parsed condition always names a column
    }
  }

  Intdbtable table;
  table.setName("F");
  table.InsertColumn("ID", "", false, -1);
  table.InsertColumn("NAME", "", false, -1);
  table.InsertColumn("N", "", true, -1);
  if (!table.SetPrimaryColumn("ID", false)) __builtin_trap();
  for (size_t i = 0; i < values.size(); ++i) {
    const int row = static_cast<int>(i / 2);
    if (i % 2 == 0) {
      table.AppendRow();
      (void)table.InsertCellLine(row, 0, values[i], -1);  // duplicates are refused
    }
    (void)table.InsertCellLine(row, 1 + static_cast<int>(i % 2), values[i], -1);
    (void)table.InsertCellLine(row, 1, values[i].substr(0, 3), -1);
    for (IntdbOperator op : {IntdbOperator::kEqual, IntdbOperator::kNotEqual, IntdbOperator::kLess,
                             IntdbOperator::kGreaterEqual}) {
      (void)table.cell(row, 1)->Match(query, op, false);
      (void)table.cell(row, 2)->Match(query, op, true);
    }
  }

  const int rows = table.NumRows();
  std::unique_ptr<Intdbtable> result;
  const int status = table.Search(query, &result, "-N", false, 3, "N;NAME", true);
  if ((status == 0) != (result != nullptr)) __builtin_trap();
  if (result != nullptr && (result->NumRows() > 3 || !result->IsValid())) __builtin_trap();
  if (table.NumRows() != rows) __builtin_trap();  // a search without removal changes nothing
  (void)table.ModifyColumn(query, 1, "m");
  table.SortRows(query);
  if (table.RemoveRowsByQuery(query) != 0 && table.NumRows() != rows) __builtin_trap();
  if (!table.RebuildIndex()) __builtin_trap();  // the primary column stays unique
  return 0;
}
