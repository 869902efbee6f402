// The LZHUF codec: exact bytes against golden files and against a plain transcription of the
// published algorithm, round trips of every size class, damaged streams, and the result codes
// of the file operations on real files.
#include "base/lzhuf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/lzhuf_format.h"
#include "base/platform.h"
#include "base/text.h"
#include "lzhuf_reference.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using tztest::ReadFile;
using tztest::WriteFile;

const fs::path kGoldenDir = fs::path(TZ_TEST_DATA_DIR) / "golden" / "lzhuf";

// Deterministic data generators (a fixed linear congruential generator, no library RNG).
struct Lcg {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

std::string RandomBytes(size_t size, uint64_t seed) {
  Lcg rng{seed};
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng.Next());
  return s;
}

// Text-like data: words from a small vocabulary with punctuation and line breaks.
std::string WordText(size_t size, uint64_t seed) {
  static const char* const kWords[] = {
      "request", "object", "table",  "the",     "a",       "server", "file",   "compress",
      "window",  "tree",   "symbol", "of",      "and",     "to",     "length", "position",
      "match",   "byte",   "stream", "Huffman", "literal", "row",    "column", "value"};
  Lcg rng{seed};
  std::string s;
  while (s.size() < size) {
    s += kWords[rng.Next() % (sizeof kWords / sizeof kWords[0])];
    const uint32_t p = rng.Next() % 16;
    s += p == 0 ? ".\r\n" : p == 1 ? ", " : " ";
  }
  s.resize(size);
  return s;
}

// Random bytes with long runs of single values and copies of earlier stretches.
std::string MixedBinary(size_t size, uint64_t seed) {
  Lcg rng{seed};
  std::string s;
  while (s.size() < size) {
    const uint32_t kind = rng.Next() % 4;
    if (kind == 0) {
      s.append(1 + rng.Next() % 40, static_cast<char>(rng.Next()));
    } else if (kind == 1 && s.size() > 100) {
      const size_t from = s.size() - 1 - rng.Next() % std::min<size_t>(s.size() - 1, 6000);
      const size_t len = 1 + rng.Next() % 30;
      for (size_t i = 0; i < len; ++i) s.push_back(s[from + i]);
    } else {
      for (uint32_t i = rng.Next() % 20; i > 0; --i) s.push_back(static_cast<char>(rng.Next()));
    }
  }
  s.resize(size);
  return s;
}

std::string AllBytesUpAndDown() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  for (int i = 255; i >= 0; --i) s.push_back(static_cast<char>(i));
  return s;
}

struct GoldenCase {
  const char* name;
  std::string input;
};

// The golden inputs. Each covers a path of the format; together they fix the exact bytes.
std::vector<GoldenCase> GoldenCases() {
  return {
      {"one_byte", "x"},
      {"three_bytes", "abc"},
      // Coded from its first byte on as a match into the space-filled window.
      {"leading_spaces", "      six spaces first, then text"},
      {"only_spaces", std::string(25, ' ')},
      // Runs longer than the longest match: several matches of at most 10 bytes.
      {"run_of_a", std::string(97, 'A')},
      {"all_bytes", AllBytesUpAndDown()},
      {"short_text",
       "LZHUF joins a sliding-window dictionary coder with adaptive Huffman coding.\n"
       "Repeated strings become (length, position) pairs; the window holds 4096 bytes and a\n"
       "match covers 3 to 10 bytes. Repeated strings become pairs; repeated strings become\n"
       "pairs again and again and again.\n"},
      // Longer than the window, with matches at every distance.
      {"words_20k", WordText(20000, 7)},
      // More than 0x8000 symbols of incompressible data: the Huffman tree is rebuilt.
      {"random_40k", RandomBytes(40000, 11)},
      // Runs, copies and noise; rebuilds with matches and literals mixed.
      {"mixed_120k", MixedBinary(120000, 5)},
  };
}

