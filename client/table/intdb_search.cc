// Search, removal and update by query, the row sort, and the paged row copy.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "base/text.h"
#include "table/intdb_table.h"
#include "table/table_query.h"
#include "table/table_sort.h"

namespace {

constexpr std::string_view kAllRows = "*";

// A new, empty result table carrying the source's primary key settings.
std::unique_ptr<Intdbtable> NewResultTable(const Intdbtable& source) {
  auto result = std::make_unique<Intdbtable>();
  result->setPrimaryColumnName(source.primaryColumn());
  result->setPrimaryCaseSensitive(source.primaryCaseSensitive());
  return result;
}

}  // namespace

// Puts the source row numbers (1-based) into the first column of every row, adding the column
// "TZ_SRC_ROW_INDEX" first unless the table has it.
void Intdbtable::AppendRowIndexColumn(const std::vector<int>& sourceRows) {
  InsertColumn(kRowIndexColumn, "Row index", true, 0);
  if (IsPrimary(0)) indexExact_ = false;  // the numbers replace primary values
  auto& table_rows = rows();
  for (size_t k = 0; k < sourceRows.size() && k < table_rows.size(); ++k) {
    if (Intdbfield* c = table_rows[k]->cell(0)) c->SetSingleLine(std::to_string(sourceRows[k] + 1));
  }
}

int Intdbtable::Search(std::string_view query, std::unique_ptr<Intdbtable>* result,
                       std::string_view sort, bool remove, int maxDocs, std::string_view columns,
                       bool withRowIndex) {
  if (result != nullptr) result->reset();
  if (query.empty()) return kTableBadQuery;
  const std::string normalized = NormalizeTableQuery(query);
  std::unique_ptr<Intdbtable> found;
  std::vector<int> selected_rows;

  if (normalized == kAllRows) {
    if (result != nullptr) {
      found = NewResultTable(*this);
      found->CopyFrom(*this, true, maxDocs < 0 ? -1 : maxDocs);
      if (withRowIndex) {
        for (int r = 0; r < found->NumRows(); ++r) selected_rows.push_back(r);
      }
    }
  } else {
    std::vector<IntdbCondition> conditions;
    if (ParseTableQuery(normalized, &conditions) != kTableOk) {
      if (result != nullptr) result->reset();
      return kTableBadQuery;
    }
    if (result != nullptr) {
      found = NewResultTable(*this);
      found->CopyFrom(*this, false);
    }
    const IntdbQueryEvaluator evaluator(*this, conditions);
    const auto& table_rows = rows();
    for (int r = 0; r < NumRows(); ++r) {
      if (maxDocs != -1 && static_cast<long long>(selected_rows.size()) >= maxDocs) break;
      bool selected = false;
      if (evaluator.Evaluate(*table_rows[static_cast<size_t>(r)], &selected) != kTableOk) {
        if (result != nullptr) result->reset();
        return kTableBadQuery;
      }
      if (!selected) continue;
      selected_rows.push_back(r);
      if (found) found->AppendRowCopy(*table_rows[static_cast<size_t>(r)]);
    }
  }

  if (found) {
    if (withRowIndex) found->AppendRowIndexColumn(selected_rows);
    // A sort leaves the index right; otherwise the copied rows are indexed here, unless the
    // copy with rows has already done it.
    const bool sorted = !sort.empty() && found->SortRowsIfPossible(sort);
    if (!sorted && !found->indexExact_) found->RebuildIndex();
    found->FilterColumns(columns);
    *result = std::move(found);
  }

  if (remove) {
    if (normalized == kAllRows) {
      ClearData(false);
    } else if (!selected_rows.empty()) {
      std::vector<bool> marked(rows().size(), false);
      for (int r : selected_rows) marked[static_cast<size_t>(r)] = true;
      RemoveRowsMarked(marked);
    }
  }
  return kTableOk;
}

// Leaves the index as a rebuild would make it. An exact index only loses the removed rows' keys
// and has the rest renumbered, without digesting the rows that stay.
void Intdbtable::RemoveRowsMarked(const std::vector<bool>& remove) {
  const int col = PrimaryColumnIndex();
  const bool keep_index = indexExact_ && col >= 0;
  auto& table_rows = rows();
  std::vector<int32_t> new_position;
  if (keep_index) new_position.assign(table_rows.size(), -1);
  size_t out = 0;
  for (size_t r = 0; r < table_rows.size(); ++r) {
    if (remove[r]) {
      if (keep_index) {
        const Intdbfield* c = table_rows[r]->cell(col);
        if (c != nullptr && c->HasLines()) index().Remove(DigestOf(c->Line(0)));
      }
      continue;
    }
    if (keep_index) new_position[r] = static_cast<int32_t>(out);
    if (out != r) table_rows[out] = std::move(table_rows[r]);
    ++out;
  }
  table_rows.resize(out);
  if (keep_index)
    index().Renumber(new_position);
  else
    RebuildIndex();
}

int Intdbtable::RemoveRowsByQuery(std::string_view query) {
  if (rows().empty()) return kTableOk;
  if (query.empty()) return kTableBadQuery;
  // Search rebuilds the index after it removed rows.
  return Search(query, nullptr, {}, true, -1, {}, false);
}

