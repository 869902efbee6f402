// The table's elementary operations: columns, rows, cells and lines, and the primary key with
// its digest index.
#include "table/intdb_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/md5.h"
#include "base/text.h"

namespace {

const std::string kEmptyText;

// Rows removed one at a time whose numbers the index still holds before it is renumbered: each
// removal walks this many numbers at most, and a renumbering pass over the index is paid once
// for as many removals.
constexpr size_t kMaxPendingRemovals = 1024;

}  // namespace

// --- Columns ---

int Intdbtable::FindColumn(std::string_view name, int start) const {
  if (name.empty()) return -1;
  for (int i = start < 0 ? 0 : start; i < NumColumns(); ++i) {
    if (EqualsNoCase(columns_[static_cast<size_t>(i)]->name(), name)) return i;
  }
  return -1;
}

const Intdbfielddesc* Intdbtable::column(int col) const {
  return col >= 0 && col < NumColumns() ? columns_[static_cast<size_t>(col)].get() : nullptr;
}

Intdbfielddesc* Intdbtable::mutableColumn(int col) {
  indexExact_ = false;  // the caller may rename the column
  return col >= 0 && col < NumColumns() ? columns_[static_cast<size_t>(col)].get() : nullptr;
}

const std::string& Intdbtable::ColumnName(int col) const {
  const Intdbfielddesc* desc = column(col);
  return desc != nullptr ? desc->name() : kEmptyText;
}

const std::string& Intdbtable::ColumnDescription(int col) const {
  const Intdbfielddesc* desc = column(col);
  return desc != nullptr ? desc->description() : kEmptyText;
}

bool Intdbtable::IsColumnNumeric(int col) const {
  const Intdbfielddesc* desc = column(col);
  return desc != nullptr && desc->numeric();
}

Intdbfielddesc* Intdbtable::AppendColumnDesc() {
  indexExact_ = false;
  columns_.push_back(std::make_unique<Intdbfielddesc>());
  return columns_.back().get();
}

void Intdbtable::InsertColumn(std::string_view name, std::string_view description, bool numeric,
                              int position) {
  std::string normalized = Normalized(name);
  if (normalized.empty() || FindColumn(normalized) >= 0) return;
  if (EqualsNoCase(normalized, primaryColumn_)) indexExact_ = false;
  if (position == -1 || position >= NumColumns()) position = NumColumns();
  if (position < 0) position = 0;
  columns_.insert(
      columns_.begin() + position,
      std::make_unique<Intdbfielddesc>(std::move(normalized), std::string(description),
                                       numeric ? Intdbfielddesc::kNumeric : Intdbfielddesc::kText));
  for (auto& r : rows()) r->InsertCell(position);
}

void Intdbtable::RemoveColumn(int col) {
  if (col < 0 || col >= NumColumns()) return;
  std::vector<bool> keep(columns_.size(), true);
  keep[static_cast<size_t>(col)] = false;
  RemoveColumns(keep);
}

// Drops every column not kept, with its cells, in one pass over the rows.
void Intdbtable::RemoveColumns(const std::vector<bool>& keep) {
  std::vector<int> order;
  for (int i = 0; i < NumColumns(); ++i) {
    if (keep[static_cast<size_t>(i)]) {
      order.push_back(i);
    } else if (IsPrimary(i)) {
      primaryColumn_.clear();
      ClearIndex();
      indexExact_ = true;
    }
  }
  if (order.size() == columns_.size()) return;
  for (auto& r : rows()) {
    // A row with fewer cells than columns (only possible while a file is read) keeps its cells
    // below each removed position aligned as far as it has them.
    if (r->NumCells() == NumColumns()) {
      r->Rearrange(order);
    } else {
      for (int i = NumColumns() - 1; i >= 0; --i) {
        if (!keep[static_cast<size_t>(i)]) r->RemoveCell(i);
      }
    }
  }
  std::vector<std::unique_ptr<Intdbfielddesc>> kept;
  kept.reserve(order.size());
  for (int i : order) kept.push_back(std::move(columns_[static_cast<size_t>(i)]));
  columns_.swap(kept);
}