// Golden files are rewritten from the reference transcription only on request:
// TZ_REGENERATE_GOLDEN=1 objects_tests --gtest_filter='LzhufGolden*'
bool RegenerateGolden() {
  const char* flag = std::getenv("TZ_REGENERATE_GOLDEN");
  return flag != nullptr && std::string(flag) == "1";
}

TEST(LzhufGolden, CompressedBytesAreExact) {
  if (RegenerateGolden()) {
    fs::create_directories(kGoldenDir);
    for (const auto& c : GoldenCases()) {
      WriteFile(kGoldenDir / (std::string(c.name) + ".in"), c.input);
      WriteFile(kGoldenDir / (std::string(c.name) + ".lzh"), lzhuf_reference::Encode(c.input));
    }
  }
  int rebuilding_cases = 0;
  for (const auto& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    const std::string input = ReadFile(kGoldenDir / (std::string(c.name) + ".in"));
    const std::string expected = ReadFile(kGoldenDir / (std::string(c.name) + ".lzh"));
    ASSERT_EQ(input, c.input) << "golden input file differs from its generator";
    ASSERT_GE(expected.size(), 5u);

    std::string compressed;
    ASSERT_EQ(LzhufCompress(input, compressed), kLzhufOk);
    EXPECT_TRUE(compressed == expected) << "compressed bytes differ from the golden file";

    int rebuilds = 0;
    EXPECT_TRUE(lzhuf_reference::Encode(input, nullptr, &rebuilds) == expected)
        << "the reference transcription no longer produces the golden file";
    if (rebuilds > 0) ++rebuilding_cases;

    std::string restored;
    ASSERT_EQ(LzhufDecompress(expected, restored), kLzhufOk);
    EXPECT_TRUE(restored == input);
  }
  EXPECT_GE(rebuilding_cases, 2) << "the golden set must cover tree rebuilds";
}

// A few facts of the format that are visible in the golden bytes themselves.
TEST(LzhufGolden, HeaderAndShape) {
  const std::string one = ReadFile(kGoldenDir / "one_byte.lzh");
  ASSERT_GE(one.size(), 5u);
  EXPECT_EQ(one.substr(0, 4), std::string("\x01\x00\x00\x00", 4));

  // Leading spaces: the source is coded as matches into the pre-filled window, so six spaces
  // and a text cost no more than the text alone.
  std::string with_spaces;
  std::string without;
  ASSERT_EQ(LzhufCompress("      abc", with_spaces), kLzhufOk);
  ASSERT_EQ(LzhufCompress("xyzuvwabc", without), kLzhufOk);
  EXPECT_LT(with_spaces.size(), without.size());

  // 97 equal bytes: one literal and matches of at most 10 bytes; the stream is far shorter
  // than literals would be but needs at least 9 match symbols.
  const std::string run = ReadFile(kGoldenDir / "run_of_a.lzh");
  EXPECT_LT(run.size(), 4u + 40u);
  EXPECT_GT(run.size(), 4u + 9u);
}

