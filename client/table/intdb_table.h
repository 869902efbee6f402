// The table engine's table: named columns, rows of multi-line cells, an optional primary column
// whose values are unique and indexed by digest, the query operations (search, removal and
// update by query, sorting, paging) and the operations between two tables (copy, column
// filtering, selection, join, append). Positions are 0-based; row -1 means the last row where
// an operation says so. Failures are booleans or the status codes of table_status.h; nothing is
// thrown for bad arguments. No locks: a table is used only under its request's lock.
#ifndef TZC_TABLE_INTDB_TABLE_H_
#define TZC_TABLE_INTDB_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/intdb_field.h"
#include "table/primary_index.h"
#include "table/table_arena.h"
#include "table/table_status.h"

// A table image in one buffer owned by the holder; bytes is null when there is none.
struct IntdbImage {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

class Intdbtable {
 public:
  // Modes of AddTable.
  static constexpr int kAddStrict = 0;     // refuse the whole source on any primary clash
  static constexpr int kAddReplace = 1;    // a clashing row takes the source row's cells
  static constexpr int kAddNoReplace = 2;  // a clashing row is left as it is

  // The name of the column that a search with row index puts first.
  static constexpr std::string_view kRowIndexColumn = "TZ_SRC_ROW_INDEX";

  Intdbtable() = default;
  virtual ~Intdbtable() = default;
  Intdbtable(const Intdbtable&) = delete;
  Intdbtable& operator=(const Intdbtable&) = delete;

  // --- Header fields (the raw setters change nothing else; the table file reader uses them) ---
  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  const std::string& primaryColumn() const { return primaryColumn_; }
  bool primaryCaseSensitive() const { return primaryCaseSensitive_; }
  void setName(std::string name) { name_ = std::move(name); }
  void setDescription(std::string description) { description_ = std::move(description); }
  void setPrimaryColumnName(std::string name) {
    primaryColumn_ = std::move(name);
    indexExact_ = false;
  }
  void setPrimaryCaseSensitive(bool on) {
    primaryCaseSensitive_ = on;
    indexExact_ = false;
  }

  // --- Columns ---
  int NumColumns() const { return static_cast<int>(columns_.size()); }
  // The first column at or after start whose name equals name ignoring case; -1 when there is
  // none or name is empty. The name is not normalised here.
  int FindColumn(std::string_view name, int start = 0) const;
  const Intdbfielddesc* column(int col) const;
  Intdbfielddesc* mutableColumn(int col);
  // Name and description of a column; empty when col is out of range.
  const std::string& ColumnName(int col) const;
  const std::string& ColumnDescription(int col) const;
  bool IsColumnNumeric(int col) const;
  // Appends a description with empty texts and type 1 and touches no row (the table file reader
  // builds tables this way and checks them with IsValid at the end).
  Intdbfielddesc* AppendColumnDesc();
  // Adds a column with the blank-normalised name at position (-1 or beyond the end appends,
  // other negative values mean 0) and an empty cell in every row. Nothing happens when the name
  // is empty or taken; callers that need to know look the column up afterwards.
  void InsertColumn(std::string_view name, std::string_view description, bool numeric,
                    int position);
  // Removing the primary column drops the primary key.
  void RemoveColumn(int col);
  // All blanks are removed from newName. False when it is empty, col is invalid or another
  // column has the name; a rename to the column's own name (any case) is done and changes
  // nothing.
  bool RenameColumn(int col, std::string_view newName);
  void SwapColumns(int a, int b);

  // --- Rows ---
  int NumRows() const { return static_cast<int>(rows_.size() - removedRows_.size()); }
  // The mutable accessors hand out what the primary index describes: after using them the next
  // row sort rebuilds the index from the cells instead of renumbering it. Reads use the const
  // accessors, which leave the index alone.
  Intdbrecord* mutableRow(int r);
  const Intdbrecord* row(int r) const;
  // Appends a row with one empty cell per column; the table keeps it.
  Intdbrecord* AppendRow();
  // Appends a row without cells (for the table file reader); the index is not touched.
  Intdbrecord* AppendRawRow();
  // Appends a copy of a row (cells copied as they are); the index is not touched.
  Intdbrecord* AppendRowCopy(const Intdbrecord& source);
  // count empty rows at position (-1 or beyond the end appends, other negative values mean 0).
  void InsertRows(int count, int position);
  void RemoveRow(int r);
  void ClearRow(int r);  // -1 = last; the row stays with empty cells
  void SwapRows(int a, int b);

  // --- Cells and lines (row -1 = last row) ---
  Intdbfield* mutableCell(int r, int col);
  const Intdbfield* cell(int r, int col) const;
  int NumLines(int r, int col) const;  // -1 when there is no such cell
  std::string GetCellLine(int r, int col, int line, std::string_view defaultText = {}) const;
  void ClearCell(int r, int col);
  [[nodiscard]] bool InsertCellLine(int r, int col, std::string_view text, int position);
  // A line index beyond the end appends exactly one line. On failure after that append the
  // empty line stays.
  [[nodiscard]] bool SetCellLine(int r, int col, std::string_view text, int line);
  void RemoveCellLine(int r, int col, int line);
  void SwapCellLines(int r, int col, int a, int b);
  void SortCell(int r, int col, bool ascending);
  [[nodiscard]] bool SetCellByName(int r, std::string_view columnName, std::string_view value,
                                   bool append);

