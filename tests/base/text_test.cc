// Text helpers and keyed string lists.
#include "base/text.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/keyed_string_list.h"
#include "base/md5.h"

namespace {

// One table row: the input, whether every blank is to go rather than runs being collapsed, and the
// expected text; both normalisation tables share it.
struct NormalizeCase {
  const char* in;
  bool remove_all;
  const char* out;
};

// Leading and trailing blanks are trimmed and each inner run of blanks and tabs becomes one space
// unless remove_all is set, in which case none is left; an LF here is dropped outright, so "a\nb"
// gives "ab".
TEST(NormalizeBlanks, Table) {
  const NormalizeCase cases[] = {
      {"", false, ""},
      {"abc", false, "abc"},
      {" a   b ", false, "a b"},
      {"a\tb", false, "a b"},
      {"a\nb", false, "ab"},
      {" a b ", true, "ab"},
      {"a  b", true, "ab"},
      {"   ", false, ""},
      {"   ", true, ""},
      {"a\rb", false, "a\rb"},        // no blank, tab or LF: unchanged
      {"a \rb", false, "a \rb"},      // blanks only: the CR stays
      {"a\t\rb", false, "a b"},       // a tab present: every CR goes
      {"\t a \n b\t", false, "a b"},  // one leading and one trailing blank removed
      {"\t a \n b\t", true, "ab"},
      {"  x  ", false, "x"},
  };
  for (const auto& c : cases) {
    // NormalizeBlanks edits its argument, so each row works on a fresh copy.
    std::string text = c.in;
    NormalizeBlanks(text, c.remove_all);
    EXPECT_EQ(text, c.out) << "input [" << c.in << "] remove_all=" << c.remove_all;
  }
}

// Unlike NormalizeBlanks, the in-place form turns an LF or a CR LF pair into a single space:
// "a\tb\nc" gives "a b c" and "a\r\nb" gives "a b".
TEST(NormalizeBlanksInPlace, Table) {
  const NormalizeCase cases[] = {
      {"  a  b  ", false, "a b"},
      {"a\tb\nc", false, "a b c"},
      {"a\r\nb", false, "a b"},
      {" a b ", true, "ab"},
      {"", false, ""},
      {"x= 1 ", false, "x= 1"},
  };
  for (const auto& c : cases) {
    // strcpy has no bound, so every input in the table must fit in 64 bytes with its NUL.
    char buffer[64];
    std::strcpy(buffer, c.in);
    NormalizeBlanksInPlace(buffer, c.remove_all);
    EXPECT_STREQ(buffer, c.out) << "input [" << c.in << "]";
  }
}

TEST(TextHelpers, TrimUnescapeCase) {
  // TrimBlanks removes spaces only: in "\t a " the trailing space goes but the leading tab stays.
  std::string t = "  a b  ";
  TrimBlanks(t);
  EXPECT_EQ(t, "a b");
  t = "\t a ";
  TrimBlanks(t);
  EXPECT_EQ(t, "\t a");

  // Each doubled marker becomes one, so "||" gives "|" and "|||" gives "||".
  t = "a||b|||c";
  UnescapeDoubled(t, '|');
  EXPECT_EQ(t, "a|b||c");

  // Only ASCII letters change case; the byte 0xE9 passes through both calls.
  t = "aZ\xe9";
  ToUpperText(t);
  EXPECT_EQ(t, "AZ\xe9");
  ToLowerText(t);
  EXPECT_EQ(t, "az\xe9");

  // The result is exactly -1, 0 or 1, a proper prefix sorts first, and a null pointer compares
  // equal to anything.
  EXPECT_EQ(CompareNoCase("abc", "ABC"), 0);
  EXPECT_EQ(CompareNoCase("abc", "abd"), -1);
  EXPECT_EQ(CompareNoCase("b", "A"), 1);
  EXPECT_EQ(CompareNoCase("ab", "abc"), -1);
  EXPECT_EQ(CompareNoCase("\xe9", "a"), 1);  // unsigned bytes
  EXPECT_EQ(CompareNoCase(static_cast<const char*>(nullptr), "a"), 0);
  // '_' (0x5F) sorts after 'Z' but before 'a': lower-casing decides.
  EXPECT_EQ(CompareNoCase("_", "A"), -1);

  // The result is the offset of the first match, npos when there is none or the needle is longer,
  // and 0 for an empty needle.
  EXPECT_EQ(FindNoCase("Hello World", "WORLD"), 6u);
  EXPECT_EQ(FindNoCase("Hello", "xyz"), std::string_view::npos);
  EXPECT_EQ(FindNoCase("ab", "abc"), std::string_view::npos);
  EXPECT_EQ(FindNoCase("ab", ""), 0u);
}

// With true, '%', LF, '|', '/' and 0x7F become a percent sign and two hex digits, while '+', space
// and 0xFF stay; with false, '|' is left alone.
TEST(EscapeText, KnownForms) {
  std::string t = "100% done";
  EscapeText(t, true);
  EXPECT_EQ(t, "100%25 done");
  t = "a\nb|c/d\x7f";
  EscapeText(t, true);
  EXPECT_EQ(t, "a%0ab%7Cc%2Fd%7F");
  t = "a+b \xff";
  EscapeText(t, true);
  EXPECT_EQ(t, "a+b \xff");
  t = "x|y";
  EscapeText(t, false);
  EXPECT_EQ(t, "x|y");
}

// '+' is left out because UnescapeText turns a bare '+' into a space, as the last check shows, and
// NUL is left out because the loop starts at 1.
TEST(EscapeText, RoundTripsEveryByteButPlusAndNul) {
  std::string original;
  for (int c = 1; c < 256; ++c) {
    if (c != '+') original += static_cast<char>(c);
  }
  std::string t = original;
  EscapeText(t, true);
  UnescapeText(t, true);
  EXPECT_EQ(t, original);
  t = "a+b";
  EscapeText(t, true);
  UnescapeText(t, true);
  EXPECT_EQ(t, "a b");
}

// Decoding is a single pass, so "%2541" gives "%41" and not "A"; a '%' with fewer than two
// characters after it, as in "%4", "ab%" or a trailing "%41%", is kept as it is.
TEST(UnescapeText, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"%2541", "%41"}, {"%41%42", "AB"},  {"a+b", "a b"}, {"%4", "%4"},   {"ab%", "ab%"},
      {"%zz", "?"},     {"%4gh", "\x04h"}, {"x%25", "x%"}, {"%41%", "A%"},
  };
  for (const auto& [in, out] : cases) {
    std::string t = in;
    UnescapeText(t, true);
    EXPECT_EQ(t, out) << "input [" << in << "]";
  }
}