// The library against the reference on data of many shapes and sizes: any change to the match
// search, the tie-break between equal matches, the tree update or the bit output shows here.
TEST(LzhufReference, SameBytesAsThePublishedAlgorithm) {
  struct Case {
    const char* name;
    std::string data;
  };
  std::vector<Case> cases = {
      {"random_small", RandomBytes(1000, 1)},
      {"random_70k", RandomBytes(70000, 2)},
      {"words_150k", WordText(150000, 3)},
      {"mixed_300k", MixedBinary(300000, 4)},
      {"zeros_50k", std::string(50000, '\0')},
      {"spaces_then_random", std::string(5000, ' ') + RandomBytes(5000, 6)},
      {"short_tail", WordText(4097, 8)},
  };
  // A real program from the machine when there is one.
  for (const char* path : {"/bin/sh", "/usr/bin/env"}) {
    std::string data = ReadFile(path);
    if (!data.empty()) {
      if (data.size() > 400000) data.resize(400000);
      cases.push_back({path, data});
      break;
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string compressed;
    ASSERT_EQ(LzhufCompress(c.data, compressed), kLzhufOk);
    EXPECT_TRUE(compressed == lzhuf_reference::Encode(c.data));
    std::string restored;
    ASSERT_EQ(LzhufDecompress(compressed, restored), kLzhufOk);
    EXPECT_TRUE(restored == c.data);
  }
}

TEST(LzhufRoundTrip, AllSizeClasses) {
  const size_t sizes[] = {1,    2,    3,    9,    10,   11,   12,    100,   4085,
                          4086, 4095, 4096, 4097, 4106, 8192, 65536, 100003};
  for (size_t size : sizes) {
    for (int kind = 0; kind < 3; ++kind) {
      const std::string data = kind == 0   ? RandomBytes(size, size)
                               : kind == 1 ? WordText(size, size)
                                           : std::string(size, 'z');
      SCOPED_TRACE("size " + std::to_string(size) + " kind " + std::to_string(kind));
      std::string compressed;
      ASSERT_EQ(LzhufCompress(data, compressed), kLzhufOk);
      std::string restored;
      ASSERT_EQ(LzhufDecompress(compressed, restored), kLzhufOk);
      ASSERT_TRUE(restored == data);
    }
  }
}

TEST(LzhufRoundTrip, SeveralMegabytes) {
  std::string data = MixedBinary(2'500'000, 9) + WordText(1'500'000, 10);
  std::string compressed;
  ASSERT_EQ(LzhufCompress(data, compressed), kLzhufOk);
  EXPECT_LT(compressed.size(), data.size());
  EXPECT_EQ(compressed.substr(0, 4), std::string("\x00\x09\x3d\x00", 4));  // 4,000,000
  std::string restored;
  ASSERT_EQ(LzhufDecompress(compressed, restored), kLzhufOk);
  EXPECT_TRUE(restored == data);
}

TEST(LzhufMemory, EmptyInputAndShortHeaders) {
  std::string out;
  EXPECT_EQ(LzhufCompress("", out), kLzhufEmpty);
  EXPECT_EQ(out, std::string(4, '\0'));
  EXPECT_EQ(LzhufDecompress(std::string(4, '\0'), out), kLzhufEmpty);
  EXPECT_TRUE(out.empty());
  for (size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(LzhufDecompress(std::string(n, '\x05'), out), kLzhufTruncated) << n;
    EXPECT_TRUE(out.empty());
  }
}

// Cutting a stream anywhere: the decoder stops with kLzhufTruncated and what it produced is a
// prefix of the original. A cut inside the zero padding of the last byte is no cut at all.
TEST(LzhufDamaged, TruncatedStreams) {
  const std::string data = WordText(30000, 12);
  std::string compressed;
  ASSERT_EQ(LzhufCompress(data, compressed), kLzhufOk);
  for (size_t keep = 4; keep < compressed.size(); keep += 1 + keep / 7) {
    SCOPED_TRACE(keep);
    std::string out;
    const int rc = LzhufDecompress(std::string_view(compressed).substr(0, keep), out);
    EXPECT_EQ(rc, kLzhufTruncated);
    EXPECT_LT(out.size(), data.size());
    EXPECT_TRUE(data.compare(0, out.size(), out) == 0);
  }
  std::string out;
  EXPECT_EQ(LzhufDecompress(std::string_view(compressed).substr(0, compressed.size() - 1), out),
            kLzhufTruncated);
}

// Flipped bits and announced lengths that do not fit: never outside the buffers (the asan
// build checks), never more output than announced, the same output as the reference decoder
// as far as the stream carries data.
TEST(LzhufDamaged, CorruptedStreamsAgreeWithReference) {
  const std::string data = MixedBinary(20000, 13);
  std::string compressed;
  ASSERT_EQ(LzhufCompress(data, compressed), kLzhufOk);
  Lcg rng{99};
  for (int round = 0; round < 60; ++round) {
    std::string damaged = compressed;
    for (int flips = 1 + round % 4; flips > 0; --flips) {
      const size_t at = 4 + rng.Next() % (damaged.size() - 4);
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << (rng.Next() % 8)));
    }
    if (round % 5 == 0) {  // announce a different length, sometimes a much larger one
      const uint32_t length = round % 10 == 0 ? 0xFFFFFFFFu : rng.Next() % 40000 + 1;
      for (int i = 0; i < 4; ++i) damaged[i] = static_cast<char>(length >> (8 * i));
    }
    uint32_t announced = 0;
    for (int i = 0; i < 4; ++i) announced |= uint32_t(uint8_t(damaged[i])) << (8 * i);
    SCOPED_TRACE(round);
    std::string out;
    const int rc = LzhufDecompress(damaged, out);
    ASSERT_TRUE(rc == kLzhufOk || rc == kLzhufTruncated) << rc;
    ASSERT_LE(out.size(), announced);
    if (rc == kLzhufOk) {
      ASSERT_EQ(out.size(), announced);
    }
    if (announced <= 200000) {
      const std::string reference = lzhuf_reference::Decode(damaged);
      ASSERT_TRUE(reference.compare(0, out.size(), out) == 0);
      if (rc == kLzhufOk) {
        ASSERT_TRUE(reference == out);
      }
    }
  }
}

