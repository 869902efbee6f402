// Operations between two tables and on the column set as a whole: copying, column filtering,
// selection by another table's values, joining by key, appending rows, and adding columns
// from a list.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "table/intdb_table.h"

namespace {

// Splits at the first colon: (before, after); without a colon both are the whole text.
std::pair<std::string_view, std::string_view> SplitPair(std::string_view item) {
  // Example: "Name:Code" gives ("Name", "Code"), "Code" gives ("Code", "Code"), and ":Code" gives
  // an empty first part.
  const size_t colon = item.find(':');
  if (colon == std::string_view::npos) return {item, item};
  return {item.substr(0, colon), item.substr(colon + 1)};
}

// Calls f on every piece between the separators (empty pieces included).
template <typename F>
void ForEachItem(std::string_view list, char separator, F f) {
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(separator, start);
    // With ';' as separator, "a;;b" yields "a", "", "b", and "a;" yields "a", "". An empty list
    // yields one empty piece, so callers must skip empty items themselves.
    f(list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

}  // namespace

void Intdbtable::CopyFrom(const Intdbtable& source, bool withRows, int maxRows) {
  // Copying onto itself cannot clear first, since Clear would empty the source too, so only the
  // row count changes here.
  if (&source == this) {
    // Copying a table onto itself keeps its structure and cuts its rows.
    auto& table_rows = rows();
    // withRows false drops every row, and a negative maxRows means no limit. For example, 10 rows
    // with maxRows 3 keep the first 3.
    size_t keep = withRows ? table_rows.size() : 0;
    if (withRows && maxRows >= 0 && static_cast<size_t>(maxRows) < keep)
      keep = static_cast<size_t>(maxRows);
    table_rows.resize(keep);
    // The primary index could still name rows that were cut, so it is rebuilt from the rows that
    // remain.
    RebuildIndex();
    return;
  }
  Clear();
  name_ = source.name_;
  description_ = source.description_;
  primaryColumn_ = source.primaryColumn_;
  primaryCaseSensitive_ = source.primaryCaseSensitive_;
  columns_.reserve(source.columns_.size());
  // Each column description is copied into a new object, so the two tables never share a
  // description.
  for (const auto& desc : source.columns_)
    columns_.push_back(std::make_unique<Intdbfielddesc>(*desc));
  if (withRows) {
    const auto& source_rows = source.rows();
    auto& table_rows = rows();
    size_t count = source_rows.size();
    if (maxRows >= 0 && static_cast<size_t>(maxRows) < count) count = static_cast<size_t>(maxRows);
    table_rows.reserve(count);
    for (size_t r = 0; r < count; ++r) table_rows.push_back(Intdbrecord::Clone(*source_rows[r]));
  }
  // The index is built from the copied rows, not copied. This also covers withRows false, where it
  // is built over no rows.
  RebuildIndex();
}

// Items are "newname:existing" separated by ';', and a plain "existing" keeps its name. Listed
// columns survive in list order. Every other column is dropped, except the row index column.
bool Intdbtable::FilterColumns(std::string_view list) {
  const std::string items = Normalized(list, true);
  // An empty list leaves every column as it is and still counts as success.
  if (items.empty()) return true;
  const int row_index_col = FindColumn(kRowIndexColumn);

  struct Record {
    int order = -1;  // -1: no record
    std::string newName;
  };
  std::vector<Record> records(columns_.size());
  // Numbering starts at 1 so that the row index column, given 0 when unlisted, sorts ahead of
  // every listed column.
  int next_order = 1;
  ForEachItem(items, ';', [&](std::string_view item) {
    auto [new_name, existing] = SplitPair(item);
    if (new_name.empty()) new_name = existing;
    const int col = FindColumn(existing);
    if (col < 0) return;
    // A column named twice keeps only its last mention, for both its place and its name:
    // "X:a;b;Y:a" puts b first and then a, renamed Y.
    records[static_cast<size_t>(col)] = Record{next_order++, std::string(new_name)};
  });
  // A listed row index column keeps its listed place. Only an unlisted one is forced to the front.
  if (row_index_col >= 0 && records[static_cast<size_t>(row_index_col)].order < 0) {
    records[static_cast<size_t>(row_index_col)] = Record{0, ColumnName(row_index_col)};
  }

  // Drop the columns without a record, then order the rest by their numbers. A stable sort
  // gives the same order as exchanging neighbours, and moves every row's cells only once.
  std::vector<bool> keep(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    keep[i] = records[i].order >= 0 || static_cast<int>(i) == row_index_col;
  }
  std::vector<Record> kept_records;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (keep[i]) kept_records.push_back(records[i]);
  }
  RemoveColumns(keep);
  std::vector<int> order(columns_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Example: columns a, b, c with the list "c;a" give a the number 2 and c the number 1, and b is
  // dropped. The kept records read [2, 1], so order becomes [1, 0], which puts c before a.
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    return kept_records[static_cast<size_t>(x)].order < kept_records[static_cast<size_t>(y)].order;
  });
  // An order that is already ascending means the list followed the table's order, so neither
  // descriptions nor rows need to move.
  if (!std::is_sorted(order.begin(), order.end())) {
    std::vector<std::unique_ptr<Intdbfielddesc>> arranged;
    std::vector<Record> arranged_records;
    for (int i : order) {
      arranged.push_back(std::move(columns_[static_cast<size_t>(i)]));
      arranged_records.push_back(std::move(kept_records[static_cast<size_t>(i)]));
    }
    columns_.swap(arranged);
    kept_records.swap(arranged_records);
    // Every row moves its cells by the same order, so the cells stay under their descriptions.
    for (auto& r : rows()) r->Rearrange(order);
  }
  // Renaming comes after the arranging, so kept_records[i] now describes columns_[i].
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (kept_records[i].newName != columns_[i]->name()) {
      RenameColumn(static_cast<int>(i), kept_records[i].newName);  // a clash leaves the name
    }
  }
  return true;
}