bool Intdbtable::RenameColumn(int col, std::string_view newName) {
  std::string name = Normalized(newName, true);
  if (name.empty() || col < 0 || col >= NumColumns()) return false;
  const int found = FindColumn(name);
  if (found == col) return true;  // same name in another letter case: left as it was
  if (found >= 0) return false;
  if (IsPrimary(col))
    primaryColumn_ = name;
  else if (EqualsNoCase(name, primaryColumn_))
    indexExact_ = false;
  columns_[static_cast<size_t>(col)]->setName(std::move(name));
  return true;
}

void Intdbtable::SwapColumns(int a, int b) {
  if (a < 0 || b < 0 || a >= NumColumns() || b >= NumColumns()) return;
  std::swap(columns_[static_cast<size_t>(a)], columns_[static_cast<size_t>(b)]);
  for (auto& r : rows()) r->SwapCells(a, b);
}

// --- Rows ---

Intdbrecord* Intdbtable::mutableRow(int r) {
  indexExact_ = false;  // the caller may change primary cells
  return RowAt(r);
}

Intdbrecord* Intdbtable::RowAt(int r) { return r >= 0 && r < NumRows() ? StoredRow(r) : nullptr; }

const Intdbrecord* Intdbtable::row(int r) const {
  return r >= 0 && r < NumRows() ? StoredRow(r) : nullptr;
}

Intdbrecord* Intdbtable::AppendRow() {
  auto& table_rows = rows();
  table_rows.push_back(Intdbrecord::Create(NumColumns()));
  return table_rows.back().get();
}

Intdbrecord* Intdbtable::AppendRawRow() {
  indexExact_ = false;
  auto& table_rows = rows();
  table_rows.push_back(Intdbrecord::Create(0));
  return table_rows.back().get();
}

Intdbrecord* Intdbtable::AppendRowCopy(const Intdbrecord& source) {
  indexExact_ = false;
  auto& table_rows = rows();
  table_rows.push_back(Intdbrecord::Clone(source));
  return table_rows.back().get();
}

void Intdbtable::InsertRows(int count, int position) {
  // Row numbers are 32-bit: a count that would take them beyond that is refused as a whole.
  if (count <= 0 || count > std::numeric_limits<int32_t>::max() - NumRows()) return;
  const bool append = position == -1 || position >= NumRows();
  if (append) position = NumRows();
  if (position < 0) position = 0;
  std::vector<std::unique_ptr<Intdbrecord>> fresh;
  fresh.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) fresh.push_back(Intdbrecord::Create(NumColumns()));
  auto& table_rows = rows();
  table_rows.insert(table_rows.begin() + position, std::make_move_iterator(fresh.begin()),
                    std::make_move_iterator(fresh.end()));
  if (!append) RebuildIndex();
}

void Intdbtable::RemoveRow(int r) {
  if (r < 0 || r >= NumRows()) return;
  const int col = PrimaryColumnIndex();
  if (!indexExact_ || col < 0) {
    auto& table_rows = rows();
    table_rows.erase(table_rows.begin() + r);
    RebuildIndex();
    return;
  }
  // The index is exactly what a rebuild gives, so after the removal a rebuild would give the
  // same index without this row's key and with the rows behind it one number lower.
  const int32_t stored = RowToStored(r);
  std::unique_ptr<Intdbrecord>& place = rows_[static_cast<size_t>(stored)];
  const Intdbfield* c = place->cell(col);
  if (c != nullptr && c->HasLines()) primaryIndex_.Remove(DigestOf(c->Line(0)));
  removedRows_.insert(std::upper_bound(removedRows_.begin(), removedRows_.end(), stored), stored);
  place.reset();
  if (removedRows_.size() >= kMaxPendingRemovals) SettleRemovals();
}

void Intdbtable::SettleRemovals() {
  if (removedRows_.empty()) return;
  std::erase(rows_, nullptr);
  const size_t stored_rows = rows_.size() + removedRows_.size();
  std::vector<int32_t> new_position(stored_rows);
  size_t gone = 0;
  for (size_t stored = 0; stored < stored_rows; ++stored) {
    while (gone < removedRows_.size() && static_cast<size_t>(removedRows_[gone]) < stored) ++gone;
    new_position[stored] = static_cast<int32_t>(stored - gone);
  }
  removedRows_.clear();
  primaryIndex_.Renumber(new_position);
}

int32_t Intdbtable::StoredToRow(int32_t stored) const {
  if (stored < 0 || removedRows_.empty()) return stored;
  const auto at = std::lower_bound(removedRows_.begin(), removedRows_.end(), stored);
  if (at != removedRows_.end() && *at == stored) return -1;
  return stored - static_cast<int32_t>(at - removedRows_.begin());
}

