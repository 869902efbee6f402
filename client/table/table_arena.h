// A table's bulk storage: the rows and long texts of a loaded table image live in a few large
// blocks instead of one heap block each. Memory handed out is never given back one piece at a
// time; the owning table releases all of it at once when it holds no row any more. A piece whose
// row or cell has gone stays unused until then, so a loaded table that is later changed holds at
// most the loaded size on top of what it uses. No lock: the owning table's lock applies.
#ifndef TZC_TABLE_TABLE_ARENA_H_
#define TZC_TABLE_TABLE_ARENA_H_

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "base/platform.h"

class IntdbArena {
 public:
  IntdbArena() = default;
  IntdbArena(const IntdbArena&) = delete;
  IntdbArena& operator=(const IntdbArena&) = delete;

  // size bytes aligned to align (a power of two, at most 16; blocks start at malloc's alignment);
  // throws std::bad_alloc. Aligned pieces fill a block from its start, pieces of alignment 1
  // from its end.
  void* Allocate(size_t size, size_t align);
  // The next block holds at least bytes (a reader that has counted what it will store asks for
  // all of it at once).
  void Reserve(size_t bytes);
  // Frees every block; nothing handed out may be used afterwards.
  void Clear();
  bool empty() const { return blocks_.empty(); }

 private:
  struct FreeBlock {
    void operator()(char* p) const;
  };
  void NewBlock(size_t minimum);

  std::vector<std::unique_ptr<char, FreeBlock>> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t reserve_ = 0;
};

// An allocator for the large arrays of a table (the primary index's slots): large blocks, see
// platform::AllocateLargeBlock.
template <class T>
struct IntdbLargeAllocator {
  using value_type = T;
  IntdbLargeAllocator() = default;
  template <class U>
  IntdbLargeAllocator(const IntdbLargeAllocator<U>&) {}  // NOLINT(runtime/explicit)
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = platform::AllocateLargeBlock(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { platform::FreeLargeBlock(p); }
  template <class U>
  bool operator==(const IntdbLargeAllocator<U>&) const {
    return true;
  }
};

#endif  // TZC_TABLE_TABLE_ARENA_H_
