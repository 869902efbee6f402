// The shipped programs end to end: tzpack makes the two packages from trees written here, and
// tzinstall runs its console dialogue on a scripted standard input, into a scratch destination,
// with a scratch environment file. The packaged server program is a shell script that records
// its directory and arguments, so the registration can be checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "installer/tz_package.h"
#include "installer_test_util.h"

namespace {

namespace fs = std::filesystem;
using installertest::ReadFile;
using installertest::ScratchDir;
using installertest::WriteFile;

// TZ_BINARY_DIR is given by the build; both programs are run from their places in the build tree.
const std::string kBuild = TZ_BINARY_DIR;
const std::string kTzinstall = kBuild + "/installer/tzinstall";
const std::string kTzpack = kBuild + "/tools/tzpack/tzpack";
// The fake server appends its working directory and arguments to tzs.log beside itself. A log line
// "dest/Bin -z" therefore shows that it was run from the Bin directory with -z.
const char kFakeServer[] = "#!/bin/sh\necho \"$(pwd) $*\" >> \"$(dirname \"$0\")/tzs.log\"\n";
const char kPressEnter[] = "\n\nPress enter to continue";
const char kFailed[] = "\n\nInstallation failed\n\n\nPress enter to continue";

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs a command line through the shell; its exit status.
int Shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class TzInstallProgram : public ::testing::Test {
 protected:
  // Builds a kit directory holding a copy of tzinstall and the two packages made by tzpack.
  // readme.txt is marked as a text file with -t, data.bin is not.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kTzinstall)) << "tzinstall is not built: " << kTzinstall;
    ASSERT_TRUE(fs::exists(kTzpack)) << "tzpack is not built: " << kTzpack;
    fs::create_directories(kit_);
    fs::copy_file(kTzinstall, kit_ / "tzinstall");
    WriteFile(scratch_.path() / "core/Bin/tzs", kFakeServer);
    WriteFile(scratch_.path() / "core/doc/readme.txt", "one\r\ntwo\r\n");
    WriteFile(scratch_.path() / "core/doc/data.bin", "a\r\nb");
    WriteFile(scratch_.path() / "window/ui/window.cfg", "w=1\n");
    Pack("-t doc/readme.txt", "core", kit_ / "tamzo_core.pkg");
    Pack("", "window", kit_ / "tamzo_window.pkg");
    // Two lines, one quoted, so the tests can check how the installer edits PATH and adds TAMZO.
    WriteFile(env_, "LANG=C\nPATH=\"/usr/bin:/bin\"\n");
  }

  void Pack(const std::string& options, const std::string& tree, const fs::path& package) {
    ASSERT_EQ(
        Shell(kTzpack + " " + options + " '" + (scratch_ / tree) + "' '" + package.string() + "'"),
        0);
  }

  // Runs ./tzinstall in the kit directory with `input` on standard input.
  Outcome Install(const std::string& input, const std::optional<std::string>& tamzo = {},
                  const std::string& env_file = "") {
    WriteFile(scratch_.path() / "input", input);
    std::string command = "cd '" + kit_.string() + "' && env -u TAMZO TZINSTALL_ENV_FILE='" +
                          (env_file.empty() ? env_ : env_file) + "'";
    if (tamzo) command += " TAMZO='" + *tamzo + "'";
    // Standard output and standard error go to separate files. Only standard output is compared,
    // because the scripted answers are not echoed.
    command += " ./tzinstall < '" + (scratch_ / "input") + "' > '" + (scratch_ / "output") +
               "' 2> '" + (scratch_ / "errors") + "'";
    Outcome outcome;
    outcome.status = Shell(command);
    outcome.out = ReadFile(scratch_.path() / "output");
    return outcome;
  }

  // The dialogue up to the confirmation prompt. `shown` is the default in parentheses, `candidate`
  // the destination being confirmed.
  std::string Prompts(const std::string& candidate, const std::string& shown = "/opt/tamzo") {
    return "\n\nTAMZO server installation\nChecking server..."
           "\n\nPlease enter TAMZO destination directory (" +
           shown +
           ") => "
           "\n\nConfirm destination directory " +
           candidate + " (y/n/q) => ";
  }

