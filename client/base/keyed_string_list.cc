// Keyed string list operations.
#include "base/keyed_string_list.h"

#include "base/text.h"

namespace {

// True when the key is already in normal form (no tab or LF, no blank at either end, no two
// blanks together, and upper case when folding), so lookups can skip the copy.
bool IsNormalKey(std::string_view key, bool caseSensitive) {
  // Get, Exists and Remove use this test instead of NormalizeKey, so it has to reject every key
  // that NormalizeKey would change; an empty key counts as normal and is looked up as it is.
  if (key.empty()) return true;
  if (key.front() == ' ' || key.back() == ' ') return false;
  char previous = '\0';
  for (char c : key) {
    if (c == '\t' || c == '\n') return false;
    if (c == ' ' && previous == ' ') return false;
    if (!caseSensitive && c >= 'a' && c <= 'z') return false;
    previous = c;
  }
  return true;
}

// Get returns a reference, so a missing key needs a static empty text that outlives the call.
const std::string kEmpty;

}  // namespace

std::string TzKeyedStringList::NormalizeKey(std::string_view key) const {
  std::string normal(key);
  NormalizeBlanks(normal, false);
  if (!caseSensitive_) ToUpperText(normal);
  return normal;
}

void TzKeyedStringList::StoreNormalized(std::string key, std::string_view value) {
  // Inserting shifts the index of every later key, so the remembered KeyAt position is dropped
  // before any change.
  Invalidate();
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second.assign(value);
  } else {
    entries_.emplace(std::move(key), std::string(value));
  }
}

void TzKeyedStringList::Set(std::string_view key, std::string_view value,
                            std::string_view pairSeparator, std::string_view keySeparator) {
  if (!key.empty()) {
    std::string normal = NormalizeKey(key);
    // A key of blanks only normalises to empty; it is stored like any other key.
    StoreNormalized(std::move(normal), value);
    return;
  }
  // Example: value "a=1;b;;=2" stores A as "1" and B as "" in a case-insensitive list, and skips
  // the empty pair and the pair "=2", whose keys are empty.
  std::string_view rest = value;
  while (!rest.empty()) {
    std::string_view pair = rest;
    // With an empty pair separator the whole value is read as one pair.
    size_t at = pairSeparator.empty() ? std::string_view::npos : rest.find(pairSeparator);
    if (at == std::string_view::npos) {
      rest = {};
    } else {
      pair = rest.substr(0, at);
      rest.remove_prefix(at + pairSeparator.size());
    }
    std::string_view pair_key = pair, pair_value;
    size_t split = keySeparator.empty() ? std::string_view::npos : pair.find(keySeparator);
    if (split != std::string_view::npos) {
      pair_key = pair.substr(0, split);
      pair_value = pair.substr(split + keySeparator.size());
    }
    // Tested before normalising, so a pair key of blanks only is still stored, under the empty
    // key.
    if (pair_key.empty()) continue;
    StoreNormalized(NormalizeKey(pair_key), pair_value);
  }
}

const std::string& TzKeyedStringList::Get(std::string_view key) const {
  Map::const_iterator it;
  if (IsNormalKey(key, caseSensitive_)) {
    // A key already in normal form is searched as the view itself, which the map's transparent
    // comparison allows, so no copy is made.
    it = entries_.find(key);
  } else {
    it = entries_.find(NormalizeKey(key));
  }
  return it == entries_.end() ? kEmpty : it->second;
}

bool TzKeyedStringList::Exists(std::string_view key) const {
  if (IsNormalKey(key, caseSensitive_)) return entries_.find(key) != entries_.end();
  return entries_.find(NormalizeKey(key)) != entries_.end();
}

void TzKeyedStringList::Remove(std::string_view key) {
  auto it =
      IsNormalKey(key, caseSensitive_) ? entries_.find(key) : entries_.find(NormalizeKey(key));
  if (it == entries_.end()) return;
  // The cursor is dropped only when an entry really goes.
  Invalidate();
  entries_.erase(it);
}

void TzKeyedStringList::Clear() {
  Invalidate();
  entries_.clear();
}

std::string TzKeyedStringList::KeyAt(long long i) const {
  if (i < 0 || i >= static_cast<long long>(entries_.size())) return {};
  // Restarts from the first key when no cursor is valid or i lies nearer the start than the
  // cursor. Example: with the cursor at 10, i = 4 restarts and takes 4 steps, while i = 6 takes 4
  // steps back.
  if (cursorIndex_ < 0 || i < cursorIndex_ / 2) {
    cursorIndex_ = 0;
    cursor_ = entries_.begin();
  }
  while (cursorIndex_ < i) {
    ++cursor_;
    ++cursorIndex_;
  }
  while (cursorIndex_ > i) {
    --cursor_;
    --cursorIndex_;
  }
  // Keys of a case-insensitive list are stored upper-cased already.
  return cursor_->first;
}

void TzKeyedStringList::Merge(const TzKeyedStringList& other) {
  if (&other == this) return;
  for (const auto& [key, value] : other.entries_) Set(key, value, ";", "=");
}

void TzKeyedStringList::CopyFrom(const TzKeyedStringList& other) {
  if (&other == this) return;
  Invalidate();
  // The old cursor pointed into the replaced entries, which is why Invalidate comes first.
  entries_ = other.entries_;
  caseSensitive_ = other.caseSensitive_;
}
