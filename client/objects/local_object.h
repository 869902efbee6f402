// The local objects of a request: a named, typed value held by the request's container and
// changed by the OBJECT commands. Callers switch on the type code; the only virtual operation is
// the destructor (a file object lets go of its file there).
#ifndef TZC_OBJECTS_LOCAL_OBJECT_H_
#define TZC_OBJECTS_LOCAL_OBJECT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "objects/keyed_string_list.h"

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

#endif  // TZC_OBJECTS_LOCAL_OBJECT_H_
