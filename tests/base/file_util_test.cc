// File helpers on real files in a scratch folder: open modes, line reading, existence and size,
// byte-range copy and append, separators and temporary names.
#include "base/file_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "base/platform.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using tztest::ReadFile;
using tztest::WriteFile;

class FileUtil : public tztest::ScratchTest {};

TEST_F(FileUtil, OpenFileSharedModes) {
  WriteFile(Path("existing"), "abc");
  struct Case {
    const char* mode;
    bool opens_existing;
    bool creates_missing;
  };
  const Case cases[] = {
      {"r", true, false},     {"rb", true, false},   {"rt", true, false},  {"w", true, true},
      {"wb", true, true},     {"wt", true, true},    {"a", true, true},    {"ab", true, true},
      {"at", true, true},     {"r+", true, false},   {"r+b", true, false}, {"r+t", true, false},
      {"w+", true, true},     {"w+b", true, true},   {"w+t", true, true},  {"a+", true, true},
      {"a+b", true, true},    {"a+t", true, true},   {"x", false, false},  {"", false, false},
      {"rw", false, false},   {"rb+", false, false}, {"wx", false, false}, {"R", false, false},
      {"r+bt", false, false}, {"ab ", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("mode [") + c.mode + "]");
    FILE* f = OpenFileShared(Path("existing"), c.mode);
    EXPECT_EQ(f != nullptr, c.opens_existing);
    if (f) std::fclose(f);
    WriteFile(Path("existing"), "abc");  // "w" modes truncated it

    const std::string missing = Path("missing" + std::to_string(n++));
    f = OpenFileShared(missing, c.mode);
    EXPECT_EQ(f != nullptr, c.creates_missing);
    EXPECT_EQ(fs::exists(missing), c.creates_missing);
    if (f) std::fclose(f);
  }
  EXPECT_EQ(OpenFileShared("", "rb"), nullptr);
  EXPECT_EQ(OpenFileShared(Path("existing"), nullptr), nullptr);
}

