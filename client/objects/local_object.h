// The local objects of a request: a named, typed value held by the request's container and
// changed by the OBJECT commands. Callers switch on the type code; the only virtual operation is
// the destructor (a file object lets go of its file there).
#ifndef TZC_OBJECTS_LOCAL_OBJECT_H_
#define TZC_OBJECTS_LOCAL_OBJECT_H_

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/keyed_string_list.h"
#include "table/intdb_table.h"

// Type codes of the local objects; anything else is a plain TzObj without a value.
namespace obj_type {
inline constexpr int kNone = 0;
inline constexpr int kBoolean = 1;
inline constexpr int kInteger = 2;
inline constexpr int kString = 3;
inline constexpr int kStringList = 4;
inline constexpr int kIndStringList = 5;
inline constexpr int kTable = 6;
inline constexpr int kFile = 7;
inline constexpr int kBinary = 8;
}  // namespace obj_type

// "BOOLEAN" ... "BINARY" for codes 1 to 8, "UNKNOWN" for any other code.
std::string_view ObjectTypeName(int type);
// The code of an upper-case type name, 0 when the name is not one of the eight.
int ObjectTypeCode(std::string_view name);

// The form every object name takes in the container: blanks, tabs and line feeds removed (and
// carriage returns when a tab or line feed was present), ASCII lower case, and every '/', '\'
// and '.' removed. An empty result is not a valid name.
std::string NormalizeObjectName(std::string_view name);

// A typed local object of a request's container; not TzObject (base/lock.h), the lockable base.
class TzObj {
 public:
  explicit TzObj(int type = obj_type::kNone) : type_(type) {}
  virtual ~TzObj() = default;
  TzObj(const TzObj&) = delete;
  TzObj& operator=(const TzObj&) = delete;

  int type() const { return type_; }
  const std::string& name() const { return name_; }
  // Stores the normalised form of `name`. False when it is empty (the stored name is then
  // empty too).
  [[nodiscard]] bool SetName(std::string_view name);

 private:
  std::string name_ = "tz_obj_default_name";
  int type_;
};

class TzObjBoolean : public TzObj {
 public:
  TzObjBoolean() : TzObj(obj_type::kBoolean) {}
  bool value = false;
};

class TzObjInteger : public TzObj {
 public:
  TzObjInteger() : TzObj(obj_type::kInteger) {}
  int32_t value = 0;
};

class TzObjString : public TzObj {
 public:
  TzObjString() : TzObj(obj_type::kString) {}
  std::string value;
};

// An ordered list of texts; duplicates and empty texts allowed. Positions are 0-based; an
// operation on a position that does not exist does nothing (or reads as an empty text).
class TzObjStringList : public TzObj {
 public:
  TzObjStringList() : TzObj(obj_type::kStringList) {}

  int Size() const { return static_cast<int>(items_.size()); }
  bool Valid(long long i) const { return i >= 0 && i < static_cast<long long>(items_.size()); }
  const std::string& Get(long long i) const;
  void Set(long long i, std::string_view text);
  // Appends when i >= size, inserts before item i when 0 <= i < size, nothing when i < 0.
  void Insert(long long i, std::string_view text);
  // Splits `text` at every occurrence of the blank-normalised separator and appends the parts
  // (the last one even when empty). An empty separator appends the text whole. The keywords
  // TZLINE, TZTAB and TZSPACE (any case) stand for a line feed, a tab and a blank: with TZLINE
  // one carriage return ending each part but the last is dropped, with TZSPACE runs of blanks
  // count as one.
  void AppendSplit(std::string_view text, std::string_view separator);
  void Append(std::string_view text) { items_.emplace_back(text); }
  void Remove(long long i);
  void RemoveLast();
  void Clear() { items_.clear(); }
  void Swap(long long i, long long j);
  // Ascending, stable: items that compare equal keep their order. Numeric compares the leading
  // decimal integers (0 when there is none), otherwise the texts compare as lower-cased
  // unsigned bytes.
  void Sort(bool numeric);
  // Appends copies of all items of other (also when other is this list).
  void AppendList(const TzObjStringList& other);
  void CopyFrom(const TzObjStringList& other);

  const std::vector<std::string>& items() const { return items_; }

 private:
  std::vector<std::string> items_;
};

// The value is a keyed string list (keys blank-normalised, and upper-cased unless the list is
// case-sensitive).
class TzObjIndStringList : public TzObj {
 public:
  TzObjIndStringList() : TzObj(obj_type::kIndStringList) {}
  TzKeyedStringList value{false};
};

// One table of the table engine. A new table is named "TZ_OBJ_DEFAULT_NAME" (not normalised);
// after the table has been replaced or emptied as a whole it takes the object's name again
// (Resync). The table lives in its own block so that a finished result table can be handed over
// whole instead of being copied row by row.
class TzObjTable : public TzObj {
 public:
  TzObjTable();

  Intdbtable& table() { return *table_; }
  const Intdbtable& table() const { return *table_; }

  // The table's name becomes the object's name.
  void Resync() { table_->setName(name()); }
  // Copy of the other table with all its rows, then Resync.
  void CopyFrom(const TzObjTable& other);
  // Clear, then Resync.
  void Clear();
  // Takes `table` as this object's table (the old one is destroyed), then Resync. Null is
  // ignored.
  void Adopt(std::unique_ptr<Intdbtable> table);

 private:
  std::unique_ptr<Intdbtable> table_;
};

// A file on disk named by a path. Not persistent (the default), the object deletes its file when
// it lets go of it: when it is destroyed, given another path, or told to remove it. No stream
// stays open between commands.
class TzObjFile : public TzObj {
 public:
  TzObjFile() : TzObj(obj_type::kFile) {}
  ~TzObjFile() override { LetGo(false); }

  const std::string& path() const { return path_; }
  // Takes a new path; the file of the old one is let go of first, unless it is the same path.
  void SetPath(std::string path);
  // Deletes the file when the path is set and the object is not persistent, or with `force`.
  // The path stays.
  void LetGo(bool force);

  std::string origin;
  bool persist = false;

 private:
  std::string path_;
};

// Bytes in memory, at most INT32_MAX of them, in one heap block that grows in place where the
// allocator can (large blocks are remapped, not copied). Operations that would exceed the limit
// or cannot get the memory fail and leave the content as it was.
class TzObjBinary : public TzObj {
 public:
  static constexpr int64_t kMaxSize = INT32_MAX;

  TzObjBinary() : TzObj(obj_type::kBinary) {}

  int32_t Size() const { return static_cast<int32_t>(size_); }
  std::string_view Data() const {
    return size_ == 0 ? std::string_view() : std::string_view(data_.get(), size_t(size_));
  }
  void Clear();
  [[nodiscard]] bool Assign(std::string_view bytes);
  // `bytes` may lie inside this object's own content.
  [[nodiscard]] bool Append(std::string_view bytes);
  // Drops the content and makes room for `size` bytes that the caller fills through
  // MutableData(); false (and empty) when that is too large or the memory is missing.
  [[nodiscard]] bool Reset(int64_t size);
  // Replaces the content with the whole file at `path`, read straight into the new buffer; the
  // content stays as it was when the file cannot be read or is too large.
  [[nodiscard]] bool LoadFile(const std::string& path);
  char* MutableData() { return data_.get(); }

  // Used while copying and serialising: -1 when no read is under way.
  int32_t readPosition = -1;

 private:
  struct Free {
    void operator()(char* p) const;
  };

  std::unique_ptr<char, Free> data_;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
};

#endif  // TZC_OBJECTS_LOCAL_OBJECT_H_
