// Buffered output through one fixed block, for writers that produce their output piece by piece
// (table files, exported text, the LZHUF codec): each full block goes to its sink in one write,
// and a failed write is remembered so the rest of the output is dropped.
#ifndef TZC_BASE_BLOCK_FILE_WRITER_H_
#define TZC_BASE_BLOCK_FILE_WRITER_H_

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

class TzBlockWriter {
 public:
  static constexpr size_t kBlockSize = size_t{1} << 18;

  // Without memory for the block every write fails.
  explicit TzBlockWriter(size_t blockSize = kBlockSize)
      : block_(new (std::nothrow) char[blockSize]),
        pos_(block_.get()),
        end_(block_ ? block_.get() + blockSize : nullptr),
        failed_(block_ == nullptr) {}
  virtual ~TzBlockWriter() = default;
  TzBlockWriter(const TzBlockWriter&) = delete;
  TzBlockWriter& operator=(const TzBlockWriter&) = delete;

  void Put(char c) {
    if (pos_ == end_) Drain();
    if (pos_ != end_) *pos_++ = c;
  }
  void Put(std::string_view bytes) {
    PutTransformed(bytes.data(), bytes.size(),
                   [](char* out, const char* in, size_t n) { std::memcpy(out, in, n); });
  }
  // Copies n bytes through `copy(out, in, count)`, which may transform them on the way.
  template <typename Copy>
  void PutTransformed(const char* data, size_t n, Copy copy) {
    while (n > 0 && !failed_) {
      if (pos_ == end_) Drain();
      const size_t take = std::min(n, static_cast<size_t>(end_ - pos_));
      copy(pos_, data, take);
      pos_ += take;
      data += take;
      n -= take;
    }
  }
  // Hands everything buffered to the sink; false once any write has fallen short.
  [[nodiscard]] bool Finish() {
    Drain();
    return !failed_;
  }
  bool failed() const { return failed_; }

 protected:
  // Takes one block; false when it did not all arrive.
  virtual bool Write(const char* data, size_t size) = 0;

 private:
  void Drain() {
    const auto size = static_cast<size_t>(pos_ - block_.get());
    if (size != 0 && !failed_ && !Write(block_.get(), size)) failed_ = true;
    pos_ = block_.get();
  }

  std::unique_ptr<char[]> block_;
  char* pos_;
  char* end_;
  bool failed_;
};

// Into a stream that the writer does not own.
class TzBlockFileWriter final : public TzBlockWriter {
 public:
  explicit TzBlockFileWriter(FILE* file, size_t blockSize = kBlockSize)
      : TzBlockWriter(blockSize), file_(file) {}

 private:
  bool Write(const char* data, size_t size) override {
    return std::fwrite(data, 1, size, file_) == size;
  }
  FILE* file_;
};

// Appended to a string.
class TzBlockStringWriter final : public TzBlockWriter {
 public:
  TzBlockStringWriter(std::string& out, size_t blockSize) : TzBlockWriter(blockSize), out_(out) {}

 private:
  bool Write(const char* data, size_t size) override {
    out_.append(data, size);
    return true;
  }
  std::string& out_;
};

#endif  // TZC_BASE_BLOCK_FILE_WRITER_H_
