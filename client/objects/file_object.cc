// File and binary objects: letting go of files, and the memory of binary objects.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/file_util.h"
#include "objects/local_object.h"

// Moving to another path lets go of the old file, which is removed unless persist is set. The new
// path is stored either way.
void TzObjFile::SetPath(std::string path) {
  // Naming the same file again must not delete it.
  if (path != path_) LetGo(false);
  path_ = std::move(path);
}

void TzObjFile::LetGo(bool force) {
  // path_ is not cleared, so path() still names the file after it has been removed.
  if (!path_.empty() && (force || !persist)) RemoveFile(path_);
}

// Blocks from malloc and realloc must be returned through free, which this deleter does.
void TzObjBinary::Free::operator()(char* p) const { std::free(p); }

void TzObjBinary::Clear() {
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

bool TzObjBinary::Assign(std::string_view bytes) {
  if (static_cast<int64_t>(bytes.size()) > kMaxSize) return false;
  if (bytes.empty()) {
    Clear();
    return true;
  }
  // The copy is made before data_ is replaced, so a size or allocation failure leaves the old
  // content.
  std::unique_ptr<char, Free> copy(static_cast<char*>(std::malloc(bytes.size())));
  if (copy == nullptr) return false;
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  data_ = std::move(copy);
  size_ = static_cast<int64_t>(bytes.size());
  capacity_ = size_;
  return true;
}

bool TzObjBinary::Append(std::string_view bytes) {
  const auto n = static_cast<int64_t>(bytes.size());
  if (n == 0) return true;
  // This is written as a subtraction so that size_ + n cannot overflow.
  if (n > kMaxSize - size_) return false;
  if (size_ + n > capacity_) {
    // Bytes from this very buffer move with it.
    const char* base = data_.get();
    const bool inside = base != nullptr && bytes.data() >= base && bytes.data() < base + size_;
    const int64_t from = inside ? bytes.data() - base : 0;
    // Capacity doubles, capped at kMaxSize. With size 10 and capacity 10, appending 3 bytes gives
    // capacity max(13, 20) = 20.
    const int64_t capacity = std::min(kMaxSize, std::max(size_ + n, capacity_ * 2));
    char* grown = static_cast<char*>(std::realloc(data_.get(), static_cast<size_t>(capacity)));
    if (grown == nullptr) return false;
    (void)data_.release();
    data_.reset(grown);
    capacity_ = capacity;
    if (inside) bytes = std::string_view(grown + from, bytes.size());
  }
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += n;
  return true;
}

// The new bytes are uninitialised. A negative size leaves the object cleared and returns false,
// while 0 leaves it empty and returns true.
bool TzObjBinary::Reset(int64_t size) {
  Clear();
  if (size <= 0) return size == 0;
  if (size > kMaxSize) return false;
  data_.reset(static_cast<char*>(std::malloc(static_cast<size_t>(size))));
  if (data_ == nullptr) return false;
  size_ = size;
  capacity_ = size;
  return true;
}

bool TzObjBinary::LoadFile(const std::string& path) {
  std::unique_ptr<char, Free> fresh;
  size_t size = 0;
  // The old content stays until the read succeeds. Lengths over kMaxSize are refused by returning
  // null.
  const auto place = [&fresh](size_t length) -> char* {
    if (length > static_cast<size_t>(kMaxSize)) return nullptr;
    fresh.reset(static_cast<char*>(std::malloc(length)));
    return fresh.get();
  };
  if (!ReadWholeFile(path, place, &size)) return false;
  if (size == 0) {
    Clear();
    return true;
  }
  data_ = std::move(fresh);
  size_ = static_cast<int64_t>(size);
  capacity_ = size_;
  return true;
}
