// The keyed string list: an ordered map from normalised key texts to value texts. It holds the
// parameters of parsed commands, the variables of requests and the value of indexed string
// list objects. Keys are blank-normalised (and upper-cased unless the list is case-sensitive)
// on every store and lookup; values are stored unchanged. No lock: the owner's lock applies.
#ifndef TZC_BASE_KEYED_STRING_LIST_H_
#define TZC_BASE_KEYED_STRING_LIST_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

class TzKeyedStringList {
 public:
  // Ascending byte-wise order of the keys (unsigned bytes, shorter key first on a common prefix).
  using Map = std::map<std::string, std::string, std::less<>>;

  explicit TzKeyedStringList(bool caseSensitive = false) : caseSensitive_(caseSensitive) {}

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool caseSensitive() const { return caseSensitive_; }
  void setCaseSensitive(bool on) { caseSensitive_ = on; }

  // With a key: stores value under the normalised key, replacing any previous value. With an
  // empty key: reads value as pairs "k<key_sep>v<pair_sep>..." and stores every pair whose key
  // is not empty (a pair without key_sep is a key with an empty value).
  void Set(std::string_view key, std::string_view value, std::string_view pairSeparator = ";",
           std::string_view keySeparator = "=");
  // Stores value under the normalised key, an empty key included: the value is never read as
  // pairs (for texts that did not come from the caller as a list of settings).
  void SetOne(std::string_view key, std::string_view value) {
    StoreNormalized(NormalizeKey(key), value);
  }

  // The value of the normalised key, or an empty text. The reference lives until the list
  // changes.
  const std::string& Get(std::string_view key) const;
  bool Exists(std::string_view key) const;
  void Remove(std::string_view key);
  void Clear();
  // Removes every entry whose (normalised) key satisfies `pred`, in one pass.
  template <typename Pred>
  void RemoveIf(Pred pred) {
    Invalidate();
    std::erase_if(entries_, [&](const auto& entry) { return pred(entry.first); });
  }

  // The i-th key (0-based) in key order; empty when i is out of range. Walking i upwards is
  // linear overall.
  std::string KeyAt(long long i) const;

  // Sets every entry of other on this list (keys re-normalised with this list's flag).
  void Merge(const TzKeyedStringList& other);
  // Clears this list, takes other's flag and copies its entries unchanged.
  void CopyFrom(const TzKeyedStringList& other);

  Map::const_iterator begin() const { return entries_.begin(); }
  Map::const_iterator end() const { return entries_.end(); }

  // The normalised form of a key under this list's flag.
  std::string NormalizeKey(std::string_view key) const;

 private:
  void StoreNormalized(std::string key, std::string_view value);
  void Invalidate() const { cursorIndex_ = -1; }

  Map entries_;
  bool caseSensitive_;
  // Remembered position of the last KeyAt, so that walking the keys in order stays linear.
  mutable long long cursorIndex_ = -1;
  mutable Map::const_iterator cursor_;
};

#endif  // TZC_BASE_KEYED_STRING_LIST_H_