// At most eight digits are read ("123456789" gives 0x12345678), reading stops at the first
// character that is not taken as a digit ("ff g" gives 0xFF), and no digits give 0.
TEST(ParseHex, Table) {
  EXPECT_EQ(ParseHex("1A2b"), 0x1A2Bu);
  EXPECT_EQ(ParseHex("123456789"), 0x12345678u);
  EXPECT_EQ(ParseHex("zz"), 0u);
  EXPECT_EQ(ParseHex(""), 0u);
  EXPECT_EQ(ParseHex(":"), 0xAu);  // punctuation from '*' to '?' gives its low four bits
  EXPECT_EQ(ParseHex("ff g"), 0xFFu);
}

// A leading blank and a sign are accepted, reading stops at the first non-digit, and values beyond
// the 32-bit range are clamped to INT32_MAX or INT32_MIN.
TEST(ParseDecimal, Table) {
  EXPECT_EQ(ParseDecimal("42"), 42);
  EXPECT_EQ(ParseDecimal(" -7x"), -7);
  EXPECT_EQ(ParseDecimal("+3"), 3);
  EXPECT_EQ(ParseDecimal("abc"), 0);
  EXPECT_EQ(ParseDecimal(""), 0);
  EXPECT_EQ(ParseDecimal("99999999999999999999"), 2147483647);
  EXPECT_EQ(ParseDecimal("-99999999999999999999"), -2147483647 - 1);
}

