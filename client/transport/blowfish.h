// The Blowfish block cipher (64-bit blocks, 16 rounds), used to scramble passwords. The key
// schedule merges key bytes as signed values, which equals the standard schedule for key bytes
// below 0x80.
#ifndef TZC_TRANSPORT_BLOWFISH_H_
#define TZC_TRANSPORT_BLOWFISH_H_

#include <cstddef>
#include <cstdint>

extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[4][256];

class TzBlowfish {
 public:
  // Keys the cipher with `length` bytes of `key` (cycled); a length of 0 keys with nothing.
  TzBlowfish(const uint8_t* key, size_t length);

  // Encrypts or decrypts 8 bytes in place: two big-endian 32-bit halves.
  void EncryptBlock(uint8_t block[8]) const;
  void DecryptBlock(uint8_t block[8]) const;

 private:
  void Encrypt(uint32_t& left, uint32_t& right) const;
  void Decrypt(uint32_t& left, uint32_t& right) const;
  uint32_t F(uint32_t x) const {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
  }

  uint32_t p_[18];
  uint32_t s_[4][256];
};

#endif  // TZC_TRANSPORT_BLOWFISH_H_
