// What an installation must never do, whatever the destination holds or others do to it while
// it runs: touch anything outside the destination (a thread swaps a folder and a link to an
// outside folder during installs of many files), use a planted scratch-file name, delete a
// packaged file, depend on the umask for modes, or change the environment file's owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "installer/environment_file.h"
#include "installer/tz_package.h"
#include "installer_test_util.h"

namespace {

namespace fs = std::filesystem;
using installertest::FileRecord;
using installertest::kHead;
using installertest::Listing;
using installertest::ReadFile;
using installertest::ScratchDir;
using installertest::WriteFile;
using installertest::WritePackage;

mode_t ModeOf(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every name below `root` with its mode, and the bytes of its files: what "unchanged" means.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> snapshot;
  for (const std::string& name : Listing(root)) {
    const fs::path path = root / name;
    std::string value = std::to_string(ModeOf(path));
    if (fs::is_regular_file(fs::symlink_status(path))) value += ":" + ReadFile(path);
    snapshot[name] = value;
  }
  snapshot["."] = std::to_string(ModeOf(root));
  return snapshot;
}

// Restores the umask the test found when it goes.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : saved_(umask(mask)) {}
  ~UmaskScope() { umask(saved_); }

 private:
  mode_t saved_;
};

class InstallSafety : public ::testing::Test {
 protected:
  bool Install(const std::string& text) {
    WritePackage(package_, text);
    return installer_.Install(package_, dest_, false);
  }
  std::string Error() const { return installer_.ErrorText(); }

  // An outside folder that no installation may change: files, a subfolder, a scratch-file name.
  fs::path MakeOutside() {
    const fs::path outside = scratch_.path() / "outside";
    WriteFile(outside / "victim.txt", "keep\r\n");
    WriteFile(outside / "x.tz_temp", "keep too");
    WriteFile(outside / "sub/deep.txt", "deep\r\n");
    return outside;
  }

  ScratchDir scratch_;
  std::string package_ = scratch_ / "tamzo_core.pkg";
  std::string dest_ = scratch_ / "dest";
  TzPackage installer_{stderr};
};

// A second thread exchanges the folder "sub" and a link to the outside folder as fast as it can
// while installations write, convert and empty "sub" and what lies below it. Each step of an
// installation either works inside or stops on the link; the outside stays as it was.
TEST_F(InstallSafety, SwappingAFolderAndALinkNeverReachesOutside) {
  const fs::path outside = MakeOutside();
  const auto before = Snapshot(outside);
  const fs::path dest(dest_);
  fs::create_directories(dest / "sub/deeper");
  fs::create_directory_symlink(outside, dest / "swap");

  std::string text = kHead + "[RMDIR]\nName = sub/deeper\nWithsubdir = YES\n[DIR]\nName = sub\n";
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    text += FileRecord(name, "line\r\n" + std::to_string(i)) + "[TEXTFILE]\nName = " + name + "\n";
  }
  text += "[DIR]\nName = .\n" + FileRecord("sub/victim.txt", "overwritten") +
          "[TEXTFILE]\nName = sub/x\n" + "[TEXTDIR]\nName = sub\n" + "[DIR]\nName = sub/sub\n" +
          FileRecord("deep.txt", "overwritten") + "[DIR]\nName = sub/deeper/more\n" +
          FileRecord("g", "g") + "[RMDIR]\nName = sub\nWithsubdir = YES\n";
  WritePackage(package_, text);

  // The swapper runs during each installation only; between runs the test puts the folder
  // back in its place and refills it, without going through the link itself.
  std::atomic<long> swaps{0};
  const std::string a = (dest / "sub").string();
  const std::string b = (dest / "swap").string();
  int succeeded = 0;
  bool restored = true;
  constexpr int kRuns = 40;
  for (int run = 0; run < kRuns && restored; ++run) {
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) {
        if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      }
    });
    if (installer_.Install(package_, dest_, false)) ++succeeded;
    stop.store(true);
    swapper.join();
    if (fs::is_symlink(dest / "sub")) {
      restored = renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
    }
    std::error_code ec;
    fs::create_directories(dest / "sub/deeper/again", ec);
    WriteFile(dest / "sub/deeper/again/y", "y");
  }
  EXPECT_TRUE(restored);
  std::printf("%d of %d runs completed, %ld swaps\n", succeeded, kRuns, swaps.load());
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(Snapshot(outside), before) << succeeded << " of " << kRuns << " runs succeeded";
  // No scratch file is left anywhere.
  for (const std::string& name : Listing(dest)) {
    EXPECT_EQ(name.find(".tz_temp"), std::string::npos) << name;
  }
}

