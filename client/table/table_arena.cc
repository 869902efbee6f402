// Bump allocation in large blocks from malloc (so the heap figures count them like any other
// table memory).
#include "table/table_arena.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/platform.h"

namespace {

// Blocks grow with the table but never start below this.
constexpr size_t kMinBlock = size_t{1} << 16;
constexpr size_t kMaxGrowthBlock = size_t{1} << 24;

}  // namespace

void IntdbArena::FreeBlock::operator()(char* p) const { platform::FreeLargeBlock(p); }

void IntdbArena::Reserve(size_t bytes) {
  if (static_cast<size_t>(end_ - next_) >= bytes) return;
  reserve_ = bytes;
}

void IntdbArena::NewBlock(size_t minimum) {
  size_t size = kMinBlock;
  if (!blocks_.empty()) {
    // Each new block is as large as everything so far, up to a limit.
    size = blocks_.size() >= 8 ? kMaxGrowthBlock : kMinBlock << blocks_.size();
  }
  if (reserve_ > size) size = reserve_;
  if (minimum > size) size = minimum;
  reserve_ = 0;
  blocks_.reserve(blocks_.size() + 1);  // the block is owned before anything else can throw
  char* block = static_cast<char*>(platform::AllocateLargeBlock(size));
  if (block == nullptr) throw std::bad_alloc();
  blocks_.emplace_back(block);
  next_ = block;
  end_ = block + size;
}

void* IntdbArena::Allocate(size_t size, size_t align) {
  if (align <= 1) {
    // Texts are taken from the block's end, so they never leave alignment gaps between rows.
    if (static_cast<size_t>(end_ - next_) < size) NewBlock(size);
    end_ -= size;
    return end_;
  }
  const uintptr_t mask = static_cast<uintptr_t>(align) - 1;
  auto gap = [this, mask] {
    return static_cast<size_t>((~reinterpret_cast<uintptr_t>(next_) + 1) & mask);
  };
  if (static_cast<size_t>(end_ - next_) < size + gap()) NewBlock(size);
  char* at = next_ + gap();
  next_ = at + size;
  return at;
}

void IntdbArena::Clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  next_ = nullptr;
  end_ = nullptr;
  reserve_ = 0;
}