int Intdbtable::ModifyColumn(std::string_view query, int col, std::string_view value) {
  if (query.empty()) return kTableBadQuery;
  if (col < 0 || col >= NumColumns()) return kTableBadColumnIndex;
  if (IsPrimary(col)) return kTablePrimaryColumnTarget;
  const std::string normalized = NormalizeTableQuery(query);
  auto set = [&](Intdbrecord& r) {
    if (Intdbfield* c = r.cell(col)) {
      if (value.empty())
        c->Clear();
      else
        c->SetSingleLine(value);
    }
  };
  if (normalized == kAllRows) {
    for (auto& r : rows()) set(*r);
    return kTableOk;
  }
  std::vector<IntdbCondition> conditions;
  if (ParseTableQuery(normalized, &conditions) != kTableOk) return kTableBadQuery;
  const IntdbQueryEvaluator evaluator(*this, conditions);
  for (auto& r : rows()) {
    bool selected = false;
    if (evaluator.Evaluate(*r, &selected) != kTableOk) return kTableBadQuery;
    if (selected) set(*r);
  }
  return kTableOk;
}

void Intdbtable::SortRows(std::string_view sortKey) { SortRowsIfPossible(sortKey); }

// The sort of SortRows; false when nothing was sorted (and the index was not rebuilt).
bool Intdbtable::SortRowsIfPossible(std::string_view sortKey) {
  if (sortKey.empty()) return false;
  bool ascending = true;
  if (sortKey.front() == '-') {
    ascending = false;
    sortKey.remove_prefix(1);
  }
  if (sortKey.empty()) return false;
  const int col = FindColumn(sortKey);
  if (col < 0 || NumRows() < 2) return false;

  auto first_line = [col](const Intdbrecord& r) {
    const Intdbfield* c = r.cell(col);
    return c != nullptr ? c->FirstLine() : std::string_view();
  };
  // The sort moves small keyed entries that remember each row's old position; the rows follow
  // once at the end.
  auto& table_rows = rows();
  std::vector<int32_t> from(table_rows.size());
  if (IsColumnNumeric(col)) {
    // Every value is read as a number once; the sort then compares the numbers.
    struct Keyed {
      double key;
      int32_t from;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(table_rows.size());
    for (size_t r = 0; r < table_rows.size(); ++r) {
      keyed.push_back({TableTextToNumber(first_line(*table_rows[r])), static_cast<int32_t>(r)});
    }
    TableSort(keyed.data(), keyed.size(), [ascending](const Keyed& x, const Keyed& y) {
      const int c = x.key > y.key ? 1 : (x.key < y.key ? -1 : 0);
      return ascending ? c : -c;
    });
    for (size_t k = 0; k < keyed.size(); ++k) from[k] = keyed[k].from;
  } else {
    // The first 16 lower-cased bytes travel with each entry, so most comparisons do not reach
    // into the rows; they give the same result as CompareNoCase on the whole texts.
    struct Keyed {
      uint64_t head0, head1;
      uint32_t size;  // saturated; only compared when both are at most 16
      int32_t from;
    };
    auto head = [](std::string_view text, size_t offset) {
      uint64_t value = 0;
      for (size_t i = offset; i < offset + 8; ++i) {
        const unsigned char c =
            i < text.size() ? static_cast<unsigned char>(ToLowerAscii(text[i])) : 0;
        value = (value << 8) | c;
      }
      return value;
    };
    std::vector<Keyed> keyed;
    std::vector<std::string_view> texts(table_rows.size());
    keyed.reserve(table_rows.size());
    for (size_t r = 0; r < table_rows.size(); ++r) {
      texts[r] = first_line(*table_rows[r]);
      const auto size = static_cast<uint32_t>(std::min<size_t>(texts[r].size(), UINT32_MAX));
      keyed.push_back({head(texts[r], 0), head(texts[r], 8), size, static_cast<int32_t>(r)});
    }
    TableSort(keyed.data(), keyed.size(), [ascending, &texts](const Keyed& x, const Keyed& y) {
      int c;
      if (x.head0 != y.head0) {
        c = x.head0 < y.head0 ? -1 : 1;
      } else if (x.head1 != y.head1) {
        c = x.head1 < y.head1 ? -1 : 1;
      } else if (x.size <= 16 && y.size <= 16) {
        // Equal heads: the shorter text is a prefix of the longer one padded with zero bytes.
        c = x.size == y.size ? 0 : (x.size < y.size ? -1 : 1);
      } else {
        c = CompareNoCase(texts[static_cast<size_t>(x.from)], texts[static_cast<size_t>(y.from)]);
      }
      return ascending ? c : -c;
    });
    for (size_t k = 0; k < keyed.size(); ++k) from[k] = keyed[k].from;
  }

  std::vector<std::unique_ptr<Intdbrecord>> sorted(table_rows.size());
  std::vector<int32_t> new_position(table_rows.size());
  for (size_t k = 0; k < from.size(); ++k) {
    sorted[k] = std::move(table_rows[static_cast<size_t>(from[k])]);
    new_position[static_cast<size_t>(from[k])] = static_cast<int32_t>(k);
  }
  table_rows.swap(sorted);
  // An exact index only needs the new row numbers; otherwise it is built again from the cells.
  if (indexExact_)
    index().Renumber(new_position);
  else
    RebuildIndex();
  return true;
}

int Intdbtable::GetRows(int first, int last, std::unique_ptr<Intdbtable>* result,
                        std::string_view columns) const {
  std::unique_ptr<Intdbtable> copy = NewResultTable(*this);
  copy->CopyFrom(*this, false);
  if (NumRows() > 0 && first != -1) {
    if (first < 0) first = 0;
    if (last < 0 || last >= NumRows() - 1) last = NumRows() - 1;
    const auto& table_rows = rows();
    for (int r = first; r <= last; ++r) copy->AppendRowCopy(*table_rows[static_cast<size_t>(r)]);
  }
  copy->RebuildIndex();
  copy->FilterColumns(columns);
  if (result != nullptr) *result = std::move(copy);
  return kTableOk;
}