TEST(LzhufDamaged, HugeAnnouncedLengthStopsAtTheEndOfTheData) {
  for (const std::string& body :
       {std::string(), std::string(1, '\0'), std::string(100, '\xFF'), RandomBytes(5000, 14)}) {
    std::string stream = std::string("\xFF\xFF\xFF\xFF", 4) + body;
    std::string out;
    EXPECT_EQ(LzhufDecompress(stream, out), kLzhufTruncated);
    // Every symbol takes at least one bit and gives at most 10 bytes.
    EXPECT_LE(out.size(), (body.size() * 8 + 64) * 10);
  }
}

// -------------------------------------------------------------------------------------------
// The file operations on real files.

class LzhufFiles : public tztest::ScratchTest {};

TEST_F(LzhufFiles, RoundTripThroughFilesMatchesMemory) {
  const std::string data = MixedBinary(300000, 15);
  WriteFile(Path("plain"), data);
  ASSERT_EQ(LzhufCompressFile(Path("plain"), Path("packed")), kLzhufOk);
  std::string in_memory;
  ASSERT_EQ(LzhufCompress(data, in_memory), kLzhufOk);
  EXPECT_TRUE(ReadFile(Path("packed")) == in_memory);
  ASSERT_EQ(LzhufDecompressFile(Path("packed"), Path("restored")), kLzhufOk);
  EXPECT_TRUE(ReadFile(Path("restored")) == data);
}

TEST_F(LzhufFiles, EmptySource) {
  WriteFile(Path("empty"), "");
  EXPECT_EQ(LzhufCompressFile(Path("empty"), Path("empty.lzh")), kLzhufEmpty);
  EXPECT_EQ(ReadFile(Path("empty.lzh")), std::string(4, '\0'));
  EXPECT_EQ(LzhufDecompressFile(Path("empty.lzh"), Path("out")), kLzhufEmpty);
  EXPECT_TRUE(fs::exists(Path("out")));
  EXPECT_EQ(fs::file_size(Path("out")), 0u);
}

