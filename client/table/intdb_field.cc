// Cells, rows and column descriptions: line storage, the matching of one cell against one
// condition, and the row's block of cells.
#include "table/intdb_field.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/text.h"
#include "table/table_arena.h"
#include "table/table_sort.h"

// Following strtod, text that does not start with a number reads as 0 and trailing text is
// ignored, so "12abc" gives 12 and "abc" gives 0.
double TableTextToNumber(std::string_view text) {
  // strtod needs a terminated text; short values (the usual case) use a stack copy.
  char small[64];
  if (text.size() < sizeof(small)) {
    if (!text.empty()) std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
    return std::strtod(small, nullptr);
  }
  std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

// Returns -1, 0 or 1, with the sign flipped for descending order. Numeric values compare as
// numbers, so "9" comes before "10". Text compares without case, so "10" comes before "9".
int CompareValues(std::string_view a, std::string_view b, bool numeric, bool ascending) {
  if (numeric) {
    const double x = TableTextToNumber(a);
    const double y = TableTextToNumber(b);
    const int r = x > y ? 1 : (x < y ? -1 : 0);
    return ascending ? r : -r;
  }
  const int r = CompareNoCase(a, b);
  return ascending ? r : -r;
}

// A leading '*' lets the pattern end a line, a trailing '*' lets it start one, and both let it
// appear anywhere: "*abc*" matches "xabcx". Any other '*' is literal, including the last one in
// "a**", since the first '*' there is not at the end.
IntdbMatchValue::IntdbMatchValue(std::string_view value) : raw(value), pattern(value) {
  isEmptyMarker = CompareNoCase(raw, kCellEmptyValue) == 0;
  number = TableTextToNumber(raw);
  if (!pattern.empty() && pattern.front() == '*') {
    pattern.erase(0, 1);
    endsWith = true;
  }
  if (!pattern.empty() && pattern.find('*') == pattern.size() - 1) {
    pattern.pop_back();
    startsWith = true;
  }
}

// --- Intdbfield storage ---

Intdbfield::Intdbfield(const Intdbfield& other) {
  // The cell is marked empty first, so the Release inside the assignment has nothing to free.
  bytes_[kKindByte] = kNone;
  *this = other;
}

Intdbfield& Intdbfield::operator=(const Intdbfield& other) {
  if (this == &other) return *this;
  Release();
  switch (other.kind()) {
    case kNone:
      break;
    case kInline:
      std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
      break;
    case kHeap:
    // Shared text belongs to an arena, so the copy stores its own heap or inline text instead.
    case kShared:  // a copy owns its text
      StoreSingle(other.Line(0));
      break;
    case kMany: {
      auto* copy = new std::vector<std::string>(*other.many());
      std::memcpy(bytes_, &copy, sizeof(copy));
      bytes_[kKindByte] = kMany;
      // Compact returns a copied vector with zero lines or one line to the compact forms.
      Compact();
      break;
    }
  }
  return *this;
}

// Only heap text and the vector are owned by the cell. Shared text lives in an arena and is not
// freed here.
void Intdbfield::Release() noexcept {
  if (kind() == kHeap) {
    char* data;
    std::memcpy(&data, bytes_, sizeof(data));
    std::free(data);
  } else if (kind() == kMany) {
    delete many();
  }
  bytes_[kKindByte] = kNone;
}

void Intdbfield::StoreSingle(std::string_view text) {
  // Text of up to kInlineCapacity bytes lives inside the cell itself, with its length in
  // kLengthByte.
  if (text.size() <= kInlineCapacity) {
    if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
    bytes_[kLengthByte] = static_cast<unsigned char>(text.size());
    bytes_[kKindByte] = kInline;
    return;
  }
  // Longer text goes to a malloc block, with the pointer in the first bytes and a 32-bit length at
  // byte 8.
  if (text.size() <= std::numeric_limits<uint32_t>::max()) {
    char* data = static_cast<char*>(std::malloc(text.size()));
    if (data == nullptr) throw std::bad_alloc();
    std::memcpy(data, text.data(), text.size());
    const auto size = static_cast<uint32_t>(text.size());
    std::memcpy(bytes_, &data, sizeof(data));
    std::memcpy(bytes_ + 8, &size, sizeof(size));
    bytes_[kKindByte] = kHeap;
    return;
  }
  // Text too long for a 32-bit length is kept as a one-line vector.
  auto* lines = new std::vector<std::string>{std::string(text)};
  std::memcpy(bytes_, &lines, sizeof(lines));
  bytes_[kKindByte] = kMany;
}

std::vector<std::string>* Intdbfield::many() const {
  std::vector<std::string>* lines;
  std::memcpy(&lines, bytes_, sizeof(lines));
  return lines;
}

std::vector<std::string>& Intdbfield::ToMany() {
  if (kind() == kMany) return *many();
  auto* lines = new std::vector<std::string>();
  // The current line is copied into the vector before Release frees its storage.
  if (kind() != kNone) lines->emplace_back(Line(0));
  Release();
  std::memcpy(bytes_, &lines, sizeof(lines));
  bytes_[kKindByte] = kMany;
  return *lines;
}

// A vector left with no line or one line goes back to the compact forms.
void Intdbfield::Compact() {
  if (kind() != kMany) return;
  std::vector<std::string>* lines = many();
  if (lines->empty()) {
    Release();
  } else if (lines->size() == 1 && lines->front().size() <= std::numeric_limits<uint32_t>::max()) {
    std::string only = std::move(lines->front());
    Release();
    StoreSingle(only);
  }
}

int Intdbfield::NumLines() const {
  switch (kind()) {
    case kNone:
      return 0;
    case kInline:
    case kHeap:
    case kShared:
      return 1;
    case kMany:
      return static_cast<int>(many()->size());
  }
  return 0;
}

// Out-of-range indexes give an empty view rather than failing. A returned view stays valid only
// until the cell changes.
std::string_view Intdbfield::Line(int i) const {
  switch (kind()) {
    case kNone:
      return {};
    case kInline:
      if (i != 0) return {};
      return {reinterpret_cast<const char*>(bytes_), bytes_[kLengthByte]};
    case kHeap:
    case kShared: {
      if (i != 0) return {};
      const char* data;
      uint32_t size;
      std::memcpy(&data, bytes_, sizeof(data));
      std::memcpy(&size, bytes_ + 8, sizeof(size));
      return {data, size};
    }
    case kMany: {
      const std::vector<std::string>& lines = *many();
      if (i < 0 || static_cast<size_t>(i) >= lines.size()) return {};
      return lines[static_cast<size_t>(i)];
    }
  }
  return {};
}

std::vector<std::string> Intdbfield::Lines() const {
  std::vector<std::string> lines;
  const int n = NumLines();
  lines.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) lines.emplace_back(Line(i));
  return lines;
}