  // Progress for both packages, core first, as the installer prints it with the verbose flag.
  std::string Unpacking(const std::string& dest) {
    return "\n\nInstalling TAMZO in " + dest +
           " directory\nThis may take a few minutes..."
           "\nInstalling package ./tamzo_core.pkg\nUncompressing package file\nVerifying package"
           "\nDirectory .\nDirectory Bin\nDirectory doc"
           "\nInstalling package ./tamzo_window.pkg\nUncompressing package file"
           "\nVerifying package\nDirectory .\nDirectory ui";
  }

  std::string ServerLog(const std::string& dest) {
    return ReadFile(fs::path(dest) / "Bin/tzs.log");
  }

  ScratchDir scratch_;
  fs::path kit_ = scratch_.path() / "kit";
  std::string env_ = scratch_ / "environment";
  std::string dest_ = scratch_ / "dest";
};

TEST_F(TzInstallProgram, FirstInstallThenSamePlaceAgain) {
  // Typed destination, an empty answer at the confirmation prompt, then enter at the final prompt.
  Outcome first = Install(dest_ + "\n\n\n");
  EXPECT_EQ(first.status, 0) << ReadFile(scratch_.path() / "errors");
  EXPECT_EQ(first.out, Prompts(dest_) + Unpacking(dest_) +
                           "\nUpdating environment...\nRegistering the Tamzo service..."
                           "\n\nInstallation terminated successfully\n"
                           "\n\nPLEASE RESTART YOUR COMPUTER FOR TERMINATING THE INSTALLATION" +
                           kPressEnter);
  // The new Bin directory is appended inside the quotes of the existing PATH, and TAMZO is added
  // as a new line.
  EXPECT_EQ(ReadFile(env_),
            "LANG=C\nPATH=\"/usr/bin:/bin:" + dest_ + "/Bin\"\nTAMZO=\"" + dest_ + "\"\n");
  // A first install runs the server with -z, then -i.
  EXPECT_EQ(ServerLog(dest_), dest_ + "/Bin -z\n" + dest_ + "/Bin -i\n");
  EXPECT_EQ(ReadFile(fs::path(dest_) / "doc/readme.txt"), "one\ntwo\n");
  EXPECT_EQ(ReadFile(fs::path(dest_) / "doc/data.bin"), "a\r\nb");
  EXPECT_EQ(ReadFile(fs::path(dest_) / "ui/window.cfg"), "w=1\n");
  struct stat st;
  ASSERT_EQ(stat((fs::path(dest_) / "Bin/tzs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // Again into the place TAMZO names (typed with a trailing slash): only -i, no restart.
  Outcome second = Install("\n\n\n", dest_ + "/");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, Prompts(dest_, dest_) + Unpacking(dest_) +
                            "\nUpdating environment...\nRegistering the Tamzo service..."
                            "\n\nInstallation terminated successfully\n" +
                            kPressEnter);
  EXPECT_EQ(ServerLog(dest_), dest_ + "/Bin -z\n" + dest_ + "/Bin -i\n" + dest_ + "/Bin -i\n");
  // Unchanged from the first run: a Bin directory already on PATH is not added a second time.
  EXPECT_EQ(ReadFile(env_),
            "LANG=C\nPATH=\"/usr/bin:/bin:" + dest_ + "/Bin\"\nTAMZO=\"" + dest_ + "\"\n");
}

TEST_F(TzInstallProgram, MovingReplacesTheOldBinDirectory) {
  const std::string moved = scratch_ / "new place";
  // An unquoted environment that already names the old place, both on PATH and in TAMZO.
  WriteFile(env_, "PATH=/usr/bin:" + dest_ + "/Bin:/bin\nTAMZO=" + dest_ + "\n");
  Outcome outcome = Install(moved + "/\nyes\n\n", dest_);
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  // The old Bin entry is replaced where it stood in PATH, and TAMZO is rewritten to the new place,
  // keeping the blank in "new place".
  EXPECT_EQ(ReadFile(env_), "PATH=/usr/bin:" + moved + "/Bin:/bin\nTAMZO=" + moved + "\n");
  // The new place counts as a first install: -z and -i, followed by the restart notice.
  EXPECT_EQ(ServerLog(moved), moved + "/Bin -z\n" + moved + "/Bin -i\n");
  EXPECT_NE(outcome.out.find("PLEASE RESTART"), std::string::npos);
}

// Two blanks in a row are part of a folder's name: the packages, TAMZO, PATH and the
// registration all use the place as typed (blanks at the ends of the answer dropped).
TEST_F(TzInstallProgram, FolderNamesKeepRepeatedBlanks) {
  const std::string place = scratch_ / "two  blanks";
  Outcome outcome = Install("  " + place + "/\n\n\n");
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_EQ(outcome.out.substr(0, Prompts(place).size()), Prompts(place));
  EXPECT_EQ(ServerLog(place), place + "/Bin -z\n" + place + "/Bin -i\n");
  EXPECT_EQ(ReadFile(env_),
            "LANG=C\nPATH=\"/usr/bin:/bin:" + place + "/Bin\"\nTAMZO=\"" + place + "\"\n");
  // The place with one blank was never created, so the doubled blank was not collapsed anywhere.
  EXPECT_FALSE(fs::exists(scratch_ / "two blanks"));
  // Offered again from TAMZO under the same name.
  outcome = Install("\n\n\n", place);
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_EQ(outcome.out.substr(0, Prompts(place, place).size()), Prompts(place, place));
  EXPECT_EQ(outcome.out.find("PLEASE RESTART"), std::string::npos);
}

TEST_F(TzInstallProgram, QuitOrEndOfInputChangesNothing) {
  // Quit at the destination prompt, an empty answer then q at confirmation, "Quit", n then q at
  // the repeated prompt, and end of input at each of the two prompts.
  const std::string inputs[] = {"q\n", "Q\n",       "\nq\n", dest_ + "\nQuit\n", dest_ + "\nn\nq\n",
                                "",    dest_ + "\n"};
  const std::string before = ReadFile(env_);
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    Outcome outcome = Install(input);
    // Every one of these ends with status 255 and leaves both the destination and the environment
    // file alone.
    EXPECT_EQ(outcome.status, 255);
    EXPECT_FALSE(fs::exists(dest_));
    EXPECT_EQ(ReadFile(env_), before);
    EXPECT_EQ(outcome.out.find("Installing"), std::string::npos);
  }
  EXPECT_EQ(Install("q\n").out,
            "\n\nTAMZO server installation\nChecking server..."
            "\n\nPlease enter TAMZO destination directory (/opt/tamzo) => ");
}

TEST_F(TzInstallProgram, AnotherAnswerAsksAgainWithTheSameDefault) {
  const std::string other = scratch_ / "other";
  // A refused destination, then the real one confirmed with an upper-case Y.
  Outcome outcome = Install(other + "\nn\n" + dest_ + "\nY\n\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out.substr(0, Prompts(other).size()), Prompts(other));
  // After "n" the question is asked again with /opt/tamzo as the default, not the rejected answer.
  EXPECT_NE(outcome.out.find("=> \n\nPlease enter TAMZO destination directory (/opt/tamzo) => "
                             "\n\nConfirm destination directory " +
                             dest_ + " (y/n/q) => "),
            std::string::npos);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(fs::path(dest_) / "Bin/tzs"));
}

TEST_F(TzInstallProgram, RunningServerStopsTheInstallation) {
  // A tamzo.run file in the Bin directory of the place TAMZO names is taken as a running server.
  WriteFile(fs::path(dest_) / "Bin/tamzo.run", "");
  Outcome outcome = Install(dest_ + "\n\n\n", dest_);
  EXPECT_EQ(outcome.status, 255);
  // The check comes before the destination prompt, so no question is asked at all.
  EXPECT_EQ(outcome.out,
            "\n\nTAMZO server installation\nChecking server..."
            "\nThe TAMZO service is running (or has not been stopped correctly)"
            "\nPlease stop it and restart the installation" +
                std::string(kFailed));
  EXPECT_FALSE(fs::exists(fs::path(dest_) / "doc"));
}

TEST_F(TzInstallProgram, MissingPackages) {
  // The window package is checked before the dialogue: only one line of input is needed to reach
  // the error.
  fs::rename(kit_ / "tamzo_window.pkg", scratch_.path() / "window.pkg");
  Outcome outcome = Install("\n");
  EXPECT_EQ(outcome.status, 255);
  EXPECT_EQ(outcome.out, "\n\nTAMZO server installation\nCannot find ./tamzo_window.pkg package" +
                             std::string(kFailed));
  fs::rename(kit_ / "tamzo_core.pkg", scratch_.path() / "tamzo_core.pkg");
  fs::rename(scratch_.path() / "window.pkg", kit_ / "tamzo_window.pkg");
  // The core package may also lie one level up.
  outcome = Install(dest_ + "\n\n\n");
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  // When the core package is missing from the kit directory, it is found one level up under the
  // path printed here.
  EXPECT_NE(outcome.out.find("\nInstalling package ./../tamzo_core.pkg"), std::string::npos);
  fs::remove(scratch_.path() / "tamzo_core.pkg");
  outcome = Install("\n");
  // With neither place holding it, the error names the one-level-up path.
  EXPECT_EQ(outcome.out, "\n\nTAMZO server installation\nCannot find ./../tamzo_core.pkg package" +
                             std::string(kFailed));
}

TEST_F(TzInstallProgram, FailuresAfterTheDialogue) {
  const std::string before = ReadFile(env_);
  // A damaged second package: the first stays installed, the environment is not touched.
  WriteFile(kit_ / "tamzo_window.pkg", "garbage");
  Outcome outcome = Install(dest_ + "\n\n\n");
  EXPECT_EQ(outcome.status, 255);
  const std::string tail =
      "\nVerifying package\nDirectory .\nDirectory Bin\nDirectory doc"
      "\nInstalling package ./tamzo_window.pkg\nUncompressing package file"
      "\nError: Cannot decompress package file" +
      std::string(kFailed);
  // std::min keeps substr in range if the output is shorter than the expected tail.
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - std::min(outcome.out.size(), tail.size())),
            tail);
  EXPECT_TRUE(fs::exists(fs::path(dest_) / "Bin/tzs"));
  EXPECT_EQ(ReadFile(env_), before);
  EXPECT_FALSE(fs::exists(fs::path(dest_) / "Bin/tzs.log"));

  // No server program in the packages: the registration fails.
  fs::remove_all(scratch_.path() / "core/Bin");
  fs::remove_all(dest_);
  // Both packages are rebuilt from the trees, now without Bin/tzs, so the registration step has no
  // program to run.
  Pack("", "core", kit_ / "tamzo_core.pkg");
  Pack("", "window", kit_ / "tamzo_window.pkg");
  outcome = Install(dest_ + "\n\n\n");
  EXPECT_EQ(outcome.status, 255);
  EXPECT_NE(outcome.out.find("\nRegistering the Tamzo service..."
                             "\nError: cannot register the Tamzo service)" +
                             std::string(kFailed)),
            std::string::npos);

  // An environment file that cannot be written is an error, not a success.
  const std::string nowhere = scratch_ / "no/such/environment";
  // The environment file's directory does not exist. The update comes before registration, so its
  // error is reported although the packages still lack the server.
  outcome = Install(dest_ + "\n\n\n", std::nullopt, nowhere);
  EXPECT_EQ(outcome.status, 255);
  EXPECT_NE(outcome.out.find("\nUpdating environment...\nError: cannot update the environment "
                             "file " +
                             nowhere + std::string(kFailed)),
            std::string::npos);
}

