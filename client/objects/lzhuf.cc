// The LZHUF encoder and decoder. Input comes from a file or a memory buffer through a small
// buffered reader, output goes through a buffered writer to a file or a string; all codec state
// lives in one block allocated per call, so nothing is allocated per symbol.
#include "objects/lzhuf.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/platform.h"
#include "objects/file_util.h"
#include "objects/lzhuf_format.h"

namespace {

using namespace lzhuf;

constexpr int kN = kWindowSize;
constexpr int kF = kMaxMatch;
constexpr int kT = kTreeSize;
constexpr int kR = kRoot;
constexpr int kWindowMask = kN - 1;
constexpr size_t kIoBlockSize = 1 << 16;
constexpr uint64_t kLargestSource = 0xFFFFFFFFull;

// ---------------------------------------------------------------------------------------------
// Byte input and output.

class ByteInput {
 public:
  virtual ~ByteInput() = default;
  // The next byte, or -1 at the end of the input (or after a read error).
  int Get() {
    if (pos_ != end_ || Refill()) return *pos_++;
    return -1;
  }
  bool failed() const { return failed_; }

 protected:
  virtual bool Refill() = 0;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool failed_ = false;
};

class MemoryInput final : public ByteInput {
 public:
  explicit MemoryInput(std::string_view data) {
    pos_ = reinterpret_cast<const uint8_t*>(data.data());
    end_ = pos_ + data.size();
  }

 private:
  bool Refill() override { return false; }
};

// Reads a stream in blocks, at most `limit` bytes in all.
class FileInput final : public ByteInput {
 public:
  FileInput(FILE* file, uint64_t limit)
      : file_(file), limit_(limit), buffer_(new uint8_t[kIoBlockSize]) {}

 private:
  bool Refill() override {
    if (limit_ == 0 || failed_) return false;
    const size_t want = limit_ < kIoBlockSize ? static_cast<size_t>(limit_) : kIoBlockSize;
    const size_t got = std::fread(buffer_.get(), 1, want, file_);
    if (got == 0) {
      if (std::ferror(file_)) failed_ = true;
      return false;
    }
    limit_ -= got;
    pos_ = buffer_.get();
    end_ = pos_ + got;
    return true;
  }

  FILE* file_;
  uint64_t limit_;
  std::unique_ptr<uint8_t[]> buffer_;
};

class ByteOutput {
 public:
  explicit ByteOutput(size_t capacity) : buffer_(new uint8_t[capacity]) {
    pos_ = buffer_.get();
    end_ = pos_ + capacity;
  }
  virtual ~ByteOutput() = default;

  void Put(uint8_t byte) {
    if (pos_ == end_) Drain();
    *pos_++ = byte;
  }
  // Hands everything buffered to the sink; false once any write has failed.
  bool Flush() {
    Drain();
    return !failed_;
  }
  bool failed() const { return failed_; }

 protected:
  virtual bool Write(const uint8_t* data, size_t size) = 0;

 private:
  void Drain() {
    const size_t size = static_cast<size_t>(pos_ - buffer_.get());
    if (size != 0 && !failed_ && !Write(buffer_.get(), size)) failed_ = true;
    pos_ = buffer_.get();
  }

  std::unique_ptr<uint8_t[]> buffer_;
  uint8_t* pos_;
  uint8_t* end_;
  bool failed_ = false;
};

class FileOutput final : public ByteOutput {
 public:
  explicit FileOutput(FILE* file) : ByteOutput(kIoBlockSize), file_(file) {}

 private:
  bool Write(const uint8_t* data, size_t size) override {
    return std::fwrite(data, 1, size, file_) == size;
  }
  FILE* file_;
};

class StringOutput final : public ByteOutput {
 public:
  explicit StringOutput(std::string& out) : ByteOutput(kIoBlockSize), out_(out) {}

 private:
  bool Write(const uint8_t* data, size_t size) override {
    out_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  std::string& out_;
};

// ---------------------------------------------------------------------------------------------
// Bits, most significant first within each byte.

class BitWriter {
 public:
  explicit BitWriter(ByteOutput& out) : out_(out) {}

  // Appends the low `length` bits of `code` (length <= 32).
  void Put(uint32_t code, int length) {
    acc_ = (acc_ << length) | code;
    count_ += length;
    while (count_ >= 8) {
      count_ -= 8;
      out_.Put(static_cast<uint8_t>(acc_ >> count_));
    }
  }
  // Pads the last byte with zero bits.
  void Finish() {
    if (count_ != 0) out_.Put(static_cast<uint8_t>(acc_ << (8 - count_)));
    count_ = 0;
  }

