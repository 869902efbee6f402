// The index of a table's primary values: a map from the 16-byte MD5 digest of a primary key
// text to a row index. Open addressing with linear probing; the digest is already uniformly
// spread, so its first eight bytes serve as the hash. The home slot scales the hash's high bits
// to the capacity, so slots follow hash order: growing moves the entries almost in order (a
// growing index stays cache-friendly) and the capacity need not be a power of two, which keeps
// the table at most 0.7 full without doubling its memory. No lock: the table owner's lock
// applies.
#ifndef TZC_TABLE_PRIMARY_INDEX_H_
#define TZC_TABLE_PRIMARY_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/md5.h"
#include "table/table_arena.h"

struct IntdbPrimaryDigest {
  uint8_t bytes[16];
  bool operator==(const IntdbPrimaryDigest& other) const {
    return std::memcmp(bytes, other.bytes, sizeof(bytes)) == 0;
  }
};

class IntdbPrimaryIndex {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void Clear();
  // Reserves room for count entries without rehashing.
  void Reserve(size_t count);

  // The stored row, or -1 when the digest is not in the index.
  int32_t Find(const IntdbPrimaryDigest& key) const;
  bool Contains(const IntdbPrimaryDigest& key) const { return FindSlot(key) != kNoSlot; }
  // Maps key to row, replacing an earlier mapping.
  void Set(const IntdbPrimaryDigest& key, int32_t row);
  // Adds key unless present; false when it was present (nothing changes then).
  bool Insert(const IntdbPrimaryDigest& key, int32_t row);
  // Asks the processor to fetch the slot where key's search starts (a caller that enters many
  // keys asks ahead, so that their slots are in the cache when it gets to them).
  void Prefetch(const IntdbPrimaryDigest& key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(key)], 1);
  }
  void Remove(const IntdbPrimaryDigest& key);
  // Every stored row r with 0 <= r < newPosition.size() becomes newPosition[r] (after the rows
  // were permuted); the keys stay where they are.
  void Renumber(const std::vector<int32_t>& newPosition);

 private:
  struct Slot {
    IntdbPrimaryDigest key;
    int32_t row;  // kEmptyRow when the slot is free
  };
  static constexpr int32_t kEmptyRow = INT32_MIN;
  static constexpr size_t kNoSlot = SIZE_MAX;

  static uint64_t Hash(const IntdbPrimaryDigest& key) {
    uint64_t h;
    std::memcpy(&h, key.bytes, sizeof(h));
    return h;
  }
  size_t Home(const IntdbPrimaryDigest& key) const {
    return static_cast<size_t>(((Hash(key) >> 32) * slots_.size()) >> 32);
  }
  size_t Next(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
  static size_t CapacityFor(size_t count);
  size_t FindSlot(const IntdbPrimaryDigest& key) const;
  void Grow(size_t capacity);

  std::vector<Slot, IntdbLargeAllocator<Slot>> slots_;  // fewer than 2^32 slots
  size_t size_ = 0;
};

// Primary key texts waiting to be digested together (short ones side by side), each with the
// row it belongs to: a rebuild or a load fills a batch and digests it when it is full.
class IntdbPrimaryKeyBatch {
 public:
  static constexpr size_t kCapacity = kMd5Lanes;

  // Where the next key's text goes (Intdbtable::KeyText fills it) before Add.
  std::string& NextText() { return texts_[count_]; }
  // Queues the next key for row; true when the batch is full and must be digested.
  bool Add(int32_t row) {
    rows_[count_] = row;
    return ++count_ == kCapacity;
  }
  bool empty() const { return count_ == 0; }
  void Clear() { count_ = 0; }

  // Empties the batch, handing each key's digest to use(digest, row) in the order added until
  // use returns false. False when use stopped it.
  template <class Use>
  bool Digest(Use use) {
    const size_t count = count_;
    count_ = 0;
    std::string_view views[kCapacity];
    uint8_t digests[kCapacity][16];
    for (size_t i = 0; i < count; ++i) views[i] = texts_[i];
    Md5DigestMany(views, count, digests);
    for (size_t i = 0; i < count; ++i) {
      IntdbPrimaryDigest key;
      std::memcpy(key.bytes, digests[i], sizeof(key.bytes));
      if (!use(key, rows_[i])) return false;
    }
    return true;
  }

 private:
  std::string texts_[kCapacity];
  int32_t rows_[kCapacity] = {};
  size_t count_ = 0;
};

#endif  // TZC_TABLE_PRIMARY_INDEX_H_