  // --- Primary key ---
  // 32 upper-case hexadecimal digits of the MD5 of the blank-normalised (and, unless the key is
  // case-sensitive, upper-cased) value.
  std::string PrimaryKey(std::string_view value) const;
  std::string PrimaryValue(int r) const;
  bool IsPrimary(int col) const;
  // Empty name drops the primary key. False (nothing changed) when the column does not exist or
  // its values are not unique single lines.
  [[nodiscard]] bool SetPrimaryColumn(std::string_view name, bool caseSensitive);
  // False when the primary column holds a cell of several lines or a repeated key; the index is
  // then empty.
  bool RebuildIndex();
  int FindRowByPrimary(std::string_view value) const;
  void IndexSet(std::string_view value, int r);
  void IndexRemove(std::string_view value);
  size_t IndexSize() const { return primaryIndex_.size(); }

  // --- Whole table ---
  void Clear();
  void ClearData(bool keepRows);
  // Non-empty name, non-empty unique column names, one cell per column in every row.
  bool IsValid() const;

  // --- Queries, search and sort ---
  // Selects the rows that satisfy query. With result, *result receives a new table (owned by
  // the caller) holding copies of the selected rows, sorted by sort, restricted to columns, and
  // with the source row numbers first when withRowIndex. With remove, the selected rows leave
  // this table. maxDocs -1 means no limit. 0 or kTableBadQuery (this table unchanged).
  [[nodiscard]] int Search(std::string_view query, std::unique_ptr<Intdbtable>* result,
                           std::string_view sort, bool remove, int maxDocs,
                           std::string_view columns, bool withRowIndex);
  [[nodiscard]] int RemoveRowsByQuery(std::string_view query);
  // Sets column col of every selected row to value (empty value: no line). Rows changed before
  // an unknown column is met stay changed.
  [[nodiscard]] int ModifyColumn(std::string_view query, int col, std::string_view value);
  // "NAME" ascending, "-NAME" descending; nothing happens for an unknown column.
  void SortRows(std::string_view sortKey);
  // Copies of rows first..last into a new table (owned by the caller). Always 0.
  int GetRows(int first, int last, std::unique_ptr<Intdbtable>* result,
              std::string_view columns) const;

  // --- Composition ---
  // This table becomes a copy of source (structure, primary key and, withRows, the first
  // maxRows rows; all when maxRows is negative).
  void CopyFrom(const Intdbtable& source, bool withRows, int maxRows = -1);
  // Keeps, orders and renames columns by a list "new:existing;existing;...". Always true.
  bool FilterColumns(std::string_view list);
  // Marks every row with yes or no in selectedCol, by whether a line of its cell in col equals
  // a line of source's column sourceCol. An empty mark leaves the cell empty.
  [[nodiscard]] bool SelectFrom(const Intdbtable* source, int sourceCol, int col, int selectedCol,
                                std::string_view yes, std::string_view no, bool caseSensitive);
  // Copies cells from the foreign row with the same key ("foreignKey:localKey" or one name)
  // for the pairs of columns in the list "foreign:local;..." (all foreign columns when empty).
  // A pair whose local column is this table's primary column is skipped, so the primary index
  // always matches the cells.
  [[nodiscard]] bool Join(const Intdbtable* foreign, std::string_view columns,
                          std::string_view keyPair, bool replace);
  // Appends source's rows (matched to columns by position) under the primary key rules of mode.
  [[nodiscard]] bool AddTable(const Intdbtable* source, int mode);
  // Appends columns from "name;name:description;name:description:Y" (Y = numeric).
  void AddColumnsFromList(std::string_view list);

  // --- Table file (table_file.cc, layout in table_file_format.h) ---
  // Writes the table's image to the file, replacing it. 0, kTableNoFileName,
  // kTableCannotOpenFile or kTableWriteFailed (a partly written file stays).
  [[nodiscard]] int SaveFile(const std::string& fileName) const;
  // The same image in one new buffer owned by the caller; no bytes when memory runs out.
  IntdbImage ToImage() const;
  // Replaces the table by the image's content. On false (damaged, cut or inconsistent image)
  // the table is empty; the previous content is gone either way.
  [[nodiscard]] bool LoadImage(const char* bytes, size_t length);
  // Reads the whole file and loads it with LoadImage; false when it cannot be read or is empty.
  // The table object renames the table afterwards.
  [[nodiscard]] bool LoadFile(const std::string& fileName);