TEST(TzPack, CommandLine) {
  ScratchDir scratch;
  // No arguments and an unknown option give 2, a missing tree gives 1, and stderr is discarded.
  EXPECT_EQ(Shell(kTzpack + " 2>/dev/null"), 2);
  EXPECT_EQ(Shell(kTzpack + " -x a b 2>/dev/null"), 2);
  EXPECT_EQ(
      Shell(kTzpack + " '" + (scratch / "missing") + "' '" + (scratch / "p") + "' 2>/dev/null"), 1);
  // A doubled blank in a file name cannot be carried by a package line, so packing stops with 1.
  WriteFile(scratch.path() / "tree/a  b", "x");
  EXPECT_EQ(Shell(kTzpack + " '" + (scratch / "tree") + "' '" + (scratch / "p") + "' 2>'" +
                  (scratch / "err") + "'"),
            1);
  EXPECT_NE(ReadFile(scratch.path() / "err").find("the name a  b cannot be packed"),
            std::string::npos);
  fs::remove(scratch.path() / "tree/a  b");
  WriteFile(scratch.path() / "tree/sub/t.txt", "t\r\n");
  WriteFile(scratch.path() / "tree/f", "ff");
  // With -n the output is the package text itself, compared below without decompression.
  EXPECT_EQ(Shell(kTzpack + " -n -V 'v 9' -R old -r log -t sub/t.txt -T sub -e 'tzs -i' '" +
                  (scratch / "tree") + "' '" + (scratch / "text") + "'"),
            0);
  // RMDIR records come first and EXEC last. Each file's data is followed by a line feed of its
  // own, so "t\r\n" of Size 3 is followed by "\n".
  EXPECT_EQ(ReadFile(scratch.path() / "text"),
            "TAMZO PACKAGE FILE\nv 9\n"
            "[RMDIR]\nName = old\nWithsubdir = YES\n[RMDIR]\nName = log\nWithsubdir = NO\n"
            "[DIR]\nName = .\n[FILE]\nName = f\nSize = 2\nff\n"
            "[DIR]\nName = sub\n[FILE]\nName = t.txt\nSize = 3\nt\r\n\n[TEXTFILE]\nName = t.txt\n"
            "[TEXTDIR]\nName = sub\n[EXEC]\nName = tzs -i\n");
}