 private:
  ByteOutput& out_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

// Reads bits; past the end of the input it supplies zero bits and counts them, so a decoder can
// tell when it has used bits the stream does not have.
class BitReader {
 public:
  explicit BitReader(ByteInput& in) : in_(in) {}

  // Makes at least 32 bits available.
  void Fill() {
    while (count_ <= 56) {
      int byte = in_.Get();
      if (byte < 0) {
        byte = 0;
        missing_ += 8;
      }
      buf_ |= static_cast<uint64_t>(byte) << (56 - count_);
      count_ += 8;
    }
  }
  int available() const { return count_; }
  uint64_t bits() const { return buf_; }  // the available bits, left-aligned
  void Skip(int n) {
    buf_ <<= n;
    count_ -= n;
  }
  // True when bits beyond the end of the input have been used.
  bool overrun() const { return missing_ > static_cast<uint64_t>(count_); }

 private:
  ByteInput& in_;
  uint64_t buf_ = 0;
  int count_ = 0;
  uint64_t missing_ = 0;  // zero bits supplied past the end so far
};

// Decoding tables of the position prefix code, indexed by the next 8 bits of the stream.
struct PositionDecodeTables {
  std::array<uint8_t, 256> high{};
  std::array<uint8_t, 256> length{};
};

constexpr PositionDecodeTables MakePositionDecodeTables() {
  PositionDecodeTables tables;
  for (int byte = 0; byte < 256; ++byte) {
    for (int i = 0; i < 64; ++i) {
      const int shift = 8 - kPositionCodeLength[i];
      if ((byte >> shift) == (kPositionCode[i] >> shift)) {
        tables.high[byte] = static_cast<uint8_t>(i);
        tables.length[byte] = kPositionCodeLength[i];
        break;
      }
    }
  }
  return tables;
}
constexpr PositionDecodeTables kPositionDecode = MakePositionDecodeTables();

// ---------------------------------------------------------------------------------------------
// The adaptive Huffman tree. Nodes are kept in non-decreasing count order (index 0 smallest,
// the root last); son[] of an inner node is its first child (the second is son + 1), son[] of
// a leaf is symbol + kT; prnt[] maps nodes, and symbol + kT, to the parent or the leaf's node.

struct HuffmanTree {
  uint32_t freq[kT + 1];
  int32_t prnt[kT + kSymbolCount];
  int32_t son[kT];

  void Start() {
    for (int i = 0; i < kSymbolCount; ++i) {
      freq[i] = 1;
      son[i] = i + kT;
      prnt[i + kT] = i;
    }
    for (int i = 0, j = kSymbolCount; j <= kR; i += 2, ++j) {
      freq[j] = freq[i] + freq[i + 1];
      son[j] = i;
      prnt[i] = prnt[i + 1] = j;
    }
    freq[kT] = kFrequencySentinel;
    prnt[kR] = 0;
  }

  // Halves the leaf counts (rounding up) and rebuilds the inner nodes in count order. Whole
  // elements are shifted when an inner node is inserted.
  void Rebuild() {
    int j = 0;
    for (int i = 0; i < kT; ++i) {
      if (son[i] >= kT) {
        freq[j] = (freq[i] + 1) / 2;
        son[j] = son[i];
        ++j;
      }
    }
    for (int i = 0, node = kSymbolCount; node < kT; i += 2, ++node) {
      const uint32_t f = freq[i] + freq[i + 1];
      int k = node - 1;
      while (f < freq[k]) --k;
      ++k;
      const size_t moved = static_cast<size_t>(node - k);
      std::memmove(&freq[k + 1], &freq[k], moved * sizeof freq[0]);
      freq[k] = f;
      std::memmove(&son[k + 1], &son[k], moved * sizeof son[0]);
      son[k] = i;
    }
    for (int i = 0; i < kT; ++i) {
      const int k = son[i];
      if (k >= kT) {
        prnt[k] = i;
      } else {
        prnt[k] = prnt[k + 1] = i;
      }
    }
  }