TEST_F(InstallSafety, PlantedScratchNamesAreNeverUsed) {
  const fs::path outside = MakeOutside();
  const fs::path dest(dest_);
  fs::create_directories(dest / "doc");
  WriteFile(dest / "doc/readme.txt", "a\r\nb\r\n");
  // The names a converted file's copy and the package text used to get, planted as links.
  fs::create_symlink(outside / "victim.txt", dest / "doc/readme.txt.tz_temp");
  fs::create_symlink(outside / "new.txt", dest / "tamzo_core.pkg.tz_temp");
  fs::create_directory_symlink(outside, dest / "out");
  const auto before = Snapshot(outside);

  EXPECT_TRUE(Install(kHead + "[DIR]\nName = doc\n[TEXTFILE]\nName = readme.txt\n")) << Error();
  EXPECT_EQ(ReadFile(dest / "doc/readme.txt"), "a\nb\n");
  EXPECT_TRUE(fs::is_symlink(dest / "doc/readme.txt.tz_temp"));
  EXPECT_TRUE(fs::is_symlink(dest / "tamzo_core.pkg.tz_temp"));

  // A text file named through a link to the outside: refused before any scratch file is made
  // or removed there.
  EXPECT_FALSE(Install(kHead + "[TEXTFILE]\nName = out/x\n"));
  EXPECT_EQ(Error(), "Bad package file " + package_);
  EXPECT_EQ(Snapshot(outside), before);
}

TEST_F(InstallSafety, PackagedFilesWithScratchNamesStay) {
  EXPECT_TRUE(Install(kHead + FileRecord("tamzo_core.pkg.tz_temp", "packaged") +
                      FileRecord("notes.txt.tz_temp", "also packaged") +
                      FileRecord("notes.txt", "n\r\n") + "[TEXTFILE]\nName = notes.txt\n"))
      << Error();
  EXPECT_EQ(ReadFile(fs::path(dest_) / "tamzo_core.pkg.tz_temp"), "packaged");
  EXPECT_EQ(ReadFile(fs::path(dest_) / "notes.txt.tz_temp"), "also packaged");
  EXPECT_EQ(ReadFile(fs::path(dest_) / "notes.txt"), "n\n");
  EXPECT_EQ(Listing(dest_),
            (std::vector<std::string>{"notes.txt", "notes.txt.tz_temp", "tamzo_core.pkg.tz_temp"}));
}

TEST_F(InstallSafety, ModesDoNotDependOnTheUmask) {
  for (const mode_t mask : {mode_t{077}, mode_t{000}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    fs::remove_all(dest_);
    const std::string env = scratch_ / "environment";
    fs::remove(env);
    {
      UmaskScope scope(mask);
      ASSERT_TRUE(Install(kHead + "[DIR]\nName = Bin\n" + FileRecord("tzs", "#!") +
                          "[DIR]\nName = a/b\n" + FileRecord("f", "f") + "[TEXTFILE]\nName = f\n"))
          << Error();
      EnvironmentFile file(env);
      ASSERT_TRUE(file.Load());
      file.Set("TAMZO", dest_);
      ASSERT_TRUE(file.Save());
    }
    const fs::path dest(dest_);
    EXPECT_EQ(ModeOf(dest), 0755u);
    EXPECT_EQ(ModeOf(dest / "Bin"), 0755u);
    EXPECT_EQ(ModeOf(dest / "a"), 0755u);
    EXPECT_EQ(ModeOf(dest / "a/b"), 0755u);
    EXPECT_EQ(ModeOf(dest / "Bin/tzs"), 0755u);
    EXPECT_EQ(ModeOf(dest / "a/b/f"), 0644u);
    EXPECT_EQ(ModeOf(env), 0644u);
  }
}

TEST_F(InstallSafety, EnvironmentFileKeepsOwnerGroupAndMode) {
  // As root the file is handed to another user first, which the rewrite must keep; otherwise
  // it is the caller's own, which must stay so too.
  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  const gid_t group = geteuid() == 0 ? 65534 : getegid();
  const std::string env = scratch_ / "environment";
  WriteFile(env, "PATH=/bin\n");
  ASSERT_EQ(chown(env.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(env.c_str(), 0604), 0);
  EnvironmentFile file(env);
  ASSERT_TRUE(file.Load());
  file.Set("TAMZO", "/opt/tamzo");
  ASSERT_TRUE(file.Save());
  struct stat st;
  ASSERT_EQ(stat(env.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadFile(env), "PATH=/bin\nTAMZO=/opt/tamzo\n");
  EXPECT_EQ(Listing(scratch_.path()), std::vector<std::string>{"environment"});
}

// A folder name may hold two blanks in a row: the installation and the environment file find
// the folder under that very name.
TEST_F(InstallSafety, RepeatedBlanksInFolderNames) {
  const std::string dest = scratch_ / "two  blanks";
  WritePackage(package_, kHead + FileRecord("f", "1"));
  EXPECT_TRUE(installer_.Install(package_, " " + dest + "/", false)) << Error();
  EXPECT_EQ(ReadFile(fs::path(dest) / "f"), "1");
  EXPECT_FALSE(fs::exists(scratch_ / "two blanks"));

  const std::string env = dest + "/environment";
  WriteFile(env, "A=1\n");
  EnvironmentFile file(env);
  ASSERT_TRUE(file.Load());
  file.Set("TAMZO", dest);
  ASSERT_TRUE(file.Save());
  EXPECT_EQ(ReadFile(env), "A=1\nTAMZO=\"" + dest + "\"\n");
}

}  // namespace