TEST(Md5Hex, Rfc1321Suite) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Md5Hex(in), out) << in;
  EXPECT_EQ(Md5Hex(std::string("abc\0def", 7)), Md5Hex("abc"));  // up to the NUL
}

// Lengths 0 to 299 cross several 64-byte block boundaries, and Md5Raw's 16 raw bytes are compared
// with the MD5 digest from OpenSSL's EVP_Digest.
TEST(Md5Hex, AgreesWithOpenSslAcrossBlockBoundaries) {
  std::mt19937 random(11);
  for (size_t length = 0; length < 300; ++length) {
    std::string text(length, ' ');
    for (char& c : text) c = static_cast<char>(1 + random() % 255);  // no NUL
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ASSERT_EQ(EVP_Digest(text.data(), text.size(), expected, &size, EVP_md5(), nullptr), 1);
    uint8_t ours[16];
    Md5Raw(text, ours);
    EXPECT_EQ(0, std::memcmp(ours, expected, 16)) << "length " << length;
  }
}

TEST(Md5Lanes, AgreesWithOpenSslForEveryShortLengthAndCount) {
  std::mt19937 random(12);
  // count runs from 0 through kMd5Lanes inclusive; each lane k gets length (first + 7k) mod
  // (kMd5LaneMaxLength + 1), so the lanes in one call differ in length and wrap back to short
  // texts.
  for (size_t count = 0; count <= kMd5Lanes; ++count) {
    for (size_t first = 0; first <= kMd5LaneMaxLength; ++first) {
      std::string texts[kMd5Lanes];
      const uint8_t* messages[kMd5Lanes];
      size_t lengths[kMd5Lanes];
      for (size_t k = 0; k < count; ++k) {
        texts[k].resize((first + 7 * k) % (kMd5LaneMaxLength + 1));
        for (char& c : texts[k]) c = static_cast<char>(random() % 256);  // NUL bytes count too
        messages[k] = reinterpret_cast<const uint8_t*>(texts[k].data());
        lengths[k] = texts[k].size();
      }
      // Rows past count are filled by nothing in the test and only the first count digests are
      // checked.
      uint8_t digests[kMd5Lanes][16];
      Md5Lanes(messages, lengths, count, digests);
      for (size_t k = 0; k < count; ++k) {
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(texts[k].data(), texts[k].size(), expected, &size, EVP_md5(), nullptr),
                  1);
        EXPECT_EQ(0, std::memcmp(digests[k], expected, 16)) << "length " << lengths[k];
      }
    }
  }
}

// Digesting many texts at once gives each text's own digest, whatever the mix of lengths
// (one block or more), the count (a multiple of the lane count or not) and the bytes (NULs too).
TEST(Md5Many, AgreesWithOpenSsl) {
  std::mt19937 random(13);
  std::vector<std::string> texts;
  for (size_t length = 0; length < 140; ++length) {
    std::string text(length, ' ');
    for (char& c : text) c = static_cast<char>(random() % 256);
    texts.push_back(std::move(text));
    // Now and then a run of up to 55 'k' bytes is added, so the list holds more texts than
    // lengths.
    if (random() % 3 == 0) texts.push_back(std::string(random() % 56, 'k'));
  }
  // The counts include zero, small values and the whole list; views covers only the first count
  // texts.
  for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, texts.size()}) {
    std::vector<std::string_view> views(texts.begin(), texts.begin() + count);
    std::unique_ptr<uint8_t[][16]> digests(new uint8_t[count + 1][16]);
    Md5DigestMany(views.data(), count, digests.get());
    for (size_t i = 0; i < count; ++i) {
      unsigned char expected[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      ASSERT_EQ(EVP_Digest(texts[i].data(), texts[i].size(), expected, &size, EVP_md5(), nullptr),
                1);
      EXPECT_EQ(0, std::memcmp(digests[i], expected, 16)) << "text " << i << " of " << count;
    }
  }
}

