// Cells, rows and column descriptions of the table engine. A cell (`Intdbfield`) holds zero or
// more lines of 8-bit text; a row (`Intdbrecord`) holds one cell per column; a column description
// (`Intdbfielddesc`) holds a column's name, free text and type. No locks: the owning table's
// request lock applies.
#ifndef TZC_TABLE_INTDB_FIELD_H_
#define TZC_TABLE_INTDB_FIELD_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

class IntdbArena;

// Comparison operators of query conditions, with their numbers in the query model.
enum class IntdbOperator : int {
  kEqual = 1,         // "="
  kNotEqual = 2,      // "!="
  kLess = 3,          // "<"
  kGreater = 4,       // ">"
  kLessEqual = 5,     // "<="
  kGreaterEqual = 6,  // ">="
};

// The value that stands for "this cell has no line" in a condition.
inline constexpr std::string_view kCellEmptyValue = "TZ_CELL_EMPTY_VALUE";

// Text to number the way the C library's strtod reads it: leading blanks skipped, the longest
// valid prefix read, 0 when there is none.
double TableTextToNumber(std::string_view text);

// A condition value prepared once for matching many cells: the wildcards taken apart and the
// numeric reading done.
struct IntdbMatchValue {
  explicit IntdbMatchValue(std::string_view value);

  std::string raw;      // the value as given (for the empty-cell rule)
  std::string pattern;  // the value without its wildcard stars
  bool startsWith = false;
  bool endsWith = false;
  bool isEmptyMarker = false;  // raw equals kCellEmptyValue ignoring case
  double number = 0;
};

// One cell: an ordered list of lines. A cell without a line differs from a cell holding one
// empty line. One short line (the usual case) is stored inside the cell itself, a longer single
// line in one heap block (or, for a loaded table, in the table's arena), several lines in a
// vector.
class Intdbfield final {
 public:
  // The longest line stored inside the cell itself.
  static constexpr size_t kInlineCapacity = 14;

  Intdbfield() noexcept { bytes_[kKindByte] = kNone; }
  Intdbfield(const Intdbfield& other);
  Intdbfield(Intdbfield&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    other.bytes_[kKindByte] = kNone;
  }
  Intdbfield& operator=(const Intdbfield& other);
  Intdbfield& operator=(Intdbfield&& other) noexcept {
    if (this == &other) return *this;
    if (HasLines()) Release();
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    other.bytes_[kKindByte] = kNone;
    return *this;
  }
  ~Intdbfield() {
    if (HasLines()) Release();
  }

  int NumLines() const;
  bool HasLines() const { return bytes_[kKindByte] != kNone; }
  // The line, or an empty view when i is out of range. Valid until the cell changes.
  std::string_view Line(int i) const;
  // Line 0, or the empty text when the cell has no line.
  std::string_view FirstLine() const { return Line(0); }
  std::vector<std::string> Lines() const;

  void Clear() { Release(); }
  void AppendLine(std::string_view text);
  // Appends a line of size bytes and returns where its bytes go (the caller fills all of them
  // before the cell is used again); saves a copy for a reader that transforms bytes anyway. The
  // first line of a cell goes to arena when it does not fit in the cell; the cell then refers
  // to it and must stay in a row of the table that owns arena.
  char* AppendLineStorage(size_t size, IntdbArena* arena);
  // -1 or a position at or beyond the end appends; another negative position means 0.
  void InsertLine(std::string_view text, int position);
  // False when i is not a line index.
  bool SetLine(int i, std::string_view text);
  // The cell's only line becomes text.
  void SetSingleLine(std::string_view text);
  void RemoveLine(int i);
  void SwapLines(int a, int b);
  // Sorts the lines with the table sort and CompareValues.
  void SortLines(bool numeric, bool ascending);

  // Whether the cell satisfies "cell <op> value"; numeric reads the cell as numbers.
  bool Match(std::string_view value, IntdbOperator op, bool numeric) const;
  bool Match(const IntdbMatchValue& value, IntdbOperator op, bool numeric) const;

 private:
  // kShared: like kHeap, but the bytes belong to the table's arena.
  enum Kind : uint8_t { kNone = 0, kInline = 1, kHeap = 2, kMany = 3, kShared = 4 };
  static constexpr size_t kLengthByte = 14;
  static constexpr size_t kKindByte = 15;