int32_t Intdbtable::RowToStored(int32_t r) const {
  // Each removed number at or below the candidate pushes it one further.
  int32_t stored = r;
  for (int32_t removed : removedRows_) {
    if (removed > stored) break;
    ++stored;
  }
  return stored;
}

// Removes the key of a row's primary value, unless the index gives that key to another row
// (a row whose primary cell is empty must not take the empty text's key from a row that holds
// an empty line).
void Intdbtable::UnindexRow(int r) {
  if (primaryColumn_.empty()) return;
  const IntdbPrimaryDigest key = DigestOf(PrimaryValue(r));
  const int32_t owner = index().Find(key);
  if (owner == r || RowAt(owner) == nullptr) index().Remove(key);
}

void Intdbtable::ClearRow(int r) {
  r = ResolveRow(r);
  Intdbrecord* target = RowAt(r);
  if (target == nullptr) return;
  UnindexRow(r);
  target->ClearCells();
}

void Intdbtable::SwapRows(int a, int b) {
  if (a < 0 || b < 0 || a >= NumRows() || b >= NumRows()) return;
  auto& table_rows = rows();
  std::swap(table_rows[static_cast<size_t>(a)], table_rows[static_cast<size_t>(b)]);
  if (primaryColumn_.empty()) return;
  const int col = PrimaryColumnIndex();
  for (int x : {a, b}) {
    const Intdbfield* c = table_rows[static_cast<size_t>(x)]->cell(col);
    if (c == nullptr || !c->HasLines()) indexExact_ = false;
  }
  for (int x : {b, a}) {
    // Each row's value takes its new position; a key that a third row holds stays with it.
    const IntdbPrimaryDigest key = DigestOf(PrimaryValue(x));
    const int32_t owner = index().Find(key);
    if (owner == a || owner == b || RowAt(owner) == nullptr) index().Set(key, x);
  }
}

// --- Cells and lines ---

Intdbfield* Intdbtable::mutableCell(int r, int col) {
  indexExact_ = false;  // the caller may change a primary cell
  return CellAt(r, col);
}

Intdbfield* Intdbtable::CellAt(int r, int col) {
  Intdbrecord* target = RowAt(ResolveRow(r));
  return target != nullptr ? target->cell(col) : nullptr;
}

const Intdbfield* Intdbtable::cell(int r, int col) const {
  const Intdbrecord* target = row(ResolveRow(r));
  return target != nullptr ? target->cell(col) : nullptr;
}

int Intdbtable::NumLines(int r, int col) const {
  const Intdbfield* c = cell(r, col);
  return c != nullptr ? c->NumLines() : -1;
}

std::string Intdbtable::GetCellLine(int r, int col, int line, std::string_view defaultText) const {
  const Intdbfield* c = cell(r, col);
  if (c == nullptr || line < 0 || line >= c->NumLines()) return std::string(defaultText);
  return std::string(c->Line(line));
}

void Intdbtable::ClearCell(int r, int col) {
  r = ResolveRow(r);
  Intdbfield* c = CellAt(r, col);
  if (c == nullptr) return;
  if (IsPrimary(col)) UnindexRow(r);
  c->Clear();
}

bool Intdbtable::InsertCellLine(int r, int col, std::string_view text, int position) {
  r = ResolveRow(r);
  Intdbfield* c = CellAt(r, col);
  if (c == nullptr) return false;
  if (IsPrimary(col)) {
    // One digest serves both the uniqueness test and the index entry.
    if (c->HasLines()) return false;
    const IntdbPrimaryDigest key = DigestOf(text);
    if (FindRowByDigest(key) >= 0) return false;
    c->InsertLine(text, position);
    index().Set(key, r);
    return true;
  }
  c->InsertLine(text, position);
  return true;
}

bool Intdbtable::SetCellLine(int r, int col, std::string_view text, int line) {
  r = ResolveRow(r);
  Intdbfield* c = CellAt(r, col);
  if (c == nullptr) return false;
  if (line >= c->NumLines()) {
    if (!InsertCellLine(r, col, std::string_view(), -1)) return false;
    line = c->NumLines() - 1;
  }
  if (line < 0) return false;
  if (IsPrimary(col)) {
    if (line != 0) return false;
    const IntdbPrimaryDigest key = DigestOf(text);
    const int found = FindRowByDigest(key);
    if (found >= 0 && found != r) return false;
    UnindexRow(r);
    c->SetLine(0, text);
    index().Set(key, r);
    return true;
  }
  c->SetLine(line, text);
  return true;
}

