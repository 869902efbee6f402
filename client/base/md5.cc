// MD5 compression function and padding.
#include "base/md5.h"

#include <cstring>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Compress(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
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
  for (int i = 0; i < 16; ++i) step((b & c) | (~b & d), i, i);
#pragma GCC unroll 16
  for (int i = 16; i < 32; ++i) step((d & b) | (~d & c), i, (5 * i + 1) % 16);
#pragma GCC unroll 16
  for (int i = 32; i < 48; ++i) step(b ^ c ^ d, i, (3 * i + 5) % 16);
#pragma GCC unroll 16
  for (int i = 48; i < 64; ++i) step(c ^ (b | ~d), i, (7 * i) % 16);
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
  const size_t rest = length % 64;
  if (rest != 0) std::memcpy(tail, bytes + 64 * full, rest);
  tail[rest] = 0x80;
  const size_t tail_length = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_length - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  Compress(state, tail);
  if (tail_length == 128) Compress(state, tail + 64);

  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(state[i] >> (8 * k));
  }
}

namespace {

// Eight 32-bit lanes; the compiler maps them onto the vector registers the target has.
typedef uint32_t Lanes __attribute__((vector_size(32)));
constexpr size_t kLanes = 8;
constexpr size_t kShortMax = 55;  // the longest text whose padding fits in one block

// The digests of the texts at index[0..lanes), each at most kShortMax bytes.
void DigestShortLanes(const std::string_view* texts, const size_t* index, size_t lanes,
                      uint8_t (*digests)[16]) {
  uint32_t words[16][kLanes] = {};
  for (size_t l = 0; l < lanes; ++l) {
    const std::string_view text = texts[index[l]];
    uint8_t block[64] = {};
    if (!text.empty()) std::memcpy(block, text.data(), text.size());
    block[text.size()] = 0x80;
    const uint64_t bits = static_cast<uint64_t>(text.size()) * 8;
    for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
    for (int w = 0; w < 16; ++w) {
      words[w][l] = uint32_t{block[4 * w]} | (uint32_t{block[4 * w + 1]} << 8) |
                    (uint32_t{block[4 * w + 2]} << 16) | (uint32_t{block[4 * w + 3]} << 24);
    }
  }
  Lanes m[16];
  for (int w = 0; w < 16; ++w) std::memcpy(&m[w], words[w], sizeof(Lanes));
  const Lanes a0 = Lanes{} + 0x67452301u, b0 = Lanes{} + 0xefcdab89u;
  const Lanes c0 = Lanes{} + 0x98badcfeu, d0 = Lanes{} + 0x10325476u;
  Lanes a = a0, b = b0, c = c0, d = d0;
  // Vectors go by reference: a vector argument or result would depend on the target's ABI.
  const auto step = [&](const Lanes& f, int i, int g) {
    const Lanes x = a + f + kSine[i] + m[g];
    const Lanes next = b + ((x << kShift[i]) | (x >> (32 - kShift[i])));
    a = d;
    d = c;
    c = b;
    b = next;
  };
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) step((b & c) | (~b & d), i, i);
#pragma GCC unroll 16
  for (int i = 16; i < 32; ++i) step((d & b) | (~d & c), i, (5 * i + 1) % 16);
#pragma GCC unroll 16
  for (int i = 32; i < 48; ++i) step(b ^ c ^ d, i, (3 * i + 5) % 16);
#pragma GCC unroll 16
  for (int i = 48; i < 64; ++i) step(c ^ (b | ~d), i, (7 * i) % 16);
  const Lanes state[4] = {a + a0, b + b0, c + c0, d + d0};
  for (size_t l = 0; l < lanes; ++l) {
    uint8_t* digest = digests[index[l]];
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(state[i][l] >> (8 * k));
    }
  }
}

}  // namespace

void Md5DigestMany(const std::string_view* texts, size_t count, uint8_t (*digests)[16]) {
  size_t index[kLanes];
  size_t lanes = 0;
  for (size_t i = 0; i < count; ++i) {
    if (texts[i].size() > kShortMax) {
      Md5Digest(texts[i].data(), texts[i].size(), digests[i]);
      continue;
    }
    index[lanes++] = i;
    if (lanes == kLanes) {
      DigestShortLanes(texts, index, lanes, digests);
      lanes = 0;
    }
  }
  if (lanes > 0) DigestShortLanes(texts, index, lanes, digests);
}