TEST(KeyedStringList, NormalisesKeys) {
  // A default list folds keys: trimmed, inner runs collapsed to one space and upper-cased ("  my
  // key " is stored as "MY KEY"), and lookups fold the same way, tabs included.
  TzKeyedStringList list;
  list.Set("  my   key ", "v");
  EXPECT_EQ(list.KeyAt(0), "MY KEY");
  EXPECT_EQ(list.Get("my key"), "v");
  EXPECT_TRUE(list.Exists("MY\tKEY"));
  EXPECT_EQ(list.Get("other"), "");
  list.Remove(" my key");
  EXPECT_EQ(list.size(), 0u);

  // Passing true keeps case, so "Key" and "KEY" are two entries and "key" matches neither.
  TzKeyedStringList sensitive(true);
  sensitive.Set("Key", "1");
  sensitive.Set("KEY", "2");
  EXPECT_EQ(sensitive.size(), 2u);
  EXPECT_EQ(sensitive.Get("Key"), "1");
  EXPECT_FALSE(sensitive.Exists("key"));
}

TEST(KeyedStringList, PairsOrderAndKeyAt) {
  TzKeyedStringList list;
  // An empty key makes Set parse ';'-separated pairs: a bare "c" gets an empty value, "=skipped"
  // is dropped for its empty key, and the later "a=3" replaces "a=1"; KeyAt follows sorted key
  // order and gives "" for any index out of range.
  list.Set("", "c;a=1;b=2;=skipped;a=3");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.Get("A"), "3");
  EXPECT_EQ(list.Get("b"), "2");
  EXPECT_TRUE(list.Exists("c"));
  EXPECT_EQ(list.Get("c"), "");
  EXPECT_EQ(list.KeyAt(0), "A");
  EXPECT_EQ(list.KeyAt(2), "C");
  EXPECT_EQ(list.KeyAt(1), "B");
  EXPECT_EQ(list.KeyAt(3), "");
  EXPECT_EQ(list.KeyAt(-1), "");
  list.Set("", "x= padded value ");
  EXPECT_EQ(list.Get("x"), " padded value ");  // values are not trimmed

  // Keys sort by unsigned byte, with a prefix before the longer key.
  TzKeyedStringList bytes(true);
  bytes.Set("\xe9", "1");
  bytes.Set("z", "2");
  bytes.Set("zz", "3");
  EXPECT_EQ(bytes.KeyAt(0), "z");  // shorter first, high bytes last
  EXPECT_EQ(bytes.KeyAt(1), "zz");
  EXPECT_EQ(bytes.KeyAt(2), "\xe9");
}

TEST(KeyedStringList, MergeAndCopy) {
  TzKeyedStringList sensitive(true);
  sensitive.Set("A", "upper");
  sensitive.Set("a", "lower");
  TzKeyedStringList folded;
  // Both keys fold to "A" in the case-insensitive list, so Merge leaves one entry.
  folded.Merge(sensitive);
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded.Get("a"), "lower");  // 'a' sorts after 'A' and wins

  TzKeyedStringList copy;
  copy.Set("old", "1");
  // CopyFrom drops the earlier entries and takes over the source's case sensitivity, which Clear
  // then keeps.
  copy.CopyFrom(sensitive);
  EXPECT_TRUE(copy.caseSensitive());
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_FALSE(copy.Exists("OLD"));
  copy.Clear();
  EXPECT_TRUE(copy.caseSensitive());
}

}  // namespace
