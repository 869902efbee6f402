// Feeds arbitrary text to the row text parser: as rows for AddRowsFromText, as the new content
// of a row for SetRow, and as a text file for ImportText (with and without the escape option,
// with a small read buffer), whose rows ExportText then writes with short output lines. The first
// input byte picks the separators. The table must stay valid and every primary value in the index
// must lead to its row.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/platform.h"
#include "base/text.h"
#include "table/intdb_table.h"

namespace {

void CheckTable(const Intdbtable& table) {
  if (!table.IsValid()) __builtin_trap();
  for (int r = 0; r < table.NumRows(); ++r) {
    if (table.NumLines(r, 0) > 1) __builtin_trap();  // a primary cell holds at most one line
    // Rows without a value share the empty text's key with values that are blank up to their
    // first zero byte (the digest reads a value as a zero-terminated text); skip those.
    const std::string value = table.PrimaryValue(r);
    if (Normalized(value.substr(0, value.find('\0'))).empty()) continue;
    if (table.FindRowByPrimary(value) != r) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kColumnSeparators[] = {";", "\t", "::", ",,"};
  static const char* const kLineSeparators[] = {"|", "||", "\\", "|"};
  const std::string_view column_separator = kColumnSeparators[data[0] & 3];
  const std::string_view line_separator = kLineSeparators[(data[0] >> 2) & 3];
  const bool escape = (data[0] & 16) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  Intdbtable table;
  table.setName("F");
  table.InsertColumn("ID", "", false, -1);
  table.InsertColumn("A", "", false, -1);
  table.InsertColumn("B", "", true, -1);
  if (!table.SetPrimaryColumn("ID", (data[0] & 32) != 0)) __builtin_trap();
  (void)table.AddRowsFromText(text, "\n", column_separator, line_separator);
  CheckTable(table);
  if (table.NumRows() > 0) {
    (void)table.SetRow(-1, text.substr(0, 200), column_separator, line_separator);
    (void)table.SetRow(0, text.substr(text.size() / 2), column_separator, line_separator);
    CheckTable(table);
  }

  static const std::string path = platform::TempDirectory() + "/tz_rowtext_fuzz_" +
                                  std::to_string(platform::ProcessId()) + ".txt";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (table.ImportText(path, (data[0] & 64) != 0, column_separator, line_separator, 40, 0,
                         data[0] >> 7, escape) != kTableOk) {
      __builtin_trap();
    }
    CheckTable(table);
    if (table.ExportText(path, column_separator, line_separator, 30, escape) != kTableOk) {
      __builtin_trap();
    }
    std::remove(path.c_str());
  }
  return 0;
}
