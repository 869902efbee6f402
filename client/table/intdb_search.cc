// Search, removal and update by query, the row sort, and the paged row copy.
#include <string>
#include <utility>

#include "objects/text.h"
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
  for (size_t k = 0; k < sourceRows.size() && k < rows_.size(); ++k) {
    if (Intdbfield* c = rows_[k]->cell(0)) c->SetSingleLine(std::to_string(sourceRows[k] + 1));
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
    std::vector<TableCondition> conditions;
    if (ParseTableQuery(normalized, &conditions) != kTableOk) {
      if (result != nullptr) result->reset();
      return kTableBadQuery;
    }
    if (result != nullptr) {
      found = NewResultTable(*this);
      found->CopyFrom(*this, false);
    }
    const TableQueryEvaluator evaluator(*this, conditions);
    for (int r = 0; r < NumRows(); ++r) {
      if (maxDocs != -1 && static_cast<long long>(selected_rows.size()) >= maxDocs) break;
      bool selected = false;
      if (evaluator.Evaluate(*rows_[static_cast<size_t>(r)], &selected) != kTableOk) {
        if (result != nullptr) result->reset();
        return kTableBadQuery;
      }
      if (!selected) continue;
      selected_rows.push_back(r);
      if (found) found->AppendRowCopy(*rows_[static_cast<size_t>(r)]);
    }
  }

  if (found) {
    if (withRowIndex) found->AppendRowIndexColumn(selected_rows);
    // SortRows rebuilds the index when it sorts; otherwise the copied rows are indexed here.
    if (sort.empty() || !found->SortRowsIfPossible(sort)) found->RebuildIndex();
    found->FilterColumns(columns);
    *result = std::move(found);
  }

  if (remove) {
    if (normalized == kAllRows) {
      ClearData(false);
    } else if (!selected_rows.empty()) {
      std::vector<bool> marked(rows_.size(), false);
      for (int r : selected_rows) marked[static_cast<size_t>(r)] = true;
      RemoveRowsMarked(marked);
      RebuildIndex();
    }
  }
  return kTableOk;
}

void Intdbtable::RemoveRowsMarked(const std::vector<bool>& remove) {
  size_t out = 0;
  for (size_t r = 0; r < rows_.size(); ++r) {
    if (!remove[r]) {
      if (out != r) rows_[out] = std::move(rows_[r]);
      ++out;
    }
  }
  rows_.resize(out);
}

int Intdbtable::RemoveRowsByQuery(std::string_view query) {
  if (rows_.empty()) return kTableOk;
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
    for (auto& r : rows_) set(*r);
    return kTableOk;
  }
  std::vector<TableCondition> conditions;
  if (ParseTableQuery(normalized, &conditions) != kTableOk) return kTableBadQuery;
  const TableQueryEvaluator evaluator(*this, conditions);
  for (auto& r : rows_) {
    bool selected = false;
    if (evaluator.Evaluate(*r, &selected) != kTableOk) return kTableBadQuery;
    if (selected) set(*r);
  }
  return kTableOk;
}

void Intdbtable::SortRows(std::string_view specification) { SortRowsIfPossible(specification); }

// The sort of SortRows; false when nothing was sorted (and the index was not rebuilt).
bool Intdbtable::SortRowsIfPossible(std::string_view specification) {
  if (specification.empty()) return false;
  bool ascending = true;
  if (specification.front() == '-') {
    ascending = false;
    specification.remove_prefix(1);
  }
  if (specification.empty()) return false;
  const int col = FindColumn(specification);
  if (col < 0 || NumRows() < 2) return false;

  auto first_line = [col](const Intdbrecord& r) {
    const Intdbfield* c = r.cell(col);
    return c != nullptr ? c->FirstLine() : std::string_view();
  };
  std::vector<Intdbrecord*> order(rows_.size());
  if (IsColumnNumeric(col)) {
    // Every value is read as a number once; the sort then compares the numbers.
    struct Keyed {
      double key;
      Intdbrecord* row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows_.size());
    for (auto& r : rows_) keyed.push_back({TableTextToNumber(first_line(*r)), r.get()});
    TableSort(keyed.data(), keyed.size(), [ascending](const Keyed& x, const Keyed& y) {
      const int c = x.key > y.key ? 1 : (x.key < y.key ? -1 : 0);
      return ascending ? c : -c;
    });
    for (size_t k = 0; k < keyed.size(); ++k) order[k] = keyed[k].row;
  } else {
    struct Keyed {
      std::string_view key;
      Intdbrecord* row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows_.size());
    for (auto& r : rows_) keyed.push_back({first_line(*r), r.get()});
    TableSort(keyed.data(), keyed.size(), [ascending](const Keyed& x, const Keyed& y) {
      const int c = CompareNoCase(x.key, y.key);
      return ascending ? c : -c;
    });
    for (size_t k = 0; k < keyed.size(); ++k) order[k] = keyed[k].row;
  }
  for (auto& r : rows_) r.release();
  for (size_t k = 0; k < order.size(); ++k) rows_[k].reset(order[k]);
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
    for (int r = first; r <= last; ++r) copy->AppendRowCopy(*rows_[static_cast<size_t>(r)]);
  }
  copy->RebuildIndex();
  copy->FilterColumns(columns);
  if (result != nullptr) *result = std::move(copy);
  return kTableOk;
}
