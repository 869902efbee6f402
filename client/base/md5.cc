// MD5 compression function and padding.
#include "base/md5.h"

#include <bit>
#include <cstring>

namespace {

// Per-step additive constants of the 64 steps, indexed by step number, the same for every block.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation amounts per step: each round of 16 steps repeats its own four amounts.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Only called with amounts from kShift (4 to 23), so neither shift reaches 32.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Folds one 64-byte block into the four-word state; Md5Digest calls it once per block, padding
// included.
void Compress(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Message words are read little-endian, byte by byte, so the result does not depend on the
    // host's byte order.
    m[i] = uint32_t{block[4 * i]} | (uint32_t{block[4 * i + 1]} << 8) |
           (uint32_t{block[4 * i + 2]} << 16) | (uint32_t{block[4 * i + 3]} << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // One step: the round function's value, the message word and the constants of step i.
  const auto step = [&](uint32_t f, int i, int g) {
    const uint32_t next = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  };
#pragma GCC unroll 16
  // Four rounds of 16 steps, each with its own mixing function and word order; e.g. step 17 uses
  // word (5*17+1)%16 = 6, step 33 word (3*33+5)%16 = 8, step 49 word (7*49)%16 = 7.
  for (int i = 0; i < 16; ++i) step((b & c) | (~b & d), i, i);
#pragma GCC unroll 16
  for (int i = 16; i < 32; ++i) step((d & b) | (~d & c), i, (5 * i + 1) % 16);
#pragma GCC unroll 16
  for (int i = 32; i < 48; ++i) step(b ^ c ^ d, i, (3 * i + 5) % 16);
#pragma GCC unroll 16
  for (int i = 48; i < 64; ++i) step(c ^ (b | ~d), i, (7 * i) % 16);
  // The block's result is added to the incoming state rather than replacing it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Digest(const void* data, size_t length, uint8_t digest[16]) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t full = length / 64;
  for (size_t i = 0; i < full; ++i) Compress(state, bytes + 64 * i);

  // The tail, the 0x80 byte, zeros up to 56 mod 64, then the bit count, little-endian.
  uint8_t tail[128] = {};
  // Padding takes one or two blocks: 100 bytes gives full = 1, rest = 36, 0x80 at tail[36], and
  // the bit count 800 at tail[56..63]; 60 bytes gives rest = 60 ≥ 56, so the count goes to
  // tail[120..127] and two blocks are compressed. Empty input gives one block starting with 0x80.
  const size_t rest = length % 64;
  if (rest != 0) std::memcpy(tail, bytes + 64 * full, rest);
  tail[rest] = 0x80;
  const size_t tail_length = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_length - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  Compress(state, tail);
  if (tail_length == 128) Compress(state, tail + 64);

  // Each state word is written low byte first.
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(state[i] >> (8 * k));
  }
}

namespace {

// One 32-bit word per message; the compiler maps the operations to vector instructions where
// the target has them.
using Lanes [[gnu::vector_size(4 * kMd5Lanes)]] = uint32_t;

}  // namespace

void Md5Lanes(const uint8_t* const messages[], const size_t lengths[], size_t count,
              uint8_t digests[][16]) {
  // Surplus messages are ignored rather than rejected.
  if (count > kMd5Lanes) count = kMd5Lanes;
  // Every message padded to its one block (as words: the host's byte order is undone below),
  // then the blocks' words lane by lane.
  alignas(32) uint32_t words[kMd5Lanes][16];
  std::memset(words, 0, sizeof(words));
  for (size_t j = 0; j < count; ++j) {
    // Capping at 55 keeps the 0x80 byte inside bytes 0..55, so words 14 and 15 are free for the
    // bit count.
    const size_t length = lengths[j] > kMd5LaneMaxLength ? kMd5LaneMaxLength : lengths[j];
    auto* bytes = reinterpret_cast<uint8_t*>(words[j]);
    if (length != 0) std::memcpy(bytes, messages[j], length);
    bytes[length] = 0x80;
    if constexpr (std::endian::native == std::endian::big) {
      // Swapping on big-endian hosts makes each word read as Compress reads it, and happens before
      // word 14 is set, so the bit count stays a native number.
      for (uint32_t& w : words[j]) w = __builtin_bswap32(w);
    }
    // At most 440 bits, so the count's upper word (15) stays zero from the memset.
    words[j][14] = static_cast<uint32_t>(length * 8);
  }
  // Transposed so that vector m[g] holds word g of every message; lanes past count are all zeros,
  // computed but never read.
  alignas(32) uint32_t columns[16][kMd5Lanes];
  for (int g = 0; g < 16; ++g) {
    for (size_t j = 0; j < kMd5Lanes; ++j) columns[g][j] = words[j][g];
  }
  Lanes m[16];
  std::memcpy(m, columns, sizeof(m));
  // Adding a scalar to a zero vector broadcasts it to every lane.
  const Lanes a0 = Lanes{} + 0x67452301u, b0 = Lanes{} + 0xefcdab89u, c0 = Lanes{} + 0x98badcfeu,
              d0 = Lanes{} + 0x10325476u;
  Lanes a = a0, b = b0, c = c0, d = d0;
  // The steps of Compress on every lane. A macro rather than a function: vectors wider than
  // the target's registers would otherwise cross a call boundary.
#define TZ_MD5_LANE_STEP(f, i, g, s)                             \
  do {                                                           \
    const Lanes sum = a + (f) + kSine[i] + m[g];                 \
    const Lanes next = b + ((sum << (s)) | (sum >> (32 - (s)))); \
    a = d;                                                       \
    d = c;                                                       \
    c = b;                                                       \
    b = next;                                                    \
  } while (false)
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) TZ_MD5_LANE_STEP((b & c) | (~b & d), i, i, kShift[i]);
#pragma GCC unroll 16
  for (int i = 16; i < 32; ++i)
    TZ_MD5_LANE_STEP((d & b) | (~d & c), i, (5 * i + 1) % 16, kShift[i]);
#pragma GCC unroll 16
  for (int i = 32; i < 48; ++i) TZ_MD5_LANE_STEP(b ^ c ^ d, i, (3 * i + 5) % 16, kShift[i]);
#pragma GCC unroll 16
  for (int i = 48; i < 64; ++i) TZ_MD5_LANE_STEP(c ^ (b | ~d), i, (7 * i) % 16, kShift[i]);
#undef TZ_MD5_LANE_STEP
  // With a single block per message, this addition completes the digest, as in Compress.
  a += a0;
  b += b0;
  c += c0;
  d += d0;
  for (size_t j = 0; j < count; ++j) {
    const uint32_t state[4] = {a[j], b[j], c[j], d[j]};
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 4; ++k) digests[j][4 * i + k] = static_cast<uint8_t>(state[i] >> (8 * k));
    }
  }
}