TEST_F(FileUtil, OpenFileSharedBehaviour) {
  WriteFile(Path("f"), "0123456789");
  // "w" truncates, "a" always writes at the end, "r+" overwrites in place.
  FILE* f = OpenFileShared(Path("f"), "a+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_SET);
  std::fputs("AB", f);
  std::fclose(f);
  EXPECT_EQ(ReadFile(Path("f")), "0123456789AB");
  f = OpenFileShared(Path("f"), "r+b");
  ASSERT_NE(f, nullptr);
  std::fputs("xy", f);
  std::fclose(f);
  EXPECT_EQ(ReadFile(Path("f")), "xy23456789AB");
  f = OpenFileShared(Path("f"), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(ReadFile(Path("f")), "");

  // A file in use can still be removed.
  WriteFile(Path("busy"), "data");
  f = OpenFileShared(Path("busy"), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(RemoveFile(Path("busy")));
  std::fclose(f);

  // Directories are never opened as files.
  fs::create_directories(Path("folder"));
  EXPECT_EQ(OpenFileShared(Path("folder"), "rb"), nullptr);
  EXPECT_EQ(OpenFileShared(Path("folder"), "r"), nullptr);
  EXPECT_EQ(OpenFileShared(Path("folder"), "wb"), nullptr);
}

TEST_F(FileUtil, ReadLine) {
  WriteFile(Path("lines"), "one\r\ntwo\nthree\r\r\n\n\rx\nabcdefghij\nlast");
  FILE* f = OpenFileShared(Path("lines"), "rb");
  ASSERT_NE(f, nullptr);
  struct Step {
    size_t n;
    size_t length;  // returned: characters read before removing LF and CR
    const char* text;
  };
  const Step steps[] = {
      {100, 5, "one"},      // CR LF both removed
      {100, 4, "two"},      //
      {100, 8, "three\r"},  // only one CR goes after the LF
      {100, 1, ""},         // an empty line still counts its LF
      {100, 3, "\rx"},      // a CR at the start stays
      {6, 4, "abcd"},       // at most n - 2 characters
      {100, 7, "efghij"},   // the rest of that line
      {100, 4, "last"},     // last line without LF
      {100, 0, ""},         // end of file
  };
  char buffer[100];
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(ReadLine(buffer, s.n, f), s.length);
    EXPECT_STREQ(buffer, s.text);
  }
  std::fclose(f);
  char tiny[2] = {'x', 'x'};
  EXPECT_EQ(ReadLine(tiny, 2, nullptr), 0u);
  EXPECT_EQ(tiny[0], '\0');
}

TEST_F(FileUtil, ExistsSizeRemove) {
  WriteFile(Path("five"), "12345");
  WriteFile(Path("empty"), "");
  fs::create_directories(Path("folder"));
  EXPECT_TRUE(FileExists(Path("five")));
  EXPECT_TRUE(FileExists(Path("empty")));
  EXPECT_FALSE(FileExists(Path("missing")));
  EXPECT_FALSE(FileExists(Path("folder")));
  EXPECT_FALSE(FileExists(""));
  EXPECT_EQ(FileSize(Path("five")), 5u);
  EXPECT_EQ(FileSize(Path("empty")), 0u);
  EXPECT_EQ(FileSize(Path("missing")), 0u);
  EXPECT_EQ(FileSize(Path("folder")), 0u);
  EXPECT_TRUE(RemoveFile(Path("five")));
  EXPECT_FALSE(FileExists(Path("five")));
  EXPECT_FALSE(RemoveFile(Path("five")));
  EXPECT_FALSE(RemoveFile(""));
}

TEST_F(FileUtil, CopyAndAppendRanges) {
  std::string source;
  for (int i = 0; i < 40000; ++i) source.push_back(static_cast<char>('a' + i % 26));
  WriteFile(Path("src"), source);
  struct Case {
    int64_t offset;
    int64_t count;
    size_t expected_offset;
    size_t expected_length;
  };
  const Case cases[] = {
      {0, -1, 0, 40000},         // whole file, in several blocks
      {100, -1, 100, 39900},     // from the offset to the end
      {100, 50, 100, 50},        //
      {39990, 1000, 39990, 10},  // a count beyond the end copies only the rest
      {0, 16384, 0, 16384},      // exactly one block
      {16383, 16386, 16383, 16386},
      {40000, -1, 40000, 0},  // at the end: nothing
      {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " count " + std::to_string(c.count));
    WriteFile(Path("dst"), "old content");
    ASSERT_TRUE(CopyFileRange(Path("src"), Path("dst"), c.offset, c.count));
    EXPECT_TRUE(ReadFile(Path("dst")) == source.substr(c.expected_offset, c.expected_length));

    WriteFile(Path("app"), "head:");
    ASSERT_TRUE(AppendFileRange(Path("src"), Path("app"), c.offset, c.count));
    std::string expected = "head:";
    expected += source.substr(c.expected_offset, c.expected_length);
    EXPECT_TRUE(ReadFile(Path("app")) == expected);
  }
  // Append creates a missing destination; the whole-file forms.
  ASSERT_TRUE(AppendWholeFile(Path("src"), Path("new")));
  ASSERT_TRUE(AppendWholeFile(Path("src"), Path("new")));
  EXPECT_TRUE(ReadFile(Path("new")) == source + source);
  ASSERT_TRUE(CopyWholeFile(Path("src"), Path("new")));
  EXPECT_TRUE(ReadFile(Path("new")) == source);
}

TEST_F(FileUtil, CopyAndAppendFailures) {
  WriteFile(Path("src"), "content");
  fs::create_directories(Path("folder"));
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "copy");
    auto op = append ? AppendFileRange : CopyFileRange;
    EXPECT_FALSE(op("", Path("dst"), 0, -1));
    EXPECT_FALSE(op(Path("src"), "", 0, -1));
    EXPECT_FALSE(op(Path("missing"), Path("dst"), 0, -1));
    EXPECT_FALSE(op(Path("folder"), Path("dst"), 0, -1));
    EXPECT_FALSE(op(Path("src"), Path("folder"), 0, -1));
    EXPECT_FALSE(op(Path("src"), Path("no/such/dir"), 0, -1));
    EXPECT_FALSE(op(Path("src"), Path("dst"), -1, -1));
    // Never onto the source itself: nothing is lost.
    EXPECT_FALSE(op(Path("src"), Path("src"), 0, -1));
    EXPECT_EQ(ReadFile(Path("src")), "content");
  }
  if (fs::exists("/dev/full")) {
    EXPECT_FALSE(CopyFileRange(Path("src"), "/dev/full", 0, -1));
  }
}