void Intdbtable::RemoveCellLine(int r, int col, int line) {
  r = ResolveRow(r);
  Intdbfield* c = CellAt(r, col);
  if (c == nullptr || line < 0 || line >= c->NumLines()) return;
  if (IsPrimary(col)) UnindexRow(r);
  c->RemoveLine(line);
}

void Intdbtable::SwapCellLines(int r, int col, int a, int b) {
  Intdbfield* c = CellAt(r, col);
  if (c == nullptr || IsPrimary(col)) return;
  c->SwapLines(a, b);
}

void Intdbtable::SortCell(int r, int col, bool ascending) {
  Intdbfield* c = CellAt(r, col);
  if (c == nullptr || IsPrimary(col)) return;
  c->SortLines(IsColumnNumeric(col), ascending);
}

bool Intdbtable::SetCellByName(int r, std::string_view columnName, std::string_view value,
                               bool append) {
  r = ResolveRow(r);
  if (RowAt(r) == nullptr) return false;
  const int col = FindColumn(columnName);
  Intdbfield* c = CellAt(r, col);
  if (col < 0 || c == nullptr) return false;
  const bool primary = IsPrimary(col);
  if (append) {
    if (primary && c->HasLines()) return false;
  } else {
    if (primary) UnindexRow(r);
    c->Clear();
  }
  if (value.empty()) return true;
  if (primary) {
    const IntdbPrimaryDigest key = DigestOf(value);
    const int found = FindRowByDigest(key);
    if (found >= 0 && found != r) return false;
    c->AppendLine(value);
    if (c->NumLines() == 1) index().Set(key, r);
    return true;
  }
  c->AppendLine(value);
  return true;
}

// --- Primary key ---

namespace {

// Calls use(text) with the text whose digest is the key of value: blank-normalised and, unless
// the key is case-sensitive, upper-cased (both skipped when they would change nothing).
template <class Use>
void WithKeyText(std::string_view value, bool caseSensitive, Use use) {
  bool has_blanks = false;  // something for the blank normalisation to change
  bool has_lower = false;   // something for the case folding to change
  for (char ch : value) {
    if (ch == ' ' || ch == '\t' || ch == '\n')
      has_blanks = true;
    else if (ch >= 'a' && ch <= 'z')
      has_lower = true;
  }
  if (caseSensitive) has_lower = false;
  if (!has_blanks && !has_lower) {
    use(value);
  } else if (!has_blanks && value.size() <= 64) {
    // Only the case changes: fold a stack copy (the usual lookup of a short key).
    char folded[64];
    for (size_t i = 0; i < value.size(); ++i) folded[i] = ToUpperAscii(value[i]);
    use(std::string_view(folded, value.size()));
  } else {
    std::string key = Normalized(value);
    if (!caseSensitive) ToUpperText(key);
    use(std::string_view(key));
  }
}

}  // namespace

IntdbPrimaryDigest Intdbtable::DigestOf(std::string_view value) const {
  IntdbPrimaryDigest digest;
  WithKeyText(value, primaryCaseSensitive_,
              [&digest](std::string_view text) { Md5Raw(text, digest.bytes); });
  return digest;
}

void Intdbtable::KeyText(std::string_view value, std::string* out) const {
  WithKeyText(value, primaryCaseSensitive_, [out](std::string_view text) {
    out->assign(text.substr(0, text.find('\0')));  // Md5Raw digests up to the first NUL
  });
}

std::string Intdbtable::PrimaryKey(std::string_view value) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const IntdbPrimaryDigest digest = DigestOf(value);
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    hex[static_cast<size_t>(2 * i)] = kHex[digest.bytes[i] >> 4];
    hex[static_cast<size_t>(2 * i + 1)] = kHex[digest.bytes[i] & 15];
  }
  return hex;
}

int Intdbtable::PrimaryColumnIndex() const {
  return primaryColumn_.empty() ? -1 : FindColumn(primaryColumn_);
}

std::string Intdbtable::PrimaryValue(int r) const {
  const int col = PrimaryColumnIndex();
  if (col < 0 || row(r) == nullptr) return std::string();
  const Intdbfield* c = row(r)->cell(col);
  return c != nullptr ? std::string(c->FirstLine()) : std::string();
}