void Intdbfield::AppendLine(std::string_view text) {
  if (kind() == kNone) {
    StoreSingle(text);
    return;
  }
  std::string copy(text);  // text may point into this cell
  ToMany().push_back(std::move(copy));
}

// Reserves size bytes for a new line and returns where to write them. An empty cell uses its
// inline room, or else an arena block (kShared, never freed by the cell) or a malloc block. A cell
// that already has lines gets a zero-filled vector entry.
char* Intdbfield::AppendLineStorage(size_t size, IntdbArena* arena) {
  if (kind() == kNone && size <= kInlineCapacity) {
    bytes_[kLengthByte] = static_cast<unsigned char>(size);
    bytes_[kKindByte] = kInline;
    return reinterpret_cast<char*>(bytes_);
  }
  if (kind() == kNone && size <= std::numeric_limits<uint32_t>::max()) {
    char* data = arena != nullptr ? static_cast<char*>(arena->Allocate(size, 1))
                                  : static_cast<char*>(std::malloc(size));
    if (data == nullptr) throw std::bad_alloc();
    const auto length = static_cast<uint32_t>(size);
    std::memcpy(bytes_, &data, sizeof(data));
    std::memcpy(bytes_ + 8, &length, sizeof(length));
    bytes_[kKindByte] = arena != nullptr ? kShared : kHeap;
    return data;
  }
  std::vector<std::string>& lines = ToMany();
  lines.emplace_back(size, '\0');
  return lines.back().data();
}

