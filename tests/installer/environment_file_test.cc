// The environment file and the PATH rule: values read with or without quotes, changes written
// in place with the file's quoting, every other line kept byte for byte, the file replaced as a
// whole.
#include "installer/environment_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "installer_test_util.h"

namespace {

namespace fs = std::filesystem;
using installertest::ReadFile;
using installertest::ScratchDir;
using installertest::WriteFile;

TEST(UpdatedPath, Rules) {
  struct Case {
    std::string path, old_entry, new_entry, expected;
  };
  const Case cases[] = {
      // The old Bin directory is replaced where it stands, found in any letter case.
      {"/usr/bin:/opt/tamzo/Bin:/bin", "/opt/tamzo/Bin", "/srv/tz/Bin",
       "/usr/bin:/srv/tz/Bin:/bin"},
      {"/usr/bin:/OPT/TAMZO/bin", "/opt/tamzo/Bin", "/srv/tz/Bin", "/usr/bin:/srv/tz/Bin"},
      {"/opt/tamzo/Bin", "/opt/tamzo/Bin", "/opt/tamzo/Bin", "/opt/tamzo/Bin"},
      // Else the element that mentions TAMZO, whatever its case.
      {"/usr/bin:/old/Tamzo3/bin:/bin", "/opt/tamzo/Bin", "/srv/tz/Bin",
       "/usr/bin:/srv/tz/Bin:/bin"},
      {"/home/TAMZO:/usr/bin", "/opt/tamzo/Bin", "/srv/tz/Bin", "/srv/tz/Bin:/usr/bin"},
      {"/usr/bin:/x/tamzo", "/opt/tamzo/Bin", "/srv/tz/Bin", "/usr/bin:/srv/tz/Bin"},
      // Else appended; alone only when PATH was empty.
      {"/usr/bin:/bin", "/opt/tamzo/Bin", "/srv/tz/Bin", "/usr/bin:/bin:/srv/tz/Bin"},
      {"", "/opt/tamzo/Bin", "/srv/tz/Bin", "/srv/tz/Bin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdatedPath(c.path, c.old_entry, c.new_entry, kPathListSeparator), c.expected)
        << c.path;
  }
  // A PATH far longer than any fixed buffer is kept whole.
  std::string long_path;
  for (int i = 0; i < 400; ++i) long_path += "/usr/local/dir" + std::to_string(i) + ":";
  long_path += "/bin";
  EXPECT_EQ(UpdatedPath(long_path, "/opt/tamzo/Bin", "/t/Bin", ':'), long_path + ":/t/Bin");
}

TEST(EnvironmentFile, KeepsLinesAndQuoting) {
  ScratchDir dir;
  const std::string path = dir / "environment";
  const std::string original =
      "# system-wide environment\n"
      "LANG=C.UTF-8\n"
      "\n"
      "PATH=\"/usr/local/bin:/usr/bin\"\r\n"
      "  export EDITOR='vi'\n"
      "not an assignment\n"
      "TAMZO=/old\n"
      "TAMZO=/older\n"
      "LAST=x";  // no line end
  WriteFile(path, original);
  chmod(path.c_str(), 0640);
  EnvironmentFile env(path);
  ASSERT_TRUE(env.Load());
  EXPECT_EQ(env.Get("PATH"), "/usr/local/bin:/usr/bin");
  EXPECT_EQ(env.Get("EDITOR"), "vi");
  EXPECT_EQ(env.Get("TAMZO"), "/older");  // the last assignment counts
  EXPECT_EQ(env.Get("LANG"), "C.UTF-8");
  EXPECT_EQ(env.Get("path"), std::nullopt);
  EXPECT_EQ(env.Get("MISSING"), std::nullopt);

  env.Set("PATH", "/usr/local/bin:/usr/bin:/opt/my tz/Bin");
  env.Set("TAMZO", "/opt/my tz");
  env.Set("EDITOR", "ed");
  env.Set("NEW", "a b");
  ASSERT_TRUE(env.Save());
  EXPECT_EQ(ReadFile(path),
            "# system-wide environment\n"
            "LANG=C.UTF-8\n"
            "\n"
            "PATH=\"/usr/local/bin:/usr/bin:/opt/my tz/Bin\"\r\n"
            "  export EDITOR='ed'\n"
            "not an assignment\n"
            "TAMZO=/old\n"
            "TAMZO=/opt/my tz\n"
            "LAST=x\n"
            "NEW=\"a b\"\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(installertest::Listing(dir.path()), std::vector<std::string>{"environment"});
}

TEST(EnvironmentFile, NewFileAndFailures) {
  ScratchDir dir;
  // A missing file is an empty environment and is created 0644.
  EnvironmentFile env(dir / "env");
  ASSERT_TRUE(env.Load());
  env.Set("TAMZO", "/opt/tamzo");
  env.Set("PATH", "/bin:/opt/tamzo/Bin");
  ASSERT_TRUE(env.Save());
  EXPECT_EQ(ReadFile(dir / "env"), "TAMZO=/opt/tamzo\nPATH=/bin:/opt/tamzo/Bin\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A file reached through a link is replaced, the link stays.
  fs::create_symlink(dir / "env", dir.path() / "link");
  EnvironmentFile linked(dir / "link");
  ASSERT_TRUE(linked.Load());
  linked.Set("A", "1");
  ASSERT_TRUE(linked.Save());
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(ReadFile(dir / "env"), "TAMZO=/opt/tamzo\nPATH=/bin:/opt/tamzo/Bin\nA=1\n");

  // Nowhere to write: the save fails and nothing is left behind.
  EnvironmentFile lost(dir / "no/such/dir/env");
  ASSERT_TRUE(lost.Load());
  lost.Set("A", "1");
  EXPECT_FALSE(lost.Save());
  // A directory in place of the file cannot be read.
  fs::create_directory(dir.path() / "adir");
  EnvironmentFile directory(dir / "adir");
  EXPECT_FALSE(directory.Load());
}

}  // namespace