// For each row, selectedCol gets yes when any line of cell col equals any line of the source's
// sourceCol, and no otherwise. An empty mark empties the cell.
bool Intdbtable::SelectFrom(const Intdbtable* source, int sourceCol, int col, int selectedCol,
                            std::string_view yes, std::string_view no, bool caseSensitive) {
  auto valid = [](const Intdbtable& t, int c) { return c >= 0 && c < t.NumColumns(); };
  // A missing source, an out-of-range column or a primary selectedCol fails the call before any
  // cell changes.
  if (source == nullptr || !valid(*source, sourceCol) || !valid(*this, col) ||
      !valid(*this, selectedCol) || IsPrimary(selectedCol)) {
    return false;
  }
  // Every line of the source column, once; found means equal to one of them.
  auto fold = [caseSensitive](std::string_view line) {
    std::string text(line);
    // Without caseSensitive both sides are upper-cased, so "abc" and "ABC" give the same key.
    if (!caseSensitive) ToUpperText(text);
    return text;
  };
  std::unordered_set<std::string> values;
  for (const auto& r : source->rows()) {
    if (const Intdbfield* c = r->cell(sourceCol)) {
      for (int i = 0; i < c->NumLines(); ++i) values.insert(fold(c->Line(i)));
    }
  }
  for (auto& r : rows()) {
    bool found = false;
    if (const Intdbfield* c = r->cell(col)) {
      for (int i = 0; i < c->NumLines() && !found; ++i) found = values.count(fold(c->Line(i))) > 0;
    }
    if (Intdbfield* target = r->cell(selectedCol)) {
      const std::string_view mark = found ? yes : no;
      if (mark.empty())
        target->Clear();
      else
        target->SetSingleLine(mark);
    }
  }
  return true;
}