// Position -1, or any position past the end, appends, and other negative positions insert at the
// front. For example, inserting x at 1 into [a, b] gives [a, x, b].
void Intdbfield::InsertLine(std::string_view text, int position) {
  const int n = NumLines();
  if (position == -1 || position >= n) {
    AppendLine(text);
    return;
  }
  if (position < 0) position = 0;
  std::string copy(text);  // text may point into this cell
  std::vector<std::string>& lines = ToMany();
  lines.insert(lines.begin() + position, std::move(copy));
}

bool Intdbfield::SetLine(int i, std::string_view text) {
  // Only an existing line can be set, so an empty cell returns false.
  if (i < 0 || i >= NumLines()) return false;
  if (kind() == kMany) {
    (*many())[static_cast<size_t>(i)].assign(text);
    return true;
  }
  // A single line: the text may point into this cell, so store a copy first.
  std::string copy(text);
  Release();
  StoreSingle(copy);
  return true;
}

void Intdbfield::SetSingleLine(std::string_view text) {
  std::string copy(text);
  Release();
  StoreSingle(copy);
}

// Removing the only line of a single-line cell leaves the cell empty. A vector left with one line
// returns to a compact form.
void Intdbfield::RemoveLine(int i) {
  if (i < 0 || i >= NumLines()) return;
  if (kind() != kMany) {
    Release();
    return;
  }
  std::vector<std::string>& lines = *many();
  lines.erase(lines.begin() + i);
  Compact();
}

void Intdbfield::SwapLines(int a, int b) {
  const int n = NumLines();
  if (a < 0 || b < 0 || a >= n || b >= n || a == b) return;
  std::vector<std::string>& lines = *many();  // two valid distinct indexes: several lines
  std::swap(lines[static_cast<size_t>(a)], lines[static_cast<size_t>(b)]);
}

void Intdbfield::SortLines(bool numeric, bool ascending) {
  // Only the vector form holds more than one line, so every other form is already in order.
  if (kind() != kMany) return;
  std::vector<std::string>& lines = *many();
  if (numeric) {
    // Each line is read as a number once; the pairs move together.
    std::vector<std::pair<double, std::string>> keyed;
    keyed.reserve(lines.size());
    for (std::string& line : lines) keyed.emplace_back(TableTextToNumber(line), std::move(line));
    TableSort(keyed.data(), keyed.size(), [ascending](const auto& x, const auto& y) {
      const int r = x.first > y.first ? 1 : (x.first < y.first ? -1 : 0);
      return ascending ? r : -r;
    });
    // Each number and its line moved together, so copying the lines back gives them in sorted
    // order.
    for (size_t k = 0; k < lines.size(); ++k) lines[k] = std::move(keyed[k].second);
    return;
  }
  TableSort(lines.data(), lines.size(), [ascending](const std::string& x, const std::string& y) {
    return CompareValues(x, y, false, ascending);
  });
}

// --- Matching ---

bool Intdbfield::Match(std::string_view value, IntdbOperator op, bool numeric) const {
  return Match(IntdbMatchValue(value), op, numeric);
}

// Matching ignores case. The pattern has its '*' markers removed, and startsWith and endsWith say
// where in the line it may stand.
bool Intdbfield::LineMatches(std::string_view line, const IntdbMatchValue& value) const {
  const std::string_view pattern = value.pattern;
  if (value.startsWith && value.endsWith)
    return FindNoCase(line, pattern) != std::string_view::npos;
  if (value.startsWith) {
    return line.size() >= pattern.size() && EqualsNoCase(line.substr(0, pattern.size()), pattern);
  }
  if (value.endsWith) {
    // The first occurrence must be the one that ends the line.
    const size_t at = FindNoCase(line, pattern);
    return at != std::string_view::npos && at + pattern.size() == line.size();
  }
  return EqualsNoCase(line, pattern);
}