TEST_F(LzhufFiles, ResultCodesOfBadArguments) {
  WriteFile(Path("plain"), "some text to compress, some text to compress");
  ASSERT_EQ(LzhufCompressFile(Path("plain"), Path("good.lzh")), kLzhufOk);
  WriteFile(Path("short.lzh"), "\x10\x00");
  fs::create_directories(Path("folder"));
  struct Case {
    const char* what;
    bool compress;
    std::string source;
    std::string destination;
    int expected;
  };
  const Case cases[] = {
      {"missing source", true, Path("missing"), Path("x"), kLzhufCannotOpen},
      {"missing source", false, Path("missing"), Path("x"), kLzhufCannotOpen},
      {"directory source", true, Path("folder"), Path("x"), kLzhufCannotOpen},
      {"directory source", false, Path("folder"), Path("x"), kLzhufCannotOpen},
      {"empty source path", true, "", Path("x"), kLzhufCannotOpen},
      {"directory destination", true, Path("plain"), Path("folder"), kLzhufCannotOpen},
      {"destination in missing folder", true, Path("plain"), Path("no/such/file"),
       kLzhufCannotOpen},
      {"destination in missing folder", false, Path("good.lzh"), Path("no/such/file"),
       kLzhufCannotOpen},
      {"header cut short", false, Path("short.lzh"), Path("x"), kLzhufTruncated},
      {"destination full", true, Path("plain"), "/dev/full", kLzhufWriteFailed},
      {"destination full", false, Path("good.lzh"), "/dev/full", kLzhufWriteFailed},
  };
  for (const auto& c : cases) {
    if (c.destination == "/dev/full" && !fs::exists("/dev/full")) continue;
    SCOPED_TRACE(std::string(c.what) + (c.compress ? " (compress)" : " (decompress)"));
    const int rc = c.compress ? LzhufCompressFile(c.source, c.destination)
                              : LzhufDecompressFile(c.source, c.destination);
    EXPECT_EQ(rc, c.expected);
  }
}

TEST_F(LzhufFiles, SourceAndDestinationTheSameFileLosesNothing) {
  const std::string data = WordText(5000, 16);
  WriteFile(Path("same"), data);
  EXPECT_EQ(LzhufCompressFile(Path("same"), Path("same")), kLzhufCannotOpen);
  EXPECT_EQ(LzhufCompressFile(Path("same"), (dir_ / "." / "same").string()), kLzhufCannotOpen);
  EXPECT_TRUE(ReadFile(Path("same")) == data);
  ASSERT_EQ(LzhufCompressFile(Path("same"), Path("same.lzh")), kLzhufOk);
  const std::string packed = ReadFile(Path("same.lzh"));
  EXPECT_EQ(LzhufDecompressFile(Path("same.lzh"), Path("same.lzh")), kLzhufCannotOpen);
  EXPECT_TRUE(ReadFile(Path("same.lzh")) == packed);
}

// Sources that cannot be read even by root: a path that runs through a regular file, and a
// directory (which opens on POSIX but fails on the first read).
TEST_F(LzhufFiles, UnreadableSource) {
  WriteFile(Path("plain"), "data");
  EXPECT_EQ(LzhufCompressFile(Path("plain") + "/secret", Path("x")), kLzhufCannotOpen);
  fs::create_directory(Path("dir"));
  EXPECT_NE(LzhufCompressFile(Path("dir"), Path("y")), kLzhufOk);
  EXPECT_NE(LzhufDecompressFile(Path("dir"), Path("z")), kLzhufOk);
}

// A source of 4 GiB does not fit the 32-bit header and is refused before anything is read.
TEST_F(LzhufFiles, SourceTooLargeForTheHeader) {
  { std::ofstream create(Path("huge"), std::ios::binary); }
  std::error_code ec;
  fs::resize_file(Path("huge"), 0x100000000ull, ec);  // sparse: no disk space used
  if (ec) GTEST_SKIP() << "cannot create a sparse 4 GiB file here";
  EXPECT_EQ(LzhufCompressFile(Path("huge"), Path("huge.lzh")), kLzhufCannotOpen);
}

TEST_F(LzhufFiles, TruncatedFileKeepsWhatWasDecoded) {
  const std::string data = WordText(50000, 17);
  std::string packed;
  ASSERT_EQ(LzhufCompress(data, packed), kLzhufOk);
  WriteFile(Path("cut.lzh"), packed.substr(0, packed.size() / 2));
  EXPECT_EQ(LzhufDecompressFile(Path("cut.lzh"), Path("cut")), kLzhufTruncated);
  const std::string partial = ReadFile(Path("cut"));
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), data.size());
  EXPECT_TRUE(data.compare(0, partial.size(), partial) == 0);
}

}  // namespace