// keyPair is "foreignKey:localKey", or one name used for both. For each local row, the first line
// of its key cell picks a foreign row, and each paired column is copied from that row or cleared
// when no row matches.
bool Intdbtable::Join(const Intdbtable* foreign, std::string_view columns, std::string_view keyPair,
                      bool replace) {
  if (foreign == nullptr || keyPair.empty()) return false;
  if (foreign == this) {
    // Reading and writing the same rows: join against a snapshot.
    Intdbtable snapshot;
    snapshot.CopyFrom(*this, true);
    // The snapshot is a different object, so this call does not come back into the self-join
    // branch.
    return Join(&snapshot, columns, keyPair, replace);
  }
  const auto [foreign_key_name, local_key_name] = SplitPair(keyPair);
  const int foreign_key = foreign->FindColumn(Normalized(foreign_key_name));
  const int local_key = FindColumn(Normalized(local_key_name));
  if (foreign_key < 0 || local_key < 0) return false;

  struct Pair {
    int foreignCol;
    int localCol;
  };
  std::vector<Pair> pairs;
  // The primary column is never a target: copied cells could repeat a value or hold several
  // lines, and the index would no longer describe the cells.
  auto add_pair = [&](int foreignCol, std::string_view localName, bool exists) {
    if (!exists) {
      InsertColumn(localName, foreign->ColumnDescription(foreignCol),
                   foreign->IsColumnNumeric(foreignCol), -1);
    }
    // The column is looked up again after inserting. If no column exists under that name, the pair
    // is dropped.
    const int local_col = FindColumn(Normalized(localName));
    if (local_col < 0 || IsPrimary(local_col)) return;
    pairs.push_back({foreignCol, local_col});
  };
  const std::string list = Normalized(columns, true);
  if (!list.empty()) {
    ForEachItem(list, ';', [&](std::string_view rawItem) {
      const std::string item = Normalized(rawItem);
      // The item "Price:Cost" copies foreign Price into local Cost, while "Price" alone uses Price
      // on both sides.
      const auto [foreign_name, local_name] = SplitPair(item);
      const int foreign_col = foreign->FindColumn(foreign_name);
      if (foreign_col < 0) return;
      const bool exists = FindColumn(local_name) >= 0;
      if (exists && !replace) return;
      add_pair(foreign_col, local_name, exists);
    });
  } else {
    // Without a list, every foreign column is paired with the local column of the same name, the
    // foreign key column included.
    for (int foreign_col = 0; foreign_col < foreign->NumColumns(); ++foreign_col) {
      const std::string& name = foreign->ColumnName(foreign_col);
      const bool exists = FindColumn(name) >= 0;
      if (!exists || replace) add_pair(foreign_col, name, exists);
    }
  }
  if (pairs.empty()) return true;

  const bool by_primary = foreign->IsPrimary(foreign_key);
  // The keys view text inside the foreign table's cells. That text stays unchanged for the rest of
  // the call, because foreign is never this table at this point.
  std::unordered_map<std::string_view, int> first_row;  // key line -> first foreign row
  if (!by_primary) {
    // Walking the rows backwards lets earlier rows overwrite later ones, so a key line found in
    // rows 2 and 5 maps to row 2. Each line of a multi-line key cell is a key of its own.
    for (int r = foreign->NumRows() - 1; r >= 0; --r) {
      if (const Intdbfield* c = foreign->row(r)->cell(foreign_key)) {
        for (int i = 0; i < c->NumLines(); ++i) first_row[c->Line(i)] = r;
      }
    }
  }
  for (auto& r : rows()) {
    const Intdbfield* key_cell = r->cell(local_key);
    const std::string_view key = key_cell != nullptr ? key_cell->FirstLine() : std::string_view();
    // A row whose key cell has no line keeps all its cells.
    if (key.empty()) continue;
    int found = -1;
    if (by_primary) {
      found = foreign->FindRowByPrimary(key);
    } else if (auto it = first_row.find(key); it != first_row.end()) {
      found = it->second;
    }
    for (const Pair& pair : pairs) {
      Intdbfield* target = r->cell(pair.localCol);
      if (target == nullptr) continue;
      // When no foreign row matches, or the foreign cell is missing, the target is emptied rather
      // than keeping its old value.
      const Intdbfield* from = found >= 0 ? foreign->cell(found, pair.foreignCol) : nullptr;
      if (from != nullptr)
        *target = *from;
      else
        target->Clear();
    }
  }
  return true;
}