  Kind kind() const { return static_cast<Kind>(bytes_[kKindByte]); }
  void Release() noexcept;
  void StoreSingle(std::string_view text);  // the cell must be released
  std::vector<std::string>* many() const;
  std::vector<std::string>& ToMany();
  void Compact();
  bool LineMatches(std::string_view line, const IntdbMatchValue& value) const;

  // Inline: bytes 0..13 text, byte 14 length. Heap and shared: a char pointer at 0 and a 32-bit
  // length at 8. Many: a vector pointer at 0. Byte 15 is the kind.
  alignas(8) unsigned char bytes_[16];
};

// One column description.
class Intdbfielddesc {
 public:
  Intdbfielddesc() = default;
  Intdbfielddesc(std::string name, std::string description, int32_t type)
      : name_(std::move(name)), description_(std::move(description)), type_(type) {}
  virtual ~Intdbfielddesc() = default;
  Intdbfielddesc(const Intdbfielddesc&) = default;
  Intdbfielddesc& operator=(const Intdbfielddesc&) = default;

  static constexpr int32_t kText = 1;
  static constexpr int32_t kNumeric = 2;

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  int32_t type() const { return type_; }
  bool numeric() const { return type_ == kNumeric; }
  void setName(std::string name) { name_ = std::move(name); }
  void setDescription(std::string description) { description_ = std::move(description); }
  void setType(int32_t type) { type_ = type; }

 private:
  std::string name_;
  std::string description_;
  int32_t type_ = kText;
};

// One row: one cell per column, in column order. The cells live in one block; a row made by
// Create or Clone keeps its first block inside its own allocation (one allocation per row), a
// row made by CreateIn inside the table's arena (no allocation of its own). Aligned like a cell,
// so that the cells after it are aligned on 32-bit targets too (a row is 12 bytes there).
class alignas(Intdbfield) Intdbrecord final {
 public:
  explicit Intdbrecord(int numCells = 0);
  Intdbrecord(const Intdbrecord& other);
  Intdbrecord& operator=(const Intdbrecord& other);
  ~Intdbrecord();

  // A row of numCells empty cells, or a copy of other, with the cells in the same allocation.
  static std::unique_ptr<Intdbrecord> Create(int numCells);
  static std::unique_ptr<Intdbrecord> Clone(const Intdbrecord& other);
  // A row of numCells empty cells placed in arena; the row must not outlive the arena's
  // content (its table releases the arena only when it holds no row).
  static std::unique_ptr<Intdbrecord> CreateIn(IntdbArena& arena, int numCells);

  static void* operator new(size_t size) { return ::operator new(size); }
  // Deleting a row gives its memory back unless the row lives in an arena.
  static void operator delete(Intdbrecord* p, std::destroying_delete_t);

  int NumCells() const { return count_; }
  // The cell, or nullptr when i is out of range.
  Intdbfield* cell(int i) { return i >= 0 && i < count_ ? &cells_[i] : nullptr; }
  const Intdbfield* cell(int i) const { return i >= 0 && i < count_ ? &cells_[i] : nullptr; }

  void AppendCell() { InsertCell(count_); }
  // Inserts an empty cell before position (clamped to 0..NumCells).
  void InsertCell(int position);
  void RemoveCell(int i);
  void SwapCells(int a, int b);
  // Keeps the cells named by order (indexes into the current cells), in that order.
  void Rearrange(const std::vector<int>& order);
  // Every cell loses all its lines.
  void ClearCells();

 private:
  struct InlineTag {};
  Intdbrecord(int numCells, InlineTag, bool inArena);
  // Room for trailingCells cells after the object itself.
  static void* operator new(size_t size, int trailingCells);
  static void operator delete(void* p, int trailingCells);

  Intdbfield* Trailing() {
    return reinterpret_cast<Intdbfield*>(reinterpret_cast<unsigned char*>(this) +
                                         sizeof(Intdbrecord));
  }
  void Resize(int count);
  void ReleaseCells();

  Intdbfield* cells_ = nullptr;
  int32_t count_ = 0;
  // One 32-bit unit on every ABI (fields of different types are not packed together on Windows);
  // both promote to int when read.
  uint32_t inlineCapacity_ : 31 = 0;  // cells that fit in the row's own allocation
  uint32_t inArena_ : 1 = 0;          // the row's own allocation belongs to an arena
};

#endif  // TZC_TABLE_INTDB_FIELD_H_
