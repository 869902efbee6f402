// The primary-value index: linear probing, deletion by shifting the following entries back so
// that no tombstones accumulate.
#include "table/primary_index.h"

namespace {

constexpr size_t kMinCapacity = 16;

}  // namespace

// Room for count entries at most 0.7 full, growing by half each time.
size_t IntdbPrimaryIndex::CapacityFor(size_t count) {
  size_t capacity = kMinCapacity;
  while (capacity * 7 / 10 < count) capacity += capacity / 2;
  return capacity;
}

void IntdbPrimaryIndex::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  size_ = 0;
}

void IntdbPrimaryIndex::Reserve(size_t count) {
  // Exactly the room for count entries: a caller that knows the final count pays no slack.
  size_t capacity = count + (count * 3 + 6) / 7 + 1;
  if (capacity < kMinCapacity) capacity = kMinCapacity;
  if (capacity > slots_.size()) Grow(capacity);
}

size_t IntdbPrimaryIndex::FindSlot(const IntdbPrimaryDigest& key) const {
  if (slots_.empty()) return kNoSlot;
  for (size_t i = Home(key);; i = Next(i)) {
    const Slot& slot = slots_[i];
    if (slot.row == kEmptyRow) return kNoSlot;
    if (slot.key == key) return i;
  }
}

int32_t IntdbPrimaryIndex::Find(const IntdbPrimaryDigest& key) const {
  const size_t at = FindSlot(key);
  return at == kNoSlot ? -1 : slots_[at].row;
}

void IntdbPrimaryIndex::Grow(size_t capacity) {
  std::vector<Slot, IntdbLargeAllocator<Slot>> old;
  old.swap(slots_);
  slots_.assign(capacity, Slot{{}, kEmptyRow});
  for (const Slot& slot : old) {
    if (slot.row == kEmptyRow) continue;
    size_t i = Home(slot.key);
    while (slots_[i].row != kEmptyRow) i = Next(i);
    slots_[i] = slot;
  }
}

bool IntdbPrimaryIndex::Insert(const IntdbPrimaryDigest& key, int32_t row) {
  if (row == kEmptyRow) row = -1;  // never a valid row; keeps the free marker unambiguous
  if ((size_ + 1) * 10 > slots_.size() * 7) Grow(CapacityFor(size_ + 1));
  size_t i = Home(key);
  for (; slots_[i].row != kEmptyRow; i = Next(i)) {
    if (slots_[i].key == key) return false;
  }
  slots_[i] = Slot{key, row};
  ++size_;
  return true;
}

void IntdbPrimaryIndex::Set(const IntdbPrimaryDigest& key, int32_t row) {
  const size_t at = FindSlot(key);
  if (at != kNoSlot) {
    slots_[at].row = row == kEmptyRow ? -1 : row;
    return;
  }
  Insert(key, row);
}

void IntdbPrimaryIndex::Remove(const IntdbPrimaryDigest& key) {
  size_t hole = FindSlot(key);
  if (hole == kNoSlot) return;
  // Move back every following entry whose home slot does not lie between the hole and it.
  for (size_t i = Next(hole); slots_[i].row != kEmptyRow; i = Next(i)) {
    const size_t home = Home(slots_[i].key);
    const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (stays) continue;
    slots_[hole] = slots_[i];
    hole = i;
  }
  slots_[hole].row = kEmptyRow;
  --size_;
}

void IntdbPrimaryIndex::Renumber(const std::vector<int32_t>& newPosition) {
  for (Slot& slot : slots_) {
    if (slot.row >= 0 && static_cast<size_t>(slot.row) < newPosition.size()) {
      slot.row = newPosition[static_cast<size_t>(slot.row)];
    }
  }
}
