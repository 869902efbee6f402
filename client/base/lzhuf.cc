// The LZHUF encoder and decoder. Input comes from a file or a memory buffer through a small
// buffered reader, output goes through a buffered writer to a file or a string; all codec state
// lives in one block allocated per call, so nothing is allocated per symbol.
#include "base/lzhuf.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/block_file_writer.h"
#include "base/file_util.h"
#include "base/lzhuf_format.h"
#include "base/platform.h"

namespace {

using namespace lzhuf;

constexpr int kN = kWindowSize;
constexpr int kF = kMaxMatch;
constexpr int kT = kTreeSize;
constexpr int kR = kRoot;
constexpr int kWindowMask = kN - 1;
constexpr size_t kIoBlockSize = 1 << 16;
constexpr uint64_t kLargestSource = 0xFFFFFFFFull;

// Eight bytes as a big-endian number, whatever the machine's byte order.
inline uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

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
  // The next eight bytes without taking them, or nullptr when fewer are buffered.
  const uint8_t* Peek8() const { return end_ - pos_ >= 8 ? pos_ : nullptr; }
  // Takes n bytes (n <= 8) after Peek8 has shown them.
  void Take(int n) { pos_ += n; }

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

// ---------------------------------------------------------------------------------------------
// Bits, most significant first within each byte.

class BitWriter {
 public:
  explicit BitWriter(TzBlockWriter& out) : out_(out) {}

  // Appends the low `length` bits of `code` (length <= 32).
  void Put(uint32_t code, int length) {
    acc_ = (acc_ << length) | code;
    count_ += length;
    while (count_ >= 8) {
      count_ -= 8;
      out_.Put(static_cast<char>(acc_ >> count_));
    }
  }
  // Pads the last byte with zero bits.
  void Finish() {
    if (count_ != 0) out_.Put(static_cast<char>(acc_ << (8 - count_)));
    count_ = 0;
  }

 private:
  TzBlockWriter& out_;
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
    if (count_ > 56) return;
    if (const uint8_t* next = in_.Peek8()) {
      // All the whole bytes that fit at once. The top bits of the byte that does not fit land
      // below them too; they are the same bits that byte brings when it is taken, and the bits
      // below the available ones are otherwise zero, so they do no harm.
      const int whole = (64 - count_) / 8;
      buf_ |= Load8(next) >> count_;
      in_.Take(whole);
      count_ += 8 * whole;
      return;
    }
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
  // Unsigned indices: the walks below are chains of loads, and an unsigned index needs no
  // widening step between one load and the next.
  uint32_t freq[kT + 1];
  uint32_t prnt[kT + kSymbolCount];
  uint32_t son[kT];

