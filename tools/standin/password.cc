// Unscrambling of the passwords clients send in Tz_Password and friends: hexadecimal text made of
// the header "TZ1<pad>0000" and Blowfish blocks, each encrypted again as long as it held a zero
// byte. The cipher is OpenSSL's; the client's signed key schedule is mapped onto it below.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <cctype>
#include <cstring>

#include "standin.h"

namespace standin {

namespace {

// The scrambled text keeps only this many bytes (header included).
constexpr size_t kKeptBytes = 126;
constexpr size_t kHeaderBytes = 8;
constexpr size_t kBlock = 8;
// A block whose decryption still shows a zero byte after this many rounds is not a password.
constexpr int kMaxRounds = 64;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The client merges each key byte into the word being built as a signed value, so a byte of 0x80
// or more sets every higher bit of its word. OpenSSL merges unsigned bytes and reads at most 72
// key bytes (one per P-array byte), so the same schedule is had by spelling out those 72 bytes
// with the higher bytes of each word already forced to 0xFF.
void KeyCipher(std::string_view key, BF_KEY& cipher) {
  constexpr size_t kScheduleBytes = (BF_ROUNDS + 2) * 4;
  unsigned char bytes[kScheduleBytes];
  for (size_t i = 0; i < kScheduleBytes; ++i) bytes[i] = static_cast<unsigned char>(key[i % key.size()]);
  for (size_t word = 0; word < kScheduleBytes; word += 4) {
    for (size_t j = 0; j < 4; ++j) {
      for (size_t later = j + 1; later < 4; ++later)
        if (bytes[word + later] >= 0x80) bytes[word + j] = 0xFF;
    }
  }
  BF_set_key(&cipher, static_cast<int>(kScheduleBytes), bytes);
}

bool HasZero(const unsigned char* block) {
  return std::memchr(block, 0, kBlock) != nullptr;
}

}  // namespace

bool UnscramblePassword(std::string_view key, std::string_view scrambled, std::string& password,
                        bool& truncated) {
  password.clear();
  truncated = false;
  if (key.empty() || scrambled.size() % 2 != 0) return false;
  std::string bytes;
  for (size_t i = 0; i < scrambled.size(); i += 2) {
    int high = HexValue(scrambled[i]), low = HexValue(scrambled[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  if (bytes.size() < kHeaderBytes + kBlock || bytes.size() > kKeptBytes) return false;
  if (bytes.compare(0, 3, "TZ1") != 0 || bytes[3] < '0' || bytes[3] > '7' ||
      bytes.compare(4, 4, "0000") != 0)
    return false;
  const size_t pad = static_cast<size_t>(bytes[3] - '0');
  const size_t data = bytes.size() - kHeaderBytes;
  truncated = data % kBlock != 0;
  if (truncated && bytes.size() != kKeptBytes) return false;

  BF_KEY cipher;
  KeyCipher(key, cipher);
  for (size_t at = kHeaderBytes; at + kBlock <= bytes.size(); at += kBlock) {
    unsigned char block[kBlock];
    std::memcpy(block, bytes.data() + at, kBlock);
    if (HasZero(block)) return false;  // the client never sends a zero byte
    // The client encrypted again while a result held a zero byte, and a password holds none,
    // so decrypting until no zero byte is left walks back exactly to the plain block.
    int rounds = 0;
    do {
      unsigned char plain[kBlock];
      BF_ecb_encrypt(block, plain, &cipher, BF_DECRYPT);
      std::memcpy(block, plain, kBlock);
      if (++rounds > kMaxRounds) return false;
    } while (HasZero(block));
    password.append(reinterpret_cast<const char*>(block), kBlock);
  }
  if (!truncated) {
    if (pad > password.size()) return false;
    for (size_t i = password.size() - pad; i < password.size(); ++i)
      if (password[i] != '0') return false;
    password.resize(password.size() - pad);
  }
  return true;
}

bool PasswordMatches(std::string_view key, std::string_view scrambled,
                     const std::string& expected) {
  if (scrambled.empty()) return expected.empty();
  std::string recovered;
  bool truncated = false;
  if (!UnscramblePassword(key, scrambled, recovered, truncated)) return false;
  if (!truncated) return recovered == expected;
  // Only the leading blocks survived; the pad digit still tells the length modulo 8.
  const size_t pad = static_cast<size_t>(HexValue(scrambled[7]));
  return expected.size() > recovered.size() && expected.compare(0, recovered.size(), recovered) == 0 &&
         (kBlock - expected.size() % kBlock) % kBlock == pad;
}

}  // namespace standin
