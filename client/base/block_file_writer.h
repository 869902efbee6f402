// Buffered output to a file through one fixed block, for writers that produce their output piece
// by piece (table files, exported text): each full block goes to the file in one write, and a
// failed write is remembered so the rest of the output is dropped.
#ifndef TZC_BASE_BLOCK_FILE_WRITER_H_
#define TZC_BASE_BLOCK_FILE_WRITER_H_

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

class TzBlockFileWriter {
 public:
  static constexpr size_t kBlockSize = size_t{1} << 18;

  // The writer does not own `file`. Without memory for the block every write fails.
  explicit TzBlockFileWriter(FILE* file)
      : file_(file), block_(new (std::nothrow) char[kBlockSize]), failed_(block_ == nullptr) {}

  void Put(std::string_view bytes) {
    PutTransformed(bytes.data(), bytes.size(),
                   [](char* out, const char* in, size_t n) { std::memcpy(out, in, n); });
  }
  void Put(char c) {
    if (used_ == kBlockSize) Flush();
    if (!failed_) block_[used_++] = c;
  }
  // Copies n bytes through `copy(out, in, count)`, which may transform them on the way.
  template <typename Copy>
  void PutTransformed(const char* data, size_t n, Copy copy) {
    while (n > 0 && !failed_) {
      if (used_ == kBlockSize) Flush();
      const size_t take = std::min(n, kBlockSize - used_);
      copy(block_.get() + used_, data, take);
      used_ += take;
      data += take;
      n -= take;
    }
  }
  // Writes what is left; false when any write fell short.
  [[nodiscard]] bool Finish() {
    Flush();
    return !failed_;
  }

 private:
  void Flush() {
    if (failed_ || used_ == 0) return;
    if (std::fwrite(block_.get(), 1, used_, file_) != used_) failed_ = true;
    used_ = 0;
  }

  FILE* file_;
  std::unique_ptr<char[]> block_;
  bool failed_;
  size_t used_ = 0;
};

#endif  // TZC_BASE_BLOCK_FILE_WRITER_H_
