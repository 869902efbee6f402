// Blowfish rounds and key schedule.
#include "transport/blowfish.h"

#include <cstring>

namespace {

// Reads four bytes as one word, most significant first: bytes 01 02 03 04 give 0x01020304.
uint32_t LoadBigEndian(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

void StoreBigEndian(uint32_t v, uint8_t* b) {
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}

}  // namespace

// Each P word is XORed with the next four key bytes, cycling. The zero block is then encrypted
// over and over, and each result replaces two entries: first P, then every S-box.
TzBlowfish::TzBlowfish(const uint8_t* key, size_t length) {
  std::memcpy(p_, kBlowfishInitialP, sizeof p_);
  std::memcpy(s_, kBlowfishInitialS, sizeof s_);
  size_t at = 0;
  for (uint32_t& word : p_) {
    uint32_t data = 0;
    // With length 0 the key is never read and the modulo never divides by zero, so each word is
    // XORed with 0.
    for (int k = 0; k < 4 && length > 0; ++k) {
      // The byte is merged as a signed value: 0x80 and above set the word's higher bits too.
      const auto byte = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(key[at])));
      data = (data << 8) | byte;
      at = (at + 1) % length;
    }
    word ^= data;
  }
  // Each encryption chains on the previous output: 9 for P and 4 × 128 for the S-boxes.
  uint32_t left = 0, right = 0;
  for (int i = 0; i < 18; i += 2) {
    Encrypt(left, right);
    p_[i] = left;
    p_[i + 1] = right;
  }
  for (auto& box : s_) {
    for (int i = 0; i < 256; i += 2) {
      Encrypt(left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

void TzBlowfish::Encrypt(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
#pragma GCC unroll 8
  // Two Feistel rounds per iteration, so 8 iterations make 16 rounds.
  for (int i = 0; i < 16; i += 2) {
    l ^= p_[i];
    r ^= F(l);
    r ^= p_[i + 1];
    l ^= F(r);
  }
  l ^= p_[16];
  r ^= p_[17];
  left = r;
  right = l;
}

void TzBlowfish::Decrypt(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  // The same rounds with P taken from 17 down to 2, then 1 and 0, undo Encrypt.
  for (int i = 17; i > 1; i -= 2) {
    l ^= p_[i];
    r ^= F(l);
    r ^= p_[i - 1];
    l ^= F(r);
  }
  l ^= p_[1];
  r ^= p_[0];
  left = r;
  right = l;
}

void TzBlowfish::EncryptBlock(uint8_t block[8]) const {
  uint32_t left = LoadBigEndian(block), right = LoadBigEndian(block + 4);
  Encrypt(left, right);
  StoreBigEndian(left, block);
  StoreBigEndian(right, block + 4);
}

void TzBlowfish::DecryptBlock(uint8_t block[8]) const {
  uint32_t left = LoadBigEndian(block), right = LoadBigEndian(block + 4);
  Decrypt(left, right);
  StoreBigEndian(left, block);
  StoreBigEndian(right, block + 4);
}