  void Start() {
    for (uint32_t i = 0; i < kSymbolCount; ++i) {
      freq[i] = 1;
      son[i] = i + kT;
      prnt[i + kT] = i;
    }
    for (uint32_t i = 0, j = kSymbolCount; j <= kR; i += 2, ++j) {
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
      if (son[i] >= static_cast<uint32_t>(kT)) {
        freq[j] = (freq[i] + 1) / 2;
        son[j] = son[i];
        ++j;
      }
    }
    for (uint32_t i = 0, node = kSymbolCount; node < kT; i += 2, ++node) {
      const uint32_t f = freq[i] + freq[i + 1];
      uint32_t k = node - 1;
      while (f < freq[k]) --k;
      ++k;
      const size_t moved = node - k;
      std::memmove(&freq[k + 1], &freq[k], moved * sizeof freq[0]);
      freq[k] = f;
      std::memmove(&son[k + 1], &son[k], moved * sizeof son[0]);
      son[k] = i;
    }
    for (uint32_t i = 0; i < kT; ++i) {
      const uint32_t k = son[i];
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
  uint32_t LastBelow(uint32_t lo, uint32_t k) const {
    uint32_t step = 1;
    uint32_t hi = lo + 1;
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
      const uint32_t mid = lo + (hi - lo) / 2;
      if (freq[mid] < k) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // Moves node c, whose count has just become k and now exceeds the next node's, behind the
  // last node with a smaller count; returns its new place.
  uint32_t Reorder(uint32_t c, uint32_t k) {
    const uint32_t l = LastBelow(c + 1, k);
    freq[c] = freq[l];
    freq[l] = k;

    const uint32_t i = son[c];
    prnt[i] = l;
    if (i < kT) prnt[i + 1] = l;

    const uint32_t j = son[l];
    son[l] = i;

    prnt[j] = c;
    if (j < kT) prnt[j + 1] = c;
    son[c] = j;
    return l;
  }

  // Counts one more occurrence along the path from node c up to the root, restoring the count
  // order on the way.
  void Climb(uint32_t c) {
    do {
      const uint32_t k = ++freq[c];
      if (k > freq[c + 1]) c = Reorder(c, k);
    } while ((c = prnt[c]) != 0);
  }

  // Counts one more occurrence of `symbol`. The coder has just walked the symbol's path:
  // path[0] is its leaf's node, path[i * step] the node i levels up, `depth` nodes below the
  // root in all. Until the first reordering the walk up follows that list instead of chasing
  // parent links, so its steps do not wait for each other; after a reordering the path above
  // has changed and the parent links take over.
  void Update(const uint32_t* path, ptrdiff_t step, int depth) {
    if (freq[kR] == kMaxFrequency) {
      // The rebuild moves every node: the recorded path is void.
      const uint32_t leaf_symbol = son[path[0]] - kT;
      Rebuild();
      Climb(prnt[leaf_symbol + kT]);
      return;
    }
    for (int level = 0; level < depth; ++level, path += step) {
      const uint32_t c = *path;
      const uint32_t k = ++freq[c];
      if (k > freq[c + 1]) {
        Climb(prnt[Reorder(c, k)]);
        return;
      }
    }
    ++freq[kR];
  }

  // Room for the longest possible path: every inner node on it, which a tree whose root count
  // stays below 0x8000 never comes near.
  static constexpr int kPathLimit = kSymbolCount - 1;

  void EncodeSymbol(uint32_t symbol, BitWriter& out) {
    // The path from the leaf up to the root, read backwards: an odd node is a second child.
    uint32_t path[kPathLimit];
    uint64_t code = 0;
    int length = 0;
    uint32_t k = prnt[symbol + kT];
    do {
      path[length] = k;
      code |= static_cast<uint64_t>(k & 1) << length;
      ++length;
    } while ((k = prnt[k]) != kR);
    const int depth = length;
    // A tree whose root count stays below 0x8000 is never 32 levels deep; longer paths would
    // still be written whole.
    if (length > 32) {
      out.Put(static_cast<uint32_t>(code >> 32), length - 32);
      length = 32;
    }
    out.Put(static_cast<uint32_t>(code), length);
    Update(path, 1, depth);
  }

  int DecodeSymbol(BitReader& in) {
    uint32_t path[kPathLimit];
    int depth = 0;
    uint32_t c = son[kR];
    while (c < kT) {
      if (in.available() == 0) in.Fill();
      // The bit picks the array base, not the index: it is known long before c, so the walk's
      // chain is one load per bit.
      const auto bit = static_cast<uint32_t>(in.bits() >> 63);
      path[depth++] = c + bit;
      const uint32_t* const children = son + bit;
      c = children[c];
      in.Skip(1);
    }
    c -= kT;
    Update(&path[depth - 1], -1, depth);
    return static_cast<int>(c);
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

// ---------------------------------------------------------------------------------------------
// The match finder: one binary search tree per first byte over the strings that start at each
// window position. text[] mirrors its first kF - 1 bytes past the end so a string never wraps.

struct MatchTree {
  // The walk also reads bytes 1 to 8 of the empty child kNil (= kN): they lie in the mirror.
  uint8_t text[kN + kF - 1];
  // Both children of node x side by side: kid[2x] (left, smaller) and kid[2x + 1] (right,
  // greater or equal), so the walk picks a child without a branch. kN + 1 + b is the root of
  // the strings starting with byte b (only its right child is used). 16 bits keep the whole
  // finder in the first-level cache.
  uint16_t kid[2 * (kN + 257)];
  uint16_t dad[kN + 1];
  int match_position;
  int match_length;

  uint16_t& L(int x) { return kid[2 * x]; }
  uint16_t& R(int x) { return kid[2 * x + 1]; }

  void Init() {
    for (int i = kN + 1; i <= kN + 256; ++i) R(i) = kNil;
    L(kNil) = R(kNil) = kNil;  // read (never followed) by the walk's look-ahead
    for (int i = 0; i < kN; ++i) dad[i] = kNil;
  }

  // Bytes 1 to 8 of the string at x as a big-endian number, which compares like the bytes
  // themselves; byte 0 is the same for every string of a tree, byte 9 settles ties.
  uint64_t HighAt(size_t x) const { return Load8(&text[x + 1]); }

  // Both children of x in one load: the left one in the low half.
  uint32_t KidPair(size_t x) const {
    uint32_t pair;
    std::memcpy(&pair, &kid[2 * x], sizeof pair);
    if constexpr (std::endian::native == std::endian::big) pair = (pair >> 16) | (pair << 16);
    return pair;
  }

  // Picks `whenSet` if mask is all ones, `whenClear` if it is zero, without a branch: the
  // walk's directions are unpredictable.
  static uint64_t Pick(uint64_t mask, uint64_t whenClear, uint64_t whenSet) {
    return (whenClear & ~mask) | (whenSet & mask);
  }

  // Inserts the string at r. With kFindMatch it also leaves the longest earlier match (the
  // nearest one among equal lengths) in match_position / match_length; the encoder only reads
  // them after the last insertion of a step, so the others skip that work. A full-length match
  // takes the old node's place.
  template <bool kFindMatch>
  void Insert(int r) {
    const uint8_t* key_bytes = &text[r];
    const size_t root = kN + 1 + key_bytes[0];
    const uint16_t node = static_cast<uint16_t>(r);
    kid[2 * r] = kid[2 * r + 1] = kNil;
    size_t p = kid[2 * root + 1];
    if (p == kNil) {
      kid[2 * root + 1] = node;
      dad[r] = static_cast<uint16_t>(root);
      if constexpr (kFindMatch) match_length = match_position = 0;
      return;
    }
    const uint64_t key_high = HighAt(static_cast<size_t>(r));
    const uint32_t key_last = key_bytes[kF - 1];
    // The best candidate so far as length * kN + (kN - 1 - position): the largest wins, which
    // is the longest match and the nearest among equal lengths. 0 while there is none.
    uint32_t best = 0;
    // Compares the new string with node x: 1 when it goes right, 0 left, 2 when all kF bytes
    // are equal.
    auto visit = [&](size_t x, uint64_t otherHigh) -> uint32_t {
      uint32_t common = 0;
      uint32_t way;
      if (key_high != otherHigh) {
        way = key_high > otherHigh;
        if constexpr (kFindMatch) {
          // Common prefix length counting byte 0: 1 + equal bytes among 1 to 8.
          common = 1 + static_cast<uint32_t>(__builtin_clzll(key_high ^ otherHigh)) / 8;
        }
      } else {
        const uint32_t other_last = text[x + kF - 1];
        way = key_last > other_last ? 1 : key_last == other_last ? 2 : 0;
        common = key_last == other_last ? kF : kF - 1;
      }
      if constexpr (kFindMatch) {
        const auto here = static_cast<uint32_t>(((r - static_cast<int>(x)) & kWindowMask) - 1);
        const uint32_t score = common > kThreshold ? common * kN + (kN - 1 - here) : 0;
        best = score > best ? score : best;
      }
      return way;
    };
    // The walk is a chain of loads. To shorten it, two levels are taken per round: the children
    // of a node, their keys and the grandchildren are loaded while the node's own comparison is
    // still being worked out, and the comparisons then only select among values already at hand
    // (an empty child, kNil, has a readable key and children too).
    uint64_t p_high = HighAt(p);
    size_t attach_to;
    uint32_t attach_right;
    for (;;) {
      const size_t a = kid[2 * p];
      const size_t b = kid[2 * p + 1];
      const uint64_t a_high = HighAt(a);
      const uint64_t b_high = HighAt(b);
      const uint32_t a_kids = KidPair(a);
      const uint32_t b_kids = KidPair(b);

      const uint32_t p_way = visit(p, p_high);
      if (p_way == 2) break;
      const uint64_t p_mask = 0 - static_cast<uint64_t>(p_way);
      const size_t c = Pick(p_mask, a, b);
      if (c == kNil) {
        attach_to = p;
        attach_right = p_way;
        goto attach;
      }
      const uint32_t c_way = visit(c, Pick(p_mask, a_high, b_high));
      if (c_way == 2) {
        p = c;
        break;
      }
      const auto c_kids = static_cast<uint32_t>(Pick(p_mask, a_kids, b_kids));
      const size_t d = (c_kids >> (16 * c_way)) & 0xFFFF;
      if (d == kNil) {
        attach_to = c;
        attach_right = c_way;
        goto attach;
      }
      p = d;
      p_high = HighAt(d);
    }
    {
      if constexpr (kFindMatch) SetMatch(best);
      // The new string takes the place of the old one, which leaves the tree.
      const int old = static_cast<int>(p);
      dad[r] = dad[old];
      L(r) = L(old);
      R(r) = R(old);
      dad[L(old)] = node;
      dad[R(old)] = node;
      if (R(dad[old]) == old) {
        R(dad[old]) = node;
      } else {
        L(dad[old]) = node;
      }
      dad[old] = kNil;
      return;
    }
  attach:
    kid[2 * attach_to + attach_right] = node;
    dad[r] = static_cast<uint16_t>(attach_to);
    if constexpr (kFindMatch) SetMatch(best);
  }

  void SetMatch(uint32_t best) {
    match_length = static_cast<int>(best / kN);
    match_position = best == 0 ? 0 : static_cast<int>(kN - 1 - best % kN);
  }

  void Delete(int p) {
    if (dad[p] == kNil) return;
    uint16_t q;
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

void PutHeader(uint32_t length, TzBlockWriter& out) {
  for (int i = 0; i < kHeaderSize; ++i) out.Put(static_cast<char>(length >> (8 * i)));
}

// Compresses `length` bytes of `in`. The output still has to be flushed.
int Encode(ByteInput& in, uint64_t length, TzBlockWriter& out) {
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
  for (int i = 1; i <= kF; ++i) tree.Insert<false>(r - i);
  tree.Insert<true>(r);
  do {
    if (tree.match_length > len) tree.match_length = len;
    if (tree.match_length <= kThreshold) {
      tree.match_length = 1;
      huffman.EncodeSymbol(text[r], bits);
    } else {
      huffman.EncodeSymbol(MatchSymbol(tree.match_length), bits);
      EncodePosition(tree.match_position, bits);
    }
    // Only the last insertion of the step looks for the next match.
    const int last_match_length = tree.match_length;
    int i = 0;
    for (int c; i < last_match_length && (c = in.Get()) >= 0; ++i) {
      tree.Delete(s);
      text[s] = static_cast<uint8_t>(c);
      if (s < kF - 1) text[s + kN] = static_cast<uint8_t>(c);
      s = (s + 1) & kWindowMask;
      r = (r + 1) & kWindowMask;
      if (i + 1 < last_match_length) {
        tree.Insert<false>(r);
      } else {
        tree.Insert<true>(r);
      }
    }
    read += static_cast<uint64_t>(i);
    while (i++ < last_match_length) {
      tree.Delete(s);
      s = (s + 1) & kWindowMask;
      r = (r + 1) & kWindowMask;
      if (--len) tree.Insert<true>(r);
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
int Decode(ByteInput& in, TzBlockWriter& out) {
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
      out.Put(static_cast<char>(c));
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
        out.Put(static_cast<char>(byte));
        window[r] = byte;
        r = (r + 1) & kWindowMask;
      }
      count += run;
    }
    if (out.failed()) return kLzhufWriteFailed;
  }
  return kLzhufOk;
}

// Flushes and closes the destination; false when anything failed to reach the file.
bool FinishDestination(TzBlockWriter& out, TzFilePtr& file) {
  const bool ok = out.Finish();
  return CloseWrittenFile(file) && ok;
}

// Opens the source and then the destination, refusing to truncate the source itself.
int OpenPair(const std::string& source, const std::string& destination, TzFilePtr& in,
             TzFilePtr& out) {
  in.reset(OpenFileShared(source, "rb"));
  if (!in) return kLzhufCannotOpen;
  if (platform::IsSameFile(source, destination)) return kLzhufCannotOpen;
  out.reset(OpenFileShared(destination, "wb"));
  if (!out) return kLzhufCannotOpen;
  return kLzhufOk;
}

}  // namespace

int LzhufCompressFile(const std::string& source, const std::string& destination) {
  TzFilePtr in;
  TzFilePtr out;
  if (int rc = OpenPair(source, destination, in, out); rc != kLzhufOk) return rc;
  int64_t length = -1;
  if (platform::SeekFile(in.get(), 0, SEEK_END)) length = platform::TellFile(in.get());
  if (length < 0 || !platform::SeekFile(in.get(), 0, SEEK_SET)) return kLzhufCannotOpen;

  FileInput input(in.get(), static_cast<uint64_t>(length));
  TzBlockFileWriter output(out.get(), kIoBlockSize);
  const int rc = Encode(input, static_cast<uint64_t>(length), output);
  const bool written = FinishDestination(output, out);
  if (rc == kLzhufCannotOpen) return rc;
  return written ? rc : kLzhufWriteFailed;
}

int LzhufDecompressFile(const std::string& source, const std::string& destination) {
  TzFilePtr in;
  TzFilePtr out;
  if (int rc = OpenPair(source, destination, in, out); rc != kLzhufOk) return rc;
  FileInput input(in.get(), UINT64_MAX);
  TzBlockFileWriter output(out.get(), kIoBlockSize);
  const int rc = Decode(input, output);
  const bool written = FinishDestination(output, out);
  return written ? rc : kLzhufWriteFailed;
}

int LzhufDecompressStream(FILE* source, FILE* destination) {
  FileInput input(source, UINT64_MAX);
  TzBlockFileWriter output(destination, kIoBlockSize);
  const int rc = Decode(input, output);
  const bool written = output.Finish() && std::fflush(destination) == 0;
  return written ? rc : kLzhufWriteFailed;
}

int LzhufCompress(std::string_view input, std::string& output) {
  output.clear();
  MemoryInput in(input);
  TzBlockStringWriter out(output, kIoBlockSize);
  const int rc = Encode(in, input.size(), out);
  (void)out.Finish();
  return rc;
}

int LzhufDecompress(std::string_view input, std::string& output) {
  output.clear();
  MemoryInput in(input);
  TzBlockStringWriter out(output, kIoBlockSize);
  const int rc = Decode(in, out);
  (void)out.Finish();
  return rc;
}
