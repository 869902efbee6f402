// Conversions between the library's UTF-8 and the modified UTF-8 of the Java native interface.
#include <gtest/gtest.h>

#include <string>

#include "base/utf.h"

namespace {

struct Case {
  const char* name;
  std::string modified;
  std::string utf8;
};

// Pairs that convert into each other in both directions.
const Case kRoundTrips[] = {
    {"ascii", "TZ_CMD=|LOCAL:VARIABLE:GET|", "TZ_CMD=|LOCAL:VARIABLE:GET|"},
    {"empty", "", ""},
    {"two-byte", "h\xC3\xA9", "h\xC3\xA9"},
    {"three-byte", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    // U+1F600 is the surrogate pair D83D DE00; U+1D11E is D834 DD1E.
    {"emoji", "a\xED\xA0\xBD\xED\xB8\x80z", "a\xF0\x9F\x98\x80z"},
    {"two supplementary", "\xED\xA0\xB4\xED\xB4\x9E\xED\xA0\xBD\xED\xB8\x80",
     "\xF0\x9D\x84\x9E\xF0\x9F\x98\x80"},
    {"last plane", "\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x8F\xBF\xBF"},
};

TEST(ModifiedUtf8Test, ConvertsBothWays) {
  for (const Case& c : kRoundTrips) {
    EXPECT_EQ(ModifiedUtf8ToUtf8(c.modified), c.utf8) << c.name;
    EXPECT_EQ(Utf8ToModifiedUtf8(c.utf8), c.modified) << c.name;
  }
}

TEST(ModifiedUtf8Test, IllFormedInputBecomesReplacementCharacter) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const Case kCases[] = {
      {"lone high surrogate", "a\xED\xA0\xBDz", "a" + kFffd + "z"},
      {"lone low surrogate", "\xED\xB8\x80", kFffd},
      {"high at the end", "x\xED\xA0\xBD", "x" + kFffd},
      {"two highs", "\xED\xA0\xBD\xED\xA0\xBD\xED\xB8\x80", kFffd + "\xF0\x9F\x98\x80"},
      // The library's text ends at a NUL, so a Java U+0000 cannot pass through unchanged.
      {"modified NUL", std::string("a\xC0\x80z"), "a" + kFffd + "z"},
      {"stray continuation", "\x80", kFffd},
      {"truncated", "\xE2\x82", kFffd + kFffd},
  };
  for (const Case& c : kCases) EXPECT_EQ(ModifiedUtf8ToUtf8(c.modified), c.utf8) << c.name;
}

TEST(ModifiedUtf8Test, ResultsForJavaAreAlwaysWellFormed) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const Case kCases[] = {
      {"latin-1 byte", "caf" + kFffd, "caf\xE9"},
      {"surrogate in UTF-8", kFffd + kFffd + kFffd, "\xED\xA0\xBD"},
      {"overlong", kFffd + kFffd, "\xC0\xAF"},
      {"beyond U+10FFFF", kFffd + kFffd + kFffd + kFffd, "\xF4\x90\x80\x80"},
      {"embedded NUL",
       std::string("a\xC0\x80"
                   "b"),
       std::string("a\0b", 3)},
  };
  for (const Case& c : kCases) EXPECT_EQ(Utf8ToModifiedUtf8(c.utf8), c.modified) << c.name;
}

TEST(ModifiedUtf8Test, PlainAscii) {
  EXPECT_TRUE(IsPlainAscii("abc ~"));
  EXPECT_TRUE(IsPlainAscii(""));
  EXPECT_FALSE(IsPlainAscii(std::string("a\0b", 3)));
  EXPECT_FALSE(IsPlainAscii("\xC3\xA9"));
}

}  // namespace
