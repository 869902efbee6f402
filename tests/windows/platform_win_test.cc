// The platform layer on Windows (run under wine64): names with non-ASCII letters cross to the
// system as UTF-16, new files are created exclusively, temporary names land in the user's
// temporary folder with the Windows separator, moves replace plain files only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/file_util.h"
#include "base/platform.h"

namespace fs = std::filesystem;

namespace {

class PlatformWin : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = platform::TempDirectory() + "tz_platform_win_" + std::to_string(platform::ProcessId()) +
           "\\";
    fs::remove_all(Wide(dir_));
    fs::create_directories(Wide(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(Wide(dir_), ec);
  }
  static fs::path Wide(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
  }
  std::string dir_;
};

TEST_F(PlatformWin, TemporaryFolderEndsInBackslash) {
  const std::string temp = platform::TempDirectory();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '\\');
  std::string path = "C:\\dir";
  platform::AppendPathSeparator(path);
  EXPECT_EQ(path, "C:\\dir\\");
  platform::AppendPathSeparator(path);
  EXPECT_EQ(path, "C:\\dir\\");
  EXPECT_FALSE(platform::MachineName().empty());
  EXPECT_FALSE(platform::UserName().empty());
  unsigned char bytes[64] = {};
  unsigned char zero[64] = {};
  ASSERT_TRUE(platform::RandomBytes(bytes, sizeof bytes));
  EXPECT_NE(std::memcmp(bytes, zero, sizeof bytes), 0);
}

TEST_F(PlatformWin, NonAsciiNamesRoundTrip) {
  // "été €.txt", "Ωmega", "日本" in UTF-8.
  for (const std::string name :
       {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.txt", "\xCE\xA9mega", "\xE6\x97\xA5\xE6\x9C\xAC"}) {
    SCOPED_TRACE(name);
    const std::string path = dir_ + name;
    FILE* created = platform::CreateNewFile(path);
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(std::fwrite("abc", 1, 3, created), 3u);
    ASSERT_EQ(std::fclose(created), 0);
    // The name the system holds is the UTF-16 form of the UTF-8 name.
    EXPECT_TRUE(fs::exists(Wide(path)));
    errno = 0;
    EXPECT_EQ(platform::CreateNewFile(path), nullptr) << "an existing name is never reused";
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(FileSize(path), 3u);
    TzFilePtr read(OpenFileShared(path, "rb"));
    ASSERT_TRUE(read);
    char buffer[8] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, read.get()), 3u);
    EXPECT_STREQ(buffer, "abc");
    read.reset();
    EXPECT_TRUE(RemoveFile(path));
    EXPECT_FALSE(fs::exists(Wide(path)));
  }
}

TEST_F(PlatformWin, TemporaryFilesAndMoves) {
  std::optional<TzTempFile> temp = CreateTempFile(dir_, "tmp", "tz", "");
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(temp->path.rfind(dir_, 0), 0u) << temp->path;
  ASSERT_GE(std::fputs("moved", temp->file.get()), 0);
  ASSERT_TRUE(CloseWrittenFile(temp->file));
  const std::string target = dir_ +
                             "\xC3\xBC"
                             "ber.txt";  // "über.txt"
  ASSERT_TRUE(platform::MoveFileOver(temp->path, target));
  EXPECT_FALSE(fs::exists(Wide(temp->path)));
  EXPECT_EQ(FileSize(target), 5u);
  EXPECT_TRUE(platform::IsSameFile(target, dir_ + "." + "\\" +
                                               "\xC3\xBC"
                                               "ber.txt"));
  // A directory in the way is never replaced.
  std::optional<TzTempFile> second = CreateTempFile(dir_, "tmp", "tz", "");
  ASSERT_TRUE(second.has_value());
  second->file.reset();
  fs::create_directories(Wide(dir_ + "folder"));
  EXPECT_FALSE(platform::MoveFileOver(second->path, dir_ + "folder"));
  EXPECT_TRUE(fs::exists(Wide(second->path)));
}

}  // namespace