  // --- Row text and separated text files (table_text.cc) ---
  // Replaces row r's cells (-1 = last row) by the row text. False, nothing changed, when the
  // row does not exist, a separator is empty or the text's primary value belongs to another row.
  [[nodiscard]] bool SetRow(int r, std::string_view text, std::string_view columnSeparator,
                            std::string_view lineSeparator);
  // Appends one row per row text. False when a separator is empty, or at the first row whose
  // primary value is already present (the rows added before stay).
  [[nodiscard]] bool AddRowsFromText(std::string_view text, std::string_view rowSeparator,
                                     std::string_view columnSeparator,
                                     std::string_view lineSeparator);
  // Reads rows from a separated text file into the existing columns (after emptying the rows
  // unless append), starting at byte offset and skipping the first skipLines physical lines;
  // a physical read holds at most bufferSize - 2 bytes. Rows whose primary value is present are
  // dropped. 0, kTableEmptySeparator or kTableCannotOpenFile.
  [[nodiscard]] int ImportText(const std::string& fileName, bool append,
                               std::string_view columnSeparator, std::string_view lineSeparator,
                               int bufferSize, int64_t offset, int skipLines, bool escape);
  // Writes the rows as separated text, wrapping output lines longer than maxLineLength with a
  // backslash before a separator or a line. 0, kTableNoFileName, kTableEmptySeparator,
  // kTableCannotOpenFile or kTableWriteFailed (a partly written file stays).
  [[nodiscard]] int ExportText(const std::string& fileName, std::string_view columnSeparator,
                               std::string_view lineSeparator, int maxLineLength,
                               bool escape) const;

 private:
  class ImageReader;  // the table file reader (table_file.cc)

  IntdbPrimaryDigest DigestOf(std::string_view value) const;
  // The text whose MD5 DigestOf gives (normalised, folded and cut at a NUL as DigestOf does),
  // into *out; for callers that digest many keys at once.
  void KeyText(std::string_view value, std::string* out) const;
  int PrimaryColumnIndex() const;
  int ResolveRow(int r) const { return r == -1 ? NumRows() - 1 : r; }
  Intdbrecord* RowAt(int r);
  Intdbfield* CellAt(int r, int col);
  int FindRowByDigest(const IntdbPrimaryDigest& key) const;
  // The index with every pending removal applied; all index users except the lookup by digest
  // go through it.
  IntdbPrimaryIndex& index() {
    if (!removedRows_.empty()) SettleRemovals();
    return primaryIndex_;
  }
  // The row list with every pending removal applied; everything except the single-row
  // accessors and RemoveRow goes through it. Settling changes nothing a caller can see, so the
  // const form may settle too.
  std::vector<std::unique_ptr<Intdbrecord>>& rows() {
    if (!removedRows_.empty()) SettleRemovals();
    return rows_;
  }
  const std::vector<std::unique_ptr<Intdbrecord>>& rows() const {
    return const_cast<Intdbtable*>(this)->rows();
  }
  // The row of a row number, pending removals or not (r must be valid).
  Intdbrecord* StoredRow(int r) const {
    return rows_[static_cast<size_t>(removedRows_.empty() ? r : RowToStored(r))].get();
  }
  void ClearIndex() {
    if (!removedRows_.empty()) SettleRemovals();
    primaryIndex_.Clear();
  }
  // Drops the holes of the rows removed since the last settling from the row list and
  // renumbers the index to match (no digest is taken).
  void SettleRemovals();
  // The current row of a row number stored in the index (-1 for a removed row), and back.
  int32_t StoredToRow(int32_t stored) const;
  int32_t RowToStored(int32_t r) const;
  void UnindexRow(int r);
  void RemoveColumns(const std::vector<bool>& keep);
  void RemoveRowsMarked(const std::vector<bool>& remove);
  void AppendRowIndexColumn(const std::vector<int>& sourceRows);
  bool SortRowsIfPossible(std::string_view sortKey);

  std::string name_;
  std::string description_;
  std::string primaryColumn_;
  std::vector<std::unique_ptr<Intdbfielddesc>> columns_;
  // The rows and long texts of a loaded image (declared before rows_, which refer to it). It is
  // released whenever the table drops all its rows.
  IntdbArena arena_;
  std::vector<std::unique_ptr<Intdbrecord>> rows_;
  IntdbPrimaryIndex primaryIndex_;
  bool primaryCaseSensitive_ = false;
  // True while primaryIndex_ is exactly what RebuildIndex would build from the cells (and that
  // rebuild would succeed). Operations that keep the index up to date keep it; anything that
  // may change primary cells behind the index's back clears it. A row sort then only renumbers
  // the index instead of digesting every primary value again.
  bool indexExact_ = true;
  // Rows removed one at a time while the index was exact, as the row numbers the index and the
  // row list still hold, ascending: their rows are gone, leaving empty places in rows_, and
  // their keys have left the index already. The places are dropped and the numbers behind them
  // shifted in one pass over the rows and the index once enough removals have gathered (or
  // before anything else uses either), so removing k rows costs k digests and k/1024 passes
  // instead of k index rebuilds and k moves of the row list.
  std::vector<int32_t> removedRows_;
};

#endif  // TZC_TABLE_INTDB_TABLE_H_