bool Intdbtable::IsPrimary(int col) const {
  return !primaryColumn_.empty() && col >= 0 && col < NumColumns() &&
         EqualsNoCase(primaryColumn_, columns_[static_cast<size_t>(col)]->name());
}

bool Intdbtable::SetPrimaryColumn(std::string_view name, bool caseSensitive) {
  std::string normalized = Normalized(name);
  if (normalized.empty()) {
    ClearIndex();
    primaryColumn_.clear();
    indexExact_ = true;
    return true;
  }
  if (FindColumn(normalized) < 0) return false;
  std::string old_column = std::move(primaryColumn_);
  const bool old_case = primaryCaseSensitive_;
  const bool old_exact = indexExact_;
  IntdbPrimaryIndex old_index = index();
  primaryColumn_ = std::move(normalized);
  primaryCaseSensitive_ = caseSensitive;
  if (!RebuildIndex()) {
    primaryColumn_ = std::move(old_column);
    primaryCaseSensitive_ = old_case;
    primaryIndex_ = std::move(old_index);
    indexExact_ = old_exact;
    return false;
  }
  return true;
}

bool Intdbtable::RebuildIndex() {
  ClearIndex();
  indexExact_ = true;
  const int col = PrimaryColumnIndex();
  if (col < 0) return true;
  const auto& table_rows = rows();
  IntdbPrimaryIndex& primary = index();
  primary.Reserve(table_rows.size());
  // The keys are digested in batches; the index is the same whatever the order of the
  // insertions, and a repeated key fails the rebuild either way.
  IntdbPrimaryKeyBatch batch;
  const auto enter = [&primary](const IntdbPrimaryDigest& key, int32_t row) {
    return primary.Insert(key, row);
  };
  bool inserted = true;
  for (size_t r = 0; r < table_rows.size() && inserted; ++r) {
    const Intdbfield* c = table_rows[r]->cell(col);
    const int lines = c != nullptr ? c->NumLines() : 0;
    if (lines > 1) {
      inserted = false;
    } else if (lines == 1) {
      KeyText(c->Line(0), &batch.NextText());
      if (batch.Add(static_cast<int32_t>(r))) inserted = batch.Digest(enter);
    }
  }
  if (inserted && !batch.empty()) inserted = batch.Digest(enter);
  if (!inserted) {
    ClearIndex();
    indexExact_ = false;
    return false;
  }
  return true;
}

int Intdbtable::FindRowByDigest(const IntdbPrimaryDigest& key) const {
  const int32_t r = StoredToRow(primaryIndex_.Find(key));
  return r >= 0 && r < NumRows() ? r : -1;
}

int Intdbtable::FindRowByPrimary(std::string_view value) const {
  if (primaryColumn_.empty()) return -1;
  return FindRowByDigest(DigestOf(value));
}

void Intdbtable::IndexSet(std::string_view value, int r) {
  if (primaryColumn_.empty()) return;
  indexExact_ = false;
  index().Set(DigestOf(value), r);
}

void Intdbtable::IndexRemove(std::string_view value) {
  if (primaryColumn_.empty()) return;
  indexExact_ = false;
  index().Remove(DigestOf(value));
}

// --- Whole table ---

void Intdbtable::Clear() {
  name_.clear();
  description_.clear();
  primaryColumn_.clear();
  primaryCaseSensitive_ = false;
  ClearIndex();
  indexExact_ = true;
  rows().clear();
  arena_.Clear();
  columns_.clear();
}

void Intdbtable::ClearData(bool keepRows) {
  if (keepRows) {
    for (auto& r : rows()) r->ClearCells();
  } else {
    rows().clear();
    arena_.Clear();
  }
  ClearIndex();
  indexExact_ = true;  // no primary cell holds a line
}

bool Intdbtable::IsValid() const {
  if (name_.empty()) return false;
  std::unordered_set<std::string> seen;  // lower-cased names
  for (const auto& desc : columns_) {
    if (desc->name().empty()) return false;
    std::string folded = desc->name();
    ToLowerText(folded);
    if (!seen.insert(std::move(folded)).second) return false;
  }
  for (const auto& r : rows()) {
    if (r->NumCells() != NumColumns()) return false;
  }
  return true;
}