// Columns are matched by position only. kAddReplace overwrites rows whose primary value already
// exists, kAddNoReplace skips them, and any other mode fails unless every source row is new and
// unique.
bool Intdbtable::AddTable(const Intdbtable* source, int mode) {
  if (source == nullptr || source->NumColumns() != NumColumns()) return false;
  const int count = source->NumRows();  // fixed: the source may be this table
  const int p = PrimaryColumnIndex();
  // Without a primary column, rows are appended with no duplicate check.
  if (p < 0) {
    rows().reserve(rows().size() + static_cast<size_t>(count));
    for (int r = 0; r < count; ++r) AppendRowCopy(*source->row(r));
    return true;
  }
  auto primary_cell = [p](const Intdbrecord& r) { return r.cell(p); };
  if (mode != kAddReplace && mode != kAddNoReplace) {
    // Strict: every source row is checked before anything is added.
    IntdbPrimaryIndex seen;
    for (int r = 0; r < count; ++r) {
      const Intdbfield* c = primary_cell(*source->row(r));
      if (c != nullptr && c->NumLines() > 1) return false;
      const IntdbPrimaryDigest key = DigestOf(c != nullptr ? c->FirstLine() : std::string_view());
      // A key that is already in the table, or repeated within the source, fails the call before
      // any row is added.
      if (index().Contains(key) || !seen.Insert(key, r)) return false;
    }
    rows().reserve(rows().size() + static_cast<size_t>(count));
    for (int r = 0; r < count; ++r) AppendRowCopy(*source->row(r));
    RebuildIndex();
    return true;
  }
  // The index stays exact unless a row without a primary line enters the empty text's key.
  bool exact = indexExact_;
  // Rows are looked up one at a time. A key repeated within the source is appended once, and its
  // later rows then replace that row or are skipped, depending on the mode.
  for (int r = 0; r < count; ++r) {
    const Intdbrecord& from = *source->row(r);
    const Intdbfield* c = primary_cell(from);
    if (c != nullptr && c->NumLines() > 1) {
      // The exactness flag returns to its value at entry, and the rows handled before this one
      // remain appended.
      indexExact_ = exact;
      return false;
    }
    if (c == nullptr || !c->HasLines()) exact = false;
    const std::string value(c != nullptr ? c->FirstLine() : std::string_view());
    const IntdbPrimaryDigest key = DigestOf(value);
    const int found = FindRowByDigest(key);
    if (found < 0) {
      AppendRowCopy(from);
      // The index learns each appended row at once, so later source rows with the same key find
      // it.
      index().Set(key, NumRows() - 1);
    } else if (mode == kAddReplace) {
      *rows()[static_cast<size_t>(found)] = from;
    }
  }
  indexExact_ = exact;
  return true;
}

// Items separated by ';' take the form "name", "name:description" or "name:description:Y". The
// flag is compared after upper-casing, so "Price:Unit price:y" adds a numeric column, and any
// other flag text gives a text column. Empty names, such as the piece after a trailing ';', add
// nothing.
void Intdbtable::AddColumnsFromList(std::string_view list) {
  ForEachItem(list, ';', [&](std::string_view item) {
    const size_t colon = item.find(':');
    const std::string name = Normalized(item.substr(0, colon));
    std::string description;
    bool numeric = false;
    if (colon != std::string_view::npos) {
      const std::string_view rest = item.substr(colon + 1);
      const size_t second = rest.find(':');
      description = Normalized(rest.substr(0, second));
      if (second != std::string_view::npos)
        numeric = NormalizedUpper(rest.substr(second + 1)) == "Y";
    }
    if (!name.empty()) InsertColumn(name, description, numeric, -1);
  });
}