bool Intdbfield::Match(const IntdbMatchValue& value, IntdbOperator op, bool numeric) const {
  const int n = NumLines();
  // An empty cell is equal only to the empty marker value and not equal to any other value.
  if (n == 0) return op == IntdbOperator::kNotEqual ? !value.isEmptyMarker : value.isEmptyMarker;

  if (numeric) {
    const double v = value.number;
    // For kEqual and kNotEqual, the cell counts as equal when any line equals the number. For the
    // ordered operators, one line that satisfies the operator is enough.
    bool any_equal = false;
    for (int i = 0; i < n; ++i) {
      const double l = TableTextToNumber(Line(i));
      switch (op) {
        case IntdbOperator::kEqual:
        case IntdbOperator::kNotEqual:
          if (l == v) any_equal = true;
          break;
        case IntdbOperator::kLess:
          if (l < v) return true;
          break;
        case IntdbOperator::kGreater:
          if (l > v) return true;
          break;
        case IntdbOperator::kLessEqual:
          if (l <= v) return true;
          break;
        case IntdbOperator::kGreaterEqual:
          if (l >= v) return true;
          break;
      }
      if (any_equal) break;
    }
    if (op == IntdbOperator::kEqual) return any_equal;
    if (op == IntdbOperator::kNotEqual) return !any_equal;
    // An ordered operator reaches this point only when no line satisfied it.
    return false;
  }

  // Text values support only equality, so ordered operators never match a text column.
  if (op != IntdbOperator::kEqual && op != IntdbOperator::kNotEqual) return false;
  bool any = false;
  // Example: for lines "red" and "blue", the value "bl*" matches kEqual through the second line,
  // so kNotEqual gives false.
  for (int i = 0; i < n && !any; ++i) any = LineMatches(Line(i), value);
  return op == IntdbOperator::kEqual ? any : !any;
}

// --- Intdbrecord ---

static_assert(sizeof(Intdbrecord) % alignof(Intdbfield) == 0, "trailing cells stay aligned");
static_assert(sizeof(Intdbrecord) == 16, "a row adds 16 bytes to its cells");

Intdbrecord::Intdbrecord(int numCells) { Resize(numCells > 0 ? numCells : 0); }

// Rows built this way have room for numCells cells right after the row object, and Resize places
// the cells there.
Intdbrecord::Intdbrecord(int numCells, InlineTag, bool inArena)
    : inlineCapacity_(numCells), inArena_(inArena) {
  Resize(numCells);
}

// Deleting a row runs its destructor, but frees the memory only when the row did not come from an
// arena. Arena memory is left to the arena.
void Intdbrecord::operator delete(Intdbrecord* p, std::destroying_delete_t) {
  const bool in_arena = p->inArena_;
  p->~Intdbrecord();
  if (!in_arena) ::operator delete(p);
}

// Allocates the row together with room for trailingCells cells directly after it.
void* Intdbrecord::operator new(size_t size, int trailingCells) {
  return ::operator new(size + sizeof(Intdbfield) * static_cast<size_t>(trailingCells));
}

void Intdbrecord::operator delete(void* p, int) { ::operator delete(p); }

std::unique_ptr<Intdbrecord> Intdbrecord::Create(int numCells) {
  if (numCells < 0) numCells = 0;
  return std::unique_ptr<Intdbrecord>(new (numCells) Intdbrecord(numCells, InlineTag{}, false));
}

// The row and its cells share one arena block. Deleting through the unique_ptr reaches the
// destroying delete, which leaves the block to the arena.
std::unique_ptr<Intdbrecord> Intdbrecord::CreateIn(IntdbArena& arena, int numCells) {
  if (numCells < 0) numCells = 0;
  void* at =
      arena.Allocate(sizeof(Intdbrecord) + sizeof(Intdbfield) * static_cast<size_t>(numCells),
                     alignof(Intdbrecord));
  // Nothing in the constructor throws for a row whose cells fit in its own room.
  return std::unique_ptr<Intdbrecord>(::new (at) Intdbrecord(numCells, InlineTag{}, true));
}

// The clone gets its own trailing room, and each cell is copied through Intdbfield assignment, so
// arena-backed text becomes owned text.
std::unique_ptr<Intdbrecord> Intdbrecord::Clone(const Intdbrecord& other) {
  std::unique_ptr<Intdbrecord> copy = Create(other.count_);
  for (int i = 0; i < other.count_; ++i) copy->cells_[i] = other.cells_[i];
  return copy;
}