TEST(AppendBackslash, Table) {
  const std::string sep(1, platform::kPathSeparator);
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},           {"dir", std::string("dir").append(sep)}, {"dir/", "dir/"},
#ifdef _WIN32
      {"dir\\", "dir\\"},
#else
      {"dir\\", "dir\\/"},  // a backslash is part of a name here, not a separator
#endif
      {"/", "/"},         {"a b", std::string("a b").append(sep)},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    AppendBackslash(text);
    EXPECT_EQ(text, c.out) << "[" << c.in << "]";
  }
}

// prefix, then the counter (8 hex digits), process id and random value (4 or more each), then
// the suffix and the extension.
bool LooksLikeTempName(const std::string& name, const std::string& prefix,
                       const std::string& suffix, const std::string& extension) {
  const std::string tail = suffix + (extension.empty() ? "" : "." + extension);
  if (name.size() < prefix.size() + 16 + tail.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - tail.size());
  return digits.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(FileUtil, MakeTempFileNameFormat) {
  struct Case {
    std::string extension;
    std::string prefix;
    std::string suffix;
    std::string expected_prefix;
    std::string expected_suffix;
    std::string expected_extension;
  };
  const Case cases[] = {
      {"", "", "", "", "", ""},
      {"txt", "tz", "_s", "tz", "_s", "txt"},
      {".lzh", "p", "", "p", "", "lzh"},
      {"  tab  ", " pre  fix ", " s ", "pre fix", "s", "tab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.prefix + "][" + c.suffix + "][" + c.extension + "]");
    // The directory is blank-normalised and gets its separator.
    std::string padded_dir = " ";
    padded_dir += dir_.string();
    padded_dir += "  ";
    auto name = MakeTempFileName(padded_dir, c.extension, c.prefix, c.suffix);
    ASSERT_TRUE(name.has_value());
    const std::string dir_with_sep = dir_.string() + platform::kPathSeparator;
    ASSERT_EQ(name->substr(0, dir_with_sep.size()), dir_with_sep);
    EXPECT_TRUE(LooksLikeTempName(name->substr(dir_with_sep.size()), c.expected_prefix,
                                  c.expected_suffix, c.expected_extension))
        << *name;
    EXPECT_TRUE(fs::exists(*name));
    EXPECT_EQ(fs::file_size(*name), 0u);
  }
}

TEST_F(FileUtil, MakeTempFileNameNeverRepeats) {
  std::set<std::string> names;
  for (int i = 0; i < 300; ++i) {
    auto name = MakeTempFileName(dir_.string(), "tmp", "n", "");
    ASSERT_TRUE(name.has_value());
    EXPECT_TRUE(names.insert(*name).second) << "repeated " << *name;
    if (i % 2 == 0) RemoveFile(*name);  // deleting earlier files does not bring names back
  }
}

TEST_F(FileUtil, MakeTempFileNameFailsInMissingDirectory) {
  EXPECT_FALSE(MakeTempFileName(Path("no/such/dir"), "", "", "").has_value());
  EXPECT_FALSE(CreateTempFile(Path("no/such/dir"), "", "", "").has_value());
}

// Sets the umask for one scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

mode_t Permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Temporary files are for their user alone, whatever the umask lets others have.
TEST_F(FileUtil, TempFilesArePrivate) {
  Umask open_to_all(0);
  const auto name = MakeTempFileName(dir_.string(), "", "p", "");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(Permissions(*name), 0600u);
  auto created = CreateTempFile(dir_.string(), "x", "q", "");
  ASSERT_TRUE(created.has_value());
  ASSERT_NE(created->file, nullptr);
  EXPECT_EQ(Permissions(created->path), 0600u);
  // The stream writes the file it came with.
  ASSERT_GE(std::fputs("through the stream", created->file.get()), 0);
  ASSERT_TRUE(CloseWrittenFile(created->file));
  EXPECT_EQ(ReadFile(created->path), "through the stream");
}

// A random source a test can foresee, so it can put things where the next names will fall.
uint32_t FixedRandom() { return 0x5eed1234u; }

class ForeseeableNames {
 public:
  ForeseeableNames() { SetTempNameRandomSourceForTesting(FixedRandom); }
  ~ForeseeableNames() { SetTempNameRandomSourceForTesting(nullptr); }
  ForeseeableNames(const ForeseeableNames&) = delete;
  ForeseeableNames& operator=(const ForeseeableNames&) = delete;

  // The name the generator gives for `counter` (under FixedRandom).
  static std::string Name(const std::string& dir, const std::string& prefix, uint32_t counter,
                          const std::string& extension) {
    char digits[40];
    std::snprintf(digits, sizeof digits, "%08x%04x%08x", counter,
                  static_cast<unsigned>(platform::ProcessId()), FixedRandom());
    return dir + "/" + prefix + digits + (extension.empty() ? "" : "." + extension);
  }
  // The counter of the next name: one name is made and read back.
  static uint32_t NextCounter(const std::string& dir) {
    const auto probe = MakeTempFileName(dir, "", "probe", "");
    EXPECT_TRUE(probe.has_value());
    if (!probe) return 0;
    const std::string digits = FileNamePart(*probe).substr(5, 8);
    return static_cast<uint32_t>(std::stoul(digits, nullptr, 16)) + 1;
  }
};

// Names that are taken by links (dangling ones, and ones to a file of somebody else's) are
// skipped: nothing is ever written through a link, and the file made is a new regular file.
TEST_F(FileUtil, TempFilesNeverGoThroughPlantedLinks) {
  ForeseeableNames foreseeable;
  const std::string victim = Path("victim");
  WriteFile(victim, "precious");
  const std::string nowhere = Path("nowhere");
  fs::create_directories(nowhere);
  constexpr int kPlanted = 40;
  // The next kPlanted names of `prefix` are taken by links: half to the victim, half dangling.
  const auto plant = [&](const std::string& prefix) {
    const uint32_t next = ForeseeableNames::NextCounter(dir_.string());
    for (int i = 0; i < kPlanted; ++i) {
      const std::string name = ForeseeableNames::Name(dir_.string(), prefix, next + i, "dat");
      if (i % 2 == 0) {
        fs::create_symlink(victim, name);
      } else {
        fs::create_symlink(nowhere + "/" + prefix + std::to_string(i), name);
      }
    }
  };
  plant("obj");
  const auto reserved = MakeTempFileName(dir_.string(), "dat", "obj", "");
  plant("tmp");
  auto created = CreateTempFile(dir_.string(), "dat", "tmp", "");
  ASSERT_TRUE(reserved.has_value());
  ASSERT_TRUE(created.has_value());
  ASSERT_GE(std::fputs("server data", created->file.get()), 0);
  ASSERT_TRUE(CloseWrittenFile(created->file));
  for (const std::string& path : {*reserved, created->path}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(Permissions(path), 0600u);
  }
  EXPECT_EQ(ReadFile(created->path), "server data");
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_TRUE(fs::is_empty(nowhere)) << "a dangling link was followed";
}

// Without the test's source the random part comes from the system: names made one after the
// other differ in more than the counter.
TEST_F(FileUtil, TempNamesHaveARandomPart) {
  std::set<std::string> random_parts;
  for (int i = 0; i < 8; ++i) {
    const auto name = MakeTempFileName(dir_.string(), "", "r", "");
    ASSERT_TRUE(name.has_value());
    const std::string file = FileNamePart(*name);
    random_parts.insert(file.substr(file.size() - 8));
  }
  EXPECT_GT(random_parts.size(), 1u);
}

}  // namespace

