// The primary-value index against a plain map: random inserts, replacements, removals (with the
// backward shift of following entries), growth and renumbering.
#include "table/primary_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

// Builds a digest from n: bytes 0 to 7 hold a 64-bit hash, lowest byte first, and bytes 8 and 15
// hold the two low bytes of n, so every n below 3000 gives a distinct digest.
IntdbPrimaryDigest Key(uint32_t n, bool clustered) {
  IntdbPrimaryDigest key{};
  // Clustered keys share their high hash bits, so they fight for neighbouring slots.
  const uint64_t hash = clustered ? (uint64_t{0xABCD} << 48) | n : n * 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 8; ++i) key.bytes[i] = static_cast<uint8_t>(hash >> (8 * i));
  key.bytes[8] = static_cast<uint8_t>(n);
  key.bytes[15] = static_cast<uint8_t>(n >> 8);
  return key;
}

// Mirrors random operations on a std::map: Insert must return true only for a new key, Set adds or
// overwrites, and cases 2 and 3 both remove.
TEST(PrimaryIndexTest, BehavesLikeAMap) {
  for (bool clustered : {false, true}) {
    std::mt19937 random(clustered ? 5 : 6);
    IntdbPrimaryIndex index;
    std::map<uint32_t, int32_t> expected;
    for (int step = 0; step < 20000; ++step) {
      const uint32_t n = random() % 3000;
      const int32_t row = static_cast<int32_t>(random() % 100000);
      switch (random() % 4) {
        case 0:
          EXPECT_EQ(index.Insert(Key(n, clustered), row), expected.count(n) == 0);
          // emplace keeps an existing value, matching an Insert that refuses a key already
          // present.
          expected.emplace(n, row);
          break;
        case 1:
          index.Set(Key(n, clustered), row);
          expected[n] = row;
          break;
        default:
          index.Remove(Key(n, clustered));
          expected.erase(n);
          break;
      }
      // Every 997 steps the size and all 3000 possible lookups are compared, so absent keys must
      // also return -1.
      if (step % 997 == 0) {
        ASSERT_EQ(index.size(), expected.size());
        for (uint32_t k = 0; k < 3000; ++k) {
          const auto it = expected.find(k);
          ASSERT_EQ(index.Find(Key(k, clustered)), it == expected.end() ? -1 : it->second) << k;
        }
      }
    }
    // Reserve must keep the entries; Renumber replaces each stored row r with moved[r], here 99999
    // - r, and every row is below 100000, so each entry has a mapping.
    index.Reserve(10000);
    std::vector<int32_t> moved(100000);
    for (size_t r = 0; r < moved.size(); ++r) moved[r] = static_cast<int32_t>(99999 - r);
    index.Renumber(moved);
    for (const auto& [k, row] : expected) ASSERT_EQ(index.Find(Key(k, clustered)), 99999 - row);
    // After Clear nothing is found and the index reports empty.
    index.Clear();
    EXPECT_EQ(index.Find(Key(1, clustered)), -1);
    EXPECT_TRUE(index.empty());
  }
}

}  // namespace
