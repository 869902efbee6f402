// Blowfish against the published test vectors and OpenSSL, and the password scrambler's form.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "transport/scramble.h"

#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <cstring>
#include <random>
#include <string>

#include "transport/blowfish.h"

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(Blowfish, PublishedVectors) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  // Published test vectors whose keys hold no byte from 0x81 to 0xFE (where the signed merge
  // of key bytes departs from the reference schedule; see the next tests).
  const Vector vectors[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
  };
  for (const Vector& v : vectors) {
    const auto key = FromHex(v.key);
    auto block = FromHex(v.plain);
    const TzBlowfish cipher(key.data(), key.size());
    cipher.EncryptBlock(block.data());
    EXPECT_EQ(block, FromHex(v.cipher)) << v.key;
    cipher.DecryptBlock(block.data());
    EXPECT_EQ(block, FromHex(v.plain)) << v.key;
  }
}

TEST(Blowfish, MatchesOpenSslForAsciiKeys) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::string key(1 + random() % 56, ' ');
    for (char& c : key) c = static_cast<char>(32 + random() % 95);
    uint8_t block[8], expected[8];
    for (int i = 0; i < 8; ++i) block[i] = expected[i] = static_cast<uint8_t>(random());
    const TzBlowfish ours(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    ours.EncryptBlock(block);
    BF_KEY theirs;
    BF_set_key(&theirs, static_cast<int>(key.size()), reinterpret_cast<const uint8_t*>(key.data()));
    BF_ecb_encrypt(expected, expected, &theirs, BF_ENCRYPT);
    EXPECT_EQ(0, std::memcmp(block, expected, 8)) << key;
  }
}

TEST(Blowfish, HighKeyBytesAreMergedAsSignedValues) {
  // A key byte of 0x80 or more sets the higher bits of the word being built, so such a key
  // gives a different cipher from the standard schedule...
  const uint8_t key[] = {0x41, 0x80, 0x42, 0x43};
  uint8_t ours[8] = {}, standard[8] = {};
  TzBlowfish(key, sizeof key).EncryptBlock(ours);
  BF_KEY theirs;
  BF_set_key(&theirs, sizeof key, key);
  BF_ecb_encrypt(standard, standard, &theirs, BF_ENCRYPT);
  EXPECT_NE(0, std::memcmp(ours, standard, 8));
  // ...and the same cipher as the reference schedule keyed with the merged word spelled out:
  // 0x41, then 0x80 sign-extended over it, gives the word FF 80 42 43.
  const uint8_t spelled[] = {0xFF, 0x80, 0x42, 0x43};
  uint8_t reference[8] = {};
  BF_set_key(&theirs, sizeof spelled, spelled);
  BF_ecb_encrypt(reference, reference, &theirs, BF_ENCRYPT);
  EXPECT_EQ(0, std::memcmp(ours, reference, 8));
}

TEST(ScramblePassword, Form) {
  std::string text = "0123456789abcdef";
  ScramblePassword("machinetzkapp", text);
  ASSERT_EQ(text.size(), 48u);
  EXPECT_EQ(text.substr(0, 16), "545A313030303030");  // "TZ100000"
  for (size_t i = 0; i < text.size(); i += 2) EXPECT_NE(text.substr(i, 2), "00");
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  struct LengthCase {
    size_t plain;
    size_t hex;
    const char* header;
  };
  for (const LengthCase& c :
       {LengthCase{1, 32, "545A313730303030"}, LengthCase{8, 32, "545A313030303030"},
        LengthCase{112, 240, "545A313030303030"}, LengthCase{113, 252, "545A313730303030"},
        LengthCase{255, 252, "545A313130303030"}}) {
    std::string t(c.plain, 'p');
    ScramblePassword("k", t);
    EXPECT_EQ(t.size(), c.hex) << c.plain;
    EXPECT_EQ(t.substr(0, 16), c.header) << c.plain;
  }

  std::string cut = "secret";
  ScramblePassword("k", cut, 20);
  EXPECT_EQ(cut.size(), 19u);
  std::string unchanged = "secret";
  ScramblePassword("", unchanged);
  EXPECT_EQ(unchanged, "secret");
  std::string empty;
  ScramblePassword("k", empty);
  EXPECT_EQ(empty, "");
}

TEST(ScramblePassword, PaddedBlockIsTheTextWithZeroCharacters) {
  // The one block of a 3-byte password is "abc00000" encrypted.
  std::string text = "abc";
  ScramblePassword("key", text);
  uint8_t block[8] = {'a', 'b', 'c', '0', '0', '0', '0', '0'};
  const TzBlowfish cipher(reinterpret_cast<const uint8_t*>("key"), 3);
  do cipher.EncryptBlock(block);
  while (std::memchr(block, 0, 8) != nullptr);
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", block[i]);
  EXPECT_EQ(text, "545A313530303030" + std::string(hex));
  EXPECT_EQ(ScrambleKey("HOST", "tzk", "MyApp"), "hosttzkmyapp");
}

}  // namespace