  // The last node at or after `lo` whose count is below k, given freq[lo] < k. Counts never
  // decrease along the nodes and the sentinel is above every count, so the answer is the end of
  // the run that starts at lo: found by doubling steps and then halving, because runs of equal
  // counts can be hundreds of nodes long.
  int LastBelow(int lo, uint32_t k) const {
    int step = 1;
    int hi = lo + 1;
    while (freq[hi] < k) {
      lo = hi;
      step <<= 1;
      hi = lo + step;
      if (hi >= kT) {
        hi = kT;
        if (freq[hi - 1] < k) return hi - 1;
        break;
      }
    }
    while (hi - lo > 1) {
      const int mid = lo + (hi - lo) / 2;
      if (freq[mid] < k) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // Counts one more occurrence of `symbol` and restores the count order on the way up.
  void Update(int symbol) {
    if (freq[kR] == kMaxFrequency) Rebuild();
    int c = prnt[symbol + kT];
    do {
      const uint32_t k = ++freq[c];
      int l = c + 1;
      if (k > freq[l]) {
        l = LastBelow(l, k);
        freq[c] = freq[l];
        freq[l] = k;

        const int i = son[c];
        prnt[i] = l;
        if (i < kT) prnt[i + 1] = l;

        const int j = son[l];
        son[l] = i;

        prnt[j] = c;
        if (j < kT) prnt[j + 1] = c;
        son[c] = j;

        c = l;
      }
    } while ((c = prnt[c]) != 0);
  }

  void EncodeSymbol(int symbol, BitWriter& out) {
    // The path from the leaf up to the root, read backwards: an odd node is a second child.
    uint64_t code = 0;
    int length = 0;
    int k = prnt[symbol + kT];
    do {
      code |= static_cast<uint64_t>(k & 1) << length;
      ++length;
    } while ((k = prnt[k]) != kR);
    // A tree whose root count stays below 0x8000 is never 32 levels deep; longer paths would
    // still be written whole.
    if (length > 32) {
      out.Put(static_cast<uint32_t>(code >> 32), length - 32);
      length = 32;
    }
    out.Put(static_cast<uint32_t>(code), length);
    Update(symbol);
  }

  int DecodeSymbol(BitReader& in) {
    int c = son[kR];
    while (c < kT) {
      if (in.available() == 0) in.Fill();
      c = son[c + static_cast<int>(in.bits() >> 63)];
      in.Skip(1);
    }
    c -= kT;
    Update(c);
    return c;
  }
};

void EncodePosition(int position, BitWriter& out) {
  const int high = position >> kPositionLowBits;
  const int length = kPositionCodeLength[high];
  out.Put(static_cast<uint32_t>(kPositionCode[high] >> (8 - length)), length);
  out.Put(static_cast<uint32_t>(position & 0x3F), kPositionLowBits);
}

int DecodePosition(BitReader& in) {
  if (in.available() < 14) in.Fill();
  const uint64_t bits = in.bits();
  const int byte = static_cast<int>(bits >> 56);
  const int total = kPositionDecode.length[byte] + kPositionLowBits;
  const int low = static_cast<int>(bits >> (64 - total)) & 0x3F;
  in.Skip(total);
  return (kPositionDecode.high[byte] << kPositionLowBits) | low;
}

static_assert(kF == 10, "the string comparison below covers bytes 1 to 9");

// Eight bytes as a big-endian number, whatever the machine's byte order.
inline uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// ---------------------------------------------------------------------------------------------
// The match finder: one binary search tree per first byte over the strings that start at each
// window position. text[] mirrors its first kF - 1 bytes past the end so a string never wraps.

struct MatchTree {
  uint8_t text[kN + kF - 1];
  // Both children of node x side by side: kid[2x] (left, smaller) and kid[2x + 1] (right,
  // greater or equal), so the walk picks a child without a branch. kN + 1 + b is the root of
  // the strings starting with byte b (only its right child is used). 16 bits keep the whole
  // finder in the first-level cache.
  int16_t kid[2 * (kN + 257)];
  int16_t dad[kN + 1];
  int match_position;
  int match_length;

  int16_t& L(int x) { return kid[2 * x]; }
  int16_t& R(int x) { return kid[2 * x + 1]; }

  void Init() {
    for (int i = kN + 1; i <= kN + 256; ++i) R(i) = kNil;
    for (int i = 0; i < kN; ++i) dad[i] = kNil;
  }

  // Inserts the string at r and leaves the longest earlier match (the nearest one among equal
  // lengths) in match_position / match_length; a full-length match takes the old node's place.
  void Insert(int r) {
    const uint8_t* key = &text[r];
    int p = kN + 1 + key[0];
    R(r) = L(r) = kNil;
    // Bytes 1 to 8 of a string as a big-endian number compare like the bytes themselves, so
    // the direction at each node is two compares and no branch: the walk is a chain of loads
    // rather than a series of unpredictable jumps. Byte 9 settles ties.
    const uint64_t key_high = Load8(key + 1);
    const int key_last = key[kF - 1];
    int length = 0;
    int position = 0;
    int right = 1;  // from a root always to the right
    for (;;) {
      int16_t& child = kid[2 * p + right];
      if (child == kNil) {
        child = static_cast<int16_t>(r);
        dad[r] = static_cast<int16_t>(p);
        match_length = length;
        match_position = position;
        return;
      }
      p = child;
      const uint8_t* other = &text[p];
      const uint64_t other_high = Load8(other + 1);
      const int other_last = other[kF - 1];
      right = static_cast<int>(key_high > other_high) |
              static_cast<int>((key_high == other_high) & (key_last >= other_last));
      // Common prefix length counting byte 0: 1 + equal bytes among 1 to 9.
      const uint64_t diff = key_high ^ other_high;
      const int i =
          diff != 0 ? 1 + __builtin_clzll(diff) / 8 : (key_last != other_last ? kF - 1 : kF);
      // The longest match wins; among equal lengths the nearest (smallest position).
      const int candidate = i > kThreshold ? i : 0;
      const int here = ((r - p) & kWindowMask) - 1;
      const bool longer = candidate > length;
      const bool nearer = candidate == length && candidate != 0 && here < position;
      position = (longer || nearer) ? here : position;
      length = longer ? candidate : length;
      if (candidate >= kF) break;
    }
    match_length = length;
    match_position = position;
    dad[r] = dad[p];
    L(r) = L(p);
    R(r) = R(p);
    dad[L(p)] = r;
    dad[R(p)] = r;
    if (R(dad[p]) == p) {
      R(dad[p]) = r;
    } else {
      L(dad[p]) = r;
    }
    dad[p] = kNil;
  }

  void Delete(int p) {
    if (dad[p] == kNil) return;
    int q;
    if (R(p) == kNil) {
      q = L(p);
    } else if (L(p) == kNil) {
      q = R(p);
    } else {
      q = L(p);
      if (R(q) != kNil) {
        do {
          q = R(q);
        } while (R(q) != kNil);
        R(dad[q]) = L(q);
        dad[L(q)] = dad[q];
        L(q) = L(p);
        dad[L(p)] = q;
      }
      R(q) = R(p);
      dad[R(p)] = q;
    }
    dad[q] = dad[p];
    if (R(dad[p]) == p) {
      R(dad[p]) = q;
    } else {
      L(dad[p]) = q;
    }
    dad[p] = kNil;
  }
};

struct EncoderState {
  HuffmanTree huffman;
  MatchTree tree;
};

struct DecoderState {
  HuffmanTree huffman;
  uint8_t window[kN];
};

void PutHeader(uint32_t length, ByteOutput& out) {
  for (int i = 0; i < kHeaderSize; ++i) out.Put(static_cast<uint8_t>(length >> (8 * i)));
}

// Compresses `length` bytes of `in`. The output still has to be flushed.
int Encode(ByteInput& in, uint64_t length, ByteOutput& out) {
  if (length > kLargestSource) return kLzhufCannotOpen;
  PutHeader(static_cast<uint32_t>(length), out);
  if (length == 0) return kLzhufEmpty;

  // Value-initialised: window bytes that no input reaches read as zero.
  auto state = std::make_unique<EncoderState>();
  HuffmanTree& huffman = state->huffman;
  MatchTree& tree = state->tree;
  uint8_t* text = tree.text;
  BitWriter bits(out);

  huffman.Start();
  tree.Init();
  int s = 0;
  int r = kFirstPosition;
  std::memset(text, kWindowFillByte, static_cast<size_t>(r));
  int len = 0;
  for (int c; len < kF && (c = in.Get()) >= 0; ++len) text[r + len] = static_cast<uint8_t>(c);
  uint64_t read = static_cast<uint64_t>(len);
  for (int i = 1; i <= kF; ++i) tree.Insert(r - i);
  tree.Insert(r);
  do {
    if (tree.match_length > len) tree.match_length = len;
    if (tree.match_length <= kThreshold) {
      tree.match_length = 1;
      huffman.EncodeSymbol(text[r], bits);
    } else {
      huffman.EncodeSymbol(MatchSymbol(tree.match_length), bits);
      EncodePosition(tree.match_position, bits);
    }
    const int last_match_length = tree.match_length;
    int i = 0;
    for (int c; i < last_match_length && (c = in.Get()) >= 0; ++i) {
      tree.Delete(s);
      text[s] = static_cast<uint8_t>(c);
      if (s < kF - 1) text[s + kN] = static_cast<uint8_t>(c);
      s = (s + 1) & kWindowMask;
      r = (r + 1) & kWindowMask;
      tree.Insert(r);
    }
    read += static_cast<uint64_t>(i);
    while (i++ < last_match_length) {
      tree.Delete(s);
      s = (s + 1) & kWindowMask;
      r = (r + 1) & kWindowMask;
      if (--len) tree.Insert(r);
    }
    if (out.failed()) return kLzhufWriteFailed;
  } while (len > 0);
  bits.Finish();
  // The header already promised `length` bytes: a source that shrank or failed to read would
  // leave a stream that decodes to something else.
  if (in.failed() || read != length) return kLzhufCannotOpen;
  return kLzhufOk;
}

// Decompresses a whole stream. The output still has to be flushed.
int Decode(ByteInput& in, ByteOutput& out) {
  uint32_t length = 0;
  for (int i = 0; i < kHeaderSize; ++i) {
    const int byte = in.Get();
    if (byte < 0) return kLzhufTruncated;
    length |= static_cast<uint32_t>(byte) << (8 * i);
  }
  if (length == 0) return kLzhufEmpty;

  auto state = std::make_unique<DecoderState>();
  HuffmanTree& huffman = state->huffman;
  uint8_t* window = state->window;
  BitReader bits(in);

  huffman.Start();
  std::memset(window, kWindowFillByte, kFirstPosition);
  int r = kFirstPosition;
  uint32_t count = 0;
  while (count < length) {
    if (bits.available() < 32) bits.Fill();
    const int c = huffman.DecodeSymbol(bits);
    if (c < 256) {
      if (bits.overrun()) return kLzhufTruncated;
      out.Put(static_cast<uint8_t>(c));
      window[r] = static_cast<uint8_t>(c);
      r = (r + 1) & kWindowMask;
      ++count;
    } else {
      const int from = (r - DecodePosition(bits) - 1) & kWindowMask;
      if (bits.overrun()) return kLzhufTruncated;
      // A damaged stream may announce a match past the end: the output stops at the length.
      uint32_t run = static_cast<uint32_t>(MatchLength(c));
      if (run > length - count) run = length - count;
      for (uint32_t k = 0; k < run; ++k) {
        const uint8_t byte = window[(from + static_cast<int>(k)) & kWindowMask];
        out.Put(byte);
        window[r] = byte;
        r = (r + 1) & kWindowMask;
      }
      count += run;
    }
    if (out.failed()) return kLzhufWriteFailed;
  }
  return kLzhufOk;
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Flushes and closes the destination; false when anything failed to reach the file.
bool FinishDestination(ByteOutput& out, FilePtr& file) {
  bool ok = out.Flush();
  FILE* f = file.release();
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

// Opens the source and then the destination, refusing to truncate the source itself.
int OpenPair(const std::string& source, const std::string& destination, FilePtr& in, FilePtr& out) {
  in.reset(OpenFileShared(source, "rb"));
  if (!in) return kLzhufCannotOpen;
  if (platform::IsSameFile(source, destination)) return kLzhufCannotOpen;
  out.reset(OpenFileShared(destination, "wb"));
  if (!out) return kLzhufCannotOpen;
  return kLzhufOk;
}

}  // namespace

int LzhufCompressFile(const std::string& source, const std::string& destination) {
  FilePtr in;
  FilePtr out;
  if (int rc = OpenPair(source, destination, in, out); rc != kLzhufOk) return rc;
  int64_t length = -1;
  if (platform::SeekFile(in.get(), 0, SEEK_END)) length = platform::TellFile(in.get());
  if (length < 0 || !platform::SeekFile(in.get(), 0, SEEK_SET)) return kLzhufCannotOpen;

  FileInput input(in.get(), static_cast<uint64_t>(length));
  FileOutput output(out.get());
  const int rc = Encode(input, static_cast<uint64_t>(length), output);
  const bool written = FinishDestination(output, out);
  if (rc == kLzhufCannotOpen) return rc;
  return written ? rc : kLzhufWriteFailed;
}

int LzhufDecompressFile(const std::string& source, const std::string& destination) {
  FilePtr in;
  FilePtr out;
  if (int rc = OpenPair(source, destination, in, out); rc != kLzhufOk) return rc;
  FileInput input(in.get(), UINT64_MAX);
  FileOutput output(out.get());
  const int rc = Decode(input, output);
  const bool written = FinishDestination(output, out);
  return written ? rc : kLzhufWriteFailed;
}

int LzhufCompress(std::string_view input, std::string& output) {
  output.clear();
  MemoryInput in(input);
  StringOutput out(output);
  const int rc = Encode(in, input.size(), out);
  (void)out.Flush();
  return rc;
}

int LzhufDecompress(std::string_view input, std::string& output) {
  output.clear();
  MemoryInput in(input);
  StringOutput out(output);
  const int rc = Decode(in, out);
  (void)out.Flush();
  return rc;
}