Intdbrecord::Intdbrecord(const Intdbrecord& other) { *this = other; }

Intdbrecord& Intdbrecord::operator=(const Intdbrecord& other) {
  if (this == &other) return *this;
  Resize(other.count_);
  for (int i = 0; i < count_; ++i) cells_[i] = other.cells_[i];
  return *this;
}

Intdbrecord::~Intdbrecord() { ReleaseCells(); }

// Cells are destroyed one by one, and the block is freed only when it is not the row's own
// trailing room.
void Intdbrecord::ReleaseCells() {
  for (int i = 0; i < count_; ++i) cells_[i].~Intdbfield();
  const bool own_room = inlineCapacity_ > 0 && cells_ == Trailing();
  if (!own_room) ::operator delete(cells_);
  cells_ = nullptr;
  count_ = 0;
}

// Gives the row count cells, keeping the cells that fit. The row's own trailing room is used
// while it is large enough; otherwise the cells move to a block of their own.
void Intdbrecord::Resize(int count) {
  // The same count with storage already in place needs no work. A count of zero has no storage to
  // check.
  if (count == count_ && (cells_ != nullptr || count == 0)) return;
  Intdbfield* trailing = Trailing();
  // Inside the trailing room, cells are built or destroyed at the end in place, with no move.
  if (inlineCapacity_ > 0 && cells_ == trailing && count <= inlineCapacity_) {
    for (int i = count_; i < count; ++i) new (&cells_[i]) Intdbfield();
    for (int i = count; i < count_; ++i) cells_[i].~Intdbfield();
    count_ = count;
    return;
  }
  Intdbfield* cells = nullptr;
  if (count > 0 && count <= inlineCapacity_) {
    cells = trailing;  // the current cells are elsewhere, so nothing overlaps
  } else if (count > 0) {
    cells =
        static_cast<Intdbfield*>(::operator new(sizeof(Intdbfield) * static_cast<size_t>(count)));
  }
  // Cells move into the new storage before ReleaseCells destroys the old ones and frees their
  // block.
  for (int i = 0; i < count; ++i) {
    if (i < count_)
      new (&cells[i]) Intdbfield(std::move(cells_[i]));
    else
      new (&cells[i]) Intdbfield();
  }
  ReleaseCells();
  cells_ = cells;
  count_ = count;
}

// The position is clamped to [0, count]. With cells a, b, c, inserting at 1 shifts b and c right
// and leaves a, empty, b, c.
void Intdbrecord::InsertCell(int position) {
  if (position < 0) position = 0;
  if (position > count_) position = count_;
  Resize(count_ + 1);
  for (int i = count_ - 1; i > position; --i) cells_[i] = std::move(cells_[i - 1]);
  // The cell at position holds a moved-from value, so it is cleared to empty.
  cells_[position].Clear();
}

// The cells after i shift left by one, then Resize destroys the unused last cell.
void Intdbrecord::RemoveCell(int i) {
  if (i < 0 || i >= count_) return;
  for (int k = i; k + 1 < count_; ++k) cells_[k] = std::move(cells_[k + 1]);
  Resize(count_ - 1);
}

void Intdbrecord::SwapCells(int a, int b) {
  if (a < 0 || b < 0 || a >= count_ || b >= count_ || a == b) return;
  std::swap(cells_[a], cells_[b]);
}

// order[k] names the old cell that goes to place k. Cells not named are dropped, and a place whose
// index gives no cell stays empty.
void Intdbrecord::Rearrange(const std::vector<int>& order) {
  // A separate vector holds the cells because Resize may move the storage, and moving in place
  // would overwrite cells that are still to be read.
  std::vector<Intdbfield> arranged(order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    if (Intdbfield* from = cell(order[k])) arranged[k] = std::move(*from);
  }
  Resize(static_cast<int>(order.size()));
  for (int i = 0; i < count_; ++i) cells_[i] = std::move(arranged[static_cast<size_t>(i)]);
}

void Intdbrecord::ClearCells() {
  for (int i = 0; i < count_; ++i) cells_[i].Clear();
}