// Messages are gathered into groups of kMd5Lanes; each group is digested once it is full, and any
// partial group at the end.
void Md5DigestMany(const std::string_view* texts, size_t count, uint8_t (*digests)[16]) {
  const uint8_t* messages[kMd5Lanes];
  size_t lengths[kMd5Lanes];
  size_t index[kMd5Lanes];
  uint8_t lane_digests[kMd5Lanes][16];
  size_t lanes = 0;
  const auto digest_lanes = [&] {
    Md5Lanes(messages, lengths, lanes, lane_digests);
    // index maps each lane back to its text, so digests line up with texts even when long texts in
    // between are digested directly.
    for (size_t l = 0; l < lanes; ++l) std::memcpy(digests[index[l]], lane_digests[l], 16);
    lanes = 0;
  };
  for (size_t i = 0; i < count; ++i) {
    // Longer texts need more than one block, which Md5Lanes cannot do.
    if (texts[i].size() > kMd5LaneMaxLength) {
      Md5Digest(texts[i].data(), texts[i].size(), digests[i]);
      continue;
    }
    messages[lanes] = reinterpret_cast<const uint8_t*>(texts[i].data());
    lengths[lanes] = texts[i].size();
    index[lanes++] = i;
    if (lanes == kMd5Lanes) digest_lanes();
  }
  if (lanes > 0) digest_lanes();
}
