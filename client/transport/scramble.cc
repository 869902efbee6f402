// ScramblePassword over the library's Blowfish.
#include "transport/scramble.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "transport/blowfish.h"

namespace {

// Scrambled bytes kept, header included: 126 bytes become 252 hex characters, under the 254 that
// the largest capacity allows.
constexpr size_t kMaxScrambledBytes = 126;  // header included
constexpr size_t kMaxTextBytes = 255;

// Encrypts a block, again and again while any of its bytes is zero, so the result holds none.
void EncryptWithoutZero(const TzBlowfish& cipher, uint8_t block[8]) {
  // The do-while encrypts every block at least once, then again until it holds no zero byte.
  do {
    cipher.EncryptBlock(block);
  } while (std::find(block, block + 8, uint8_t{0}) != block + 8);
}

}  // namespace

void ScramblePassword(std::string_view key, std::string& text, int capacity) {
  // Both are NUL-terminated texts to the scrambler.
  key = key.substr(0, key.find('\0'));
  std::string_view plain(text);
  plain = plain.substr(0, std::min(plain.find('\0'), kMaxTextBytes));
  if (plain.empty() || key.empty()) return;
  capacity = std::clamp(capacity, 1, 255);

  // Count of '0' bytes that fill the last block: a 5-byte password gets 3, an 8-byte one 0. It is
  // a single digit, so the header stays 8 characters.
  const size_t pad = (8 - plain.size() % 8) % 8;
  // Room for the header plus 32 blocks: a 255-byte text needs 8 + 256 = 264 bytes before the cut
  // below.
  uint8_t scrambled[8 + kMaxTextBytes + 8];
  char header[9];
  std::snprintf(header, sizeof header, "TZ%d%d0000", 1, static_cast<int>(pad));
  std::memcpy(scrambled, header, 8);
  size_t length = 8;

  const TzBlowfish cipher(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  for (size_t at = 0; at < plain.size(); at += 8) {
    uint8_t block[8];
    const size_t take = std::min<size_t>(8, plain.size() - at);
    std::memcpy(block, plain.data() + at, take);
    std::memset(block + take, '0', 8 - take);
    EncryptWithoutZero(cipher, block);
    std::memcpy(scrambled + length, block, 8);
    length += 8;
  }
  // A 5-byte password ends at 16 bytes, 32 hex characters. From 15 blocks on (8 + 120 = 128), the
  // bytes past 126 are dropped.
  length = std::min(length, kMaxScrambledBytes);

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    hex += kHex[scrambled[i] >> 4];
    hex += kHex[scrambled[i] & 15];
  }
  // Capacity was clamped to at least 1, so the bound is never negative; capacity 1 leaves an empty
  // text.
  hex.resize(std::min(hex.size(), static_cast<size_t>(capacity - 1)));
  text.swap(hex);
}

std::string ScrambleKey(std::string_view machineName, std::string_view constant,
                        std::string_view application) {
  std::string key;
  key.append(machineName).append(constant).append(application);
  ToLowerText(key);
  return key;
}