// A move stands in for a copy only where nobody could tell the difference.
TEST_F(FileUtil, MoveFileOverOnlyWhereItLooksLikeACopy) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;  // makes the destination
    bool moved;
  };
  const std::string target = Path("target");
  const Case cases[] = {
      {"missing destination", [](const std::string&) {}, true},
      {"plain file", [](const std::string& d) { WriteFile(d, "old"); }, true},
      {"symbolic link",
       [&](const std::string& d) {
         WriteFile(target, "old");
         fs::create_symlink(target, d);
       },
       false},
      {"second name of a file",
       [&](const std::string& d) {
         WriteFile(target, "old");
         fs::create_hard_link(target, d);
       },
       false},
      {"folder", [](const std::string& d) { fs::create_directories(d); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Path("source");
    const std::string destination = Path("destination");
    fs::remove_all(destination);
    fs::remove_all(target);
    WriteFile(source, "new bytes");
    c.prepare(destination);
    EXPECT_EQ(platform::MoveFileOver(source, destination), c.moved);
    EXPECT_EQ(fs::exists(source), !c.moved);
    if (c.moved) {
      EXPECT_EQ(ReadFile(destination), "new bytes");
    }
    if (fs::exists(target)) {
      EXPECT_EQ(ReadFile(target), "old");  // never written through
    }
  }
  // The permissions of the file replaced stay; a file onto itself or from nowhere is no move.
  WriteFile(Path("source"), "new");
  WriteFile(Path("kept"), "old");
  fs::permissions(Path("kept"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(platform::MoveFileOver(Path("source"), Path("kept")));
  EXPECT_EQ(fs::status(Path("kept")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(platform::MoveFileOver(Path("kept"), Path("kept")));
  EXPECT_FALSE(platform::MoveFileOver(Path("missing"), Path("kept")));
  EXPECT_FALSE(platform::MoveFileOver("", Path("kept")));
  EXPECT_FALSE(platform::MoveFileOver(Path("kept"), Path("no/such/dir/x")));
  EXPECT_EQ(ReadFile(Path("kept")), "new");

  // A private temporary file moved to a new name gets the permissions a copy would have there.
  {
    Umask usual(022);
    auto temp = CreateTempFile(dir_.string(), "", "answer", "");
    ASSERT_TRUE(temp.has_value());
    ASSERT_TRUE(CloseWrittenFile(temp->file));
    ASSERT_TRUE(platform::MoveFileOver(temp->path, Path("fresh")));
    EXPECT_EQ(Permissions(Path("fresh")), 0644u);
  }
}

// Both forms read a whole file the same way: empty, small and binary files, and failures.
TEST_F(FileUtil, ReadWholeFileIntoBufferOrText) {
  const std::string binary("a\0b\r\n\xff", 6);
  WriteFile(Path("empty"), "");
  WriteFile(Path("binary"), binary);
  WriteFile(Path("large"), std::string(300000, 'x'));
  fs::create_directories(Path("folder"));
  struct Case {
    std::string name;
    bool ok;
    std::string content;
  };
  const Case cases[] = {{"empty", true, ""},
                        {"binary", true, binary},
                        {"large", true, std::string(300000, 'x')},
                        {"missing", false, ""},
                        {"folder", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<char[]> bytes;
    size_t size = 99;
    EXPECT_EQ(ReadWholeFile(Path(c.name), &bytes, &size), c.ok);
    EXPECT_EQ(std::string(bytes ? bytes.get() : "", size), c.content);
    std::string text = "stale";
    EXPECT_EQ(ReadWholeFile(Path(c.name), &text), c.ok);
    EXPECT_EQ(text, c.content);
  }
}
