// Names and type codes of local objects, and the operations of the string list.
#include "objects/local_object.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>

#include "base/text.h"

namespace {

// Indexed by type code in the order of obj_type; entry 0 answers for every code outside 1..8.
constexpr std::string_view kTypeNames[] = {"UNKNOWN", "BOOLEAN",    "INTEGER",
                                           "STRING",  "STRINGLIST", "INDSTRINGLIST",
                                           "TABLE",   "FILE",       "BINARY"};

// Get hands out a reference for positions that do not exist, so the empty text must outlive every
// call.
const std::string kEmptyText;

// Runs of blanks become one blank.
std::string CollapseBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A blank is skipped only when the output already ends in one, so "a   b" becomes "a b".
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string_view ObjectTypeName(int type) {
  if (type < obj_type::kBoolean || type > obj_type::kBinary) return kTypeNames[0];
  return kTypeNames[type];
}

int ObjectTypeCode(std::string_view name) {
  for (int code = obj_type::kBoolean; code <= obj_type::kBinary; ++code) {
    // The comparison is exact, so "boolean" gives kNone. The loop starts at 1, so "UNKNOWN" also
    // gives 0.
    if (kTypeNames[code] == name) return code;
  }
  return obj_type::kNone;
}

std::string NormalizeObjectName(std::string_view name) {
  std::string normal(name);
  NormalizeBlanks(normal, true);
  ToLowerText(normal);
  // These characters are stripped after blank removal and lower-casing, so " My/Obj.1 " becomes
  // "myobj1". A name such as "..." ends up empty and is invalid.
  std::erase_if(normal, [](char c) { return c == '/' || c == '\\' || c == '.'; });
  return normal;
}

bool TzObj::SetName(std::string_view name) {
  // The stored name is overwritten even when it comes out empty.
  name_ = NormalizeObjectName(name);
  return !name_.empty();
}

TzObjTable::TzObjTable() : TzObj(obj_type::kTable), table_(std::make_unique<Intdbtable>()) {
  table_->setName("TZ_OBJ_DEFAULT_NAME");
}

void TzObjTable::CopyFrom(const TzObjTable& other) {
  table_->CopyFrom(*other.table_, true, -1);
  // Resync puts the object's name back on the table after the whole-table copy.
  Resync();
}

void TzObjTable::Clear() {
  table_->Clear();
  Resync();
}

void TzObjTable::Adopt(std::unique_ptr<Intdbtable> table) {
  // Ignoring null keeps table_ always set, which table() relies on.
  if (table == nullptr) return;
  table_ = std::move(table);
  Resync();
}

const std::string& TzObjStringList::Get(long long i) const {
  // Out-of-range reads return the shared empty text rather than an item.
  return Valid(i) ? items_[static_cast<size_t>(i)] : kEmptyText;
}

void TzObjStringList::Set(long long i, std::string_view text) {
  if (Valid(i)) items_[static_cast<size_t>(i)].assign(text);
}

void TzObjStringList::Insert(long long i, std::string_view text) {
  if (i < 0) return;
  // With three items, Insert(3, "x") and Insert(10, "x") both append, while Insert(1, "x") goes
  // before item 1.
  if (i >= Size()) {
    Append(text);
    return;
  }
  items_.emplace(items_.begin() + static_cast<std::ptrdiff_t>(i), text);
}

void TzObjStringList::AppendSplit(std::string_view text, std::string_view separator) {
  std::string sep = Normalized(separator);
  if (sep.empty()) {
    Append(text);
    return;
  }
  std::string upper = sep;
  ToUpperText(upper);
  // Keywords are matched after upper-casing, so "tzLine" counts as TZLINE.
  const bool lines = upper == "TZLINE";
  std::string collapsed;
  if (lines) {
    sep = "\n";
  } else if (upper == "TZTAB") {
    sep = "\t";
  } else if (upper == "TZSPACE") {
    sep = " ";
    // Blanks are collapsed before splitting, so "a  b" gives "a","b" rather than "a","","b".
    // collapsed is declared outside the branch because text points into it during the loop.
    collapsed = CollapseBlanks(text);
    text = collapsed;
  }
  size_t from = 0;
  // Splitting "a,b," at "," appends "a" and "b" here, and the final empty part is appended after
  // the loop.
  for (size_t at; (at = text.find(sep, from)) != std::string_view::npos; from = at + sep.size()) {
    std::string_view part = text.substr(from, at - from);
    // Only one carriage return is dropped per part. The last part, appended below, keeps its
    // carriage return.
    if (lines && !part.empty() && part.back() == '\r') part.remove_suffix(1);
    Append(part);
  }
  Append(text.substr(from));
}

void TzObjStringList::Remove(long long i) {
  if (Valid(i)) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
}

void TzObjStringList::RemoveLast() {
  if (!items_.empty()) items_.pop_back();
}

void TzObjStringList::Swap(long long i, long long j) {
  if (Valid(i) && Valid(j))
    std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
}

// The order is the one of an exchange sort that swaps neighbours only when the first is
// strictly greater: that is the unique stable ascending order, which a stable sort over the same
// keys reaches in O(n log n).
void TzObjStringList::Sort(bool numeric) {
  const size_t n = items_.size();
  if (n < 2) return;
  std::vector<size_t> order(n);
  // Positions are sorted instead of strings, and each key is computed once. Example with numeric
  // keys: "10","9","x" orders as "x" (0), "9", "10".
  std::iota(order.begin(), order.end(), size_t{0});
  if (numeric) {
    std::vector<int> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = ParseDecimal(items_[i]);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  } else {
    std::vector<std::string> keys(items_);
    // Lower-cased copies make case irrelevant while the items keep their text: "b","A","a" sorts
    // to "A","a","b".
    for (auto& key : keys) ToLowerText(key);
    // std::string compares its bytes as unsigned values.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  }
  std::vector<std::string> sorted;
  sorted.reserve(n);
  for (size_t i : order) sorted.push_back(std::move(items_[i]));
  items_ = std::move(sorted);
}

void TzObjStringList::AppendList(const TzObjStringList& other) {
  // Counted first, so that adding a list to itself doubles it once.
  const size_t count = other.items_.size();
  items_.reserve(items_.size() + count);
  // Reading by index keeps the reads valid even when other is this list.
  for (size_t i = 0; i < count; ++i) items_.push_back(other.items_[i]);
}

void TzObjStringList::CopyFrom(const TzObjStringList& other) {
  // Copying a list onto itself returns at once.
  if (&other == this) return;
  items_ = other.items_;
}