// Names given with -t, -T, -r and -R: spelled differently, they name the same place; a name
// that would lead out of the tree or the destination, or that no package line can carry, is a
// bad argument (2); a -t name the walk would not pack (a link, or behind one) stops the run (1).
TEST(TzPack, OptionNames) {
  ScratchDir scratch;
  const fs::path tree = scratch.path() / "tree";
  WriteFile(tree / "doc/x", "x\r\n");
  fs::create_symlink("doc/x", tree / "link");
  fs::create_directory_symlink("doc", tree / "ldir");
  // Names of 2038 characters, the most a line holds, and of one more.
  std::string longest;
  // Ten parts of 200 characters plus a slash, then 28 more: 2038 characters in all.
  for (int i = 0; i < 10; ++i) longest += std::string(200, 'r') + "/";
  longest += std::string(28, 'r');
  const std::string records = "[DIR]\nName = doc\n[FILE]\nName = x\nSize = 3\nx\r\n\n";
  struct Case {
    std::string options;
    int status;
    std::string expected;  // in the package text (status 0) or in the error output
  };
  const Case cases[] = {
      {"-t ./doc/x", 0, records + "[TEXTFILE]\nName = x\n"},
      {"-t doc//x", 0, records + "[TEXTFILE]\nName = x\n"},
      {"-t doc/./x/", 0, records + "[TEXTFILE]\nName = x\n"},
      {"-T ./doc/", 0, "[TEXTDIR]\nName = doc\n"},
      {"-T .", 0, "[TEXTDIR]\nName = .\n"},
      {"-r ./", 0, "[RMDIR]\nName = .\nWithsubdir = NO\n"},
      {"-R log//old/.", 0, "[RMDIR]\nName = log/old\nWithsubdir = YES\n"},
      {"-t link", 1, "-t link: " + (tree / "link").string() + " is a symbolic link"},
      {"-t ldir/x", 1, "-t ldir/x: " + (tree / "ldir").string() + " is a symbolic link"},
      {"-t missing", 1, "-t missing: no file"},
      {"-t doc", 1, "-t doc: " + (tree / "doc").string() + " is not a file"},
      {"-t ../etc/passwd", 2, "-t ../etc/passwd: a \"..\" part"},
      {"-t doc/../../x", 2, "a \"..\" part"},
      {"-t /etc/passwd", 2, "-t /etc/passwd: an absolute name"},
      {"-t .", 2, "-t .: names no file"},
      {"-r ../etc", 2, "-r ../etc: a \"..\" part"},
      {"-R /", 2, "-R /: an absolute name"},
      {"-T /abs", 2, "-T /abs: an absolute name"},
      {"-T ''", 2, "an empty name"},
      {"-r 'a\\b'", 2, "a backslash"},
      {"-T 'two  blanks'", 2, "the part \"two  blanks\""},
      {"-r " + longest + "r", 2, "longer than a package line holds (2038 characters)"},
      {"-r ./" + longest, 0, "[RMDIR]\nName = " + longest + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Removed before each case so an earlier run's text cannot match.
    fs::remove(scratch.path() / "text");
    const int status = Shell(kTzpack + " -n " + c.options + " '" + tree.string() + "' '" +
                             (scratch / "text") + "' 2>'" + (scratch / "err") + "'");
    EXPECT_EQ(status, c.status) << ReadFile(scratch.path() / "err");
    // On success the expected text is looked for in the package text, otherwise in the error
    // output.
    const std::string seen = ReadFile(scratch.path() / (status == 0 ? "text" : "err"));
    EXPECT_NE(seen.find(c.expected), std::string::npos) << seen;
  }
}

// A directory path that no package line can carry stops tzpack (the installer would read the
// rest of the line as another one and unpack into the wrong folder); the longest one that fits
// installs where it belongs.
TEST(TzPack, DirectoryPathLimit) {
  ScratchDir scratch;
  std::string fits;
  for (int i = 0; i < 10; ++i)
    fits += (i ? "/" : "") + std::string(200, static_cast<char>('a' + i));
  fits += "/" + std::string(28, 'z');
  // "Name = " (7) plus these 2038 characters is 2045, which with the line feed fills exactly one
  // 2046-character read.
  ASSERT_EQ(fits.size(), 2038u);
  WriteFile(scratch.path() / "fits" / fits / "f", "deep");
  // 2039 characters: tzpack must refuse the tree with status 1 and leave no package behind.
  WriteFile(scratch.path() / "long" / (fits + "z") / "f", "deep");
  EXPECT_EQ(Shell(kTzpack + " '" + (scratch / "long") + "' '" + (scratch / "long.pkg") + "' 2>'" +
                  (scratch / "err") + "'"),
            1);
  EXPECT_NE(ReadFile(scratch.path() / "err").find("is longer than a package line holds"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(scratch.path() / "long.pkg"));

  ASSERT_EQ(Shell(kTzpack + " '" + (scratch / "fits") + "' '" + (scratch / "fits.pkg") + "'"), 0);
  TzPackage installer(stderr);
  // The longest directory name that fits installs at its full depth through the library installer.
  EXPECT_TRUE(installer.Install(scratch / "fits.pkg", scratch / "dest", false))
      << installer.ErrorText();
  EXPECT_EQ(ReadFile(scratch.path() / "dest" / fits / "f"), "deep");
}

// The output inside the tree: neither the text being written nor the package of an earlier run
// is packed.
TEST(TzPack, NeverPacksItsOwnOutput) {
  ScratchDir scratch;
  const fs::path tree = scratch.path() / "tree";
  WriteFile(tree / "f", "f");
  const std::string package = (tree / "out.pkg").string();
  // The second run finds the first run's out.pkg inside the tree, and it must not be packed
  // either.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Shell(kTzpack + " '" + tree.string() + "' '" + package + "' 2>/dev/null"), 0);
    const fs::path dest = scratch.path() / ("dest" + std::to_string(run));
    TzPackage installer(stderr);
    EXPECT_TRUE(installer.Install(package, dest.string(), false)) << installer.ErrorText();
    EXPECT_EQ(installertest::Listing(dest), std::vector<std::string>{"f"});
  }
  ASSERT_EQ(
      Shell(kTzpack + " -n '" + tree.string() + "' '" + (tree / "text").string() + "' 2>/dev/null"),
      0);
  const std::string text = ReadFile(tree / "text");
  // The text file being written inside the tree does not appear as a FILE record in itself.
  EXPECT_EQ(text.find("Name = text"), std::string::npos) << text;
}

}  // namespace
