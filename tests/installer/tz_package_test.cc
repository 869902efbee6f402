// TzPackage on real package files: texts written here, compressed with the codec, installed into
// a scratch destination. Good packages are checked file by file; bad ones must give their exact
// error text, write nothing outside the destination and leave no temporary text behind.
#include "installer/tz_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "installer/package_writer.h"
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

// Fixture for one package install per call: package_ and dest_ are paths inside a fresh scratch
// directory, and installer_ is reused across calls, so ErrorText always reflects the most recent
// Install.
class TzPackageTest : public ::testing::Test {
 protected:
  // Installs `text` as a package; the destination is scratch/dest.
  bool Install(const std::string& text) {
    // WritePackage compresses the text with the codec, so every test reads its package through the
    // installer's decompression step.
    WritePackage(package_, text);
    return Run();
  }
  // Every install, good or bad, is followed by a scan of the destination for a leftover ".tz_temp"
  // name; Listing yields nothing when dest_ does not exist yet.
  bool Run() {
    const bool ok = installer_.Install(package_, dest_, false);
    for (const std::string& name : Listing(dest_)) {
      // EXPECT rather than ASSERT, so every leftover is reported and the install result is still
      // returned.
      EXPECT_EQ(name.find(".tz_temp"), std::string::npos) << "left behind: " << name;
    }
    return ok;
  }
  std::string Error() const { return installer_.ErrorText(); }
  std::string Content(const std::string& name) const { return ReadFile(fs::path(dest_) / name); }
  bool Has(const std::string& name) const { return fs::exists(fs::path(dest_) / name); }

  // Must stay declared before package_ and dest_: members are initialised in declaration order,
  // and both initialisers use scratch_.
  ScratchDir scratch_;
  std::string package_ = scratch_ / "tamzo_core.pkg";
  std::string dest_ = scratch_ / "dest";
  // The false passed in Run keeps this installer quiet; ProgressMessages shows what the true flag
  // prints.
  TzPackage installer_{stderr};
};

// One package with every record type, in upper, lower and blank-padded case, plus a comment line
// and unknown and EXEC records that must have no effect.
TEST_F(TzPackageTest, EveryRecordType) {
  WriteFile(fs::path(dest_) / "old/keep.txt", "x");
  WriteFile(fs::path(dest_) / "old/sub/deep.txt", "x");
  WriteFile(fs::path(dest_) / "tree/a.txt", "x");
  WriteFile(fs::path(dest_) / "tree/sub/b.txt", "x");
  WriteFile(fs::path(dest_) / "tree/.hidden/c.txt", "x");
  const std::string binary("\0\r\n\xff[DIR]\nName = x\n", 19);
  const std::string text = kHead +
                           "some comment line\n"
                           "[RMDIR]\nName = old/\nWithsubdir = no\n"
                           "[ rmdir ]\nName = tree\\\nWithsubdir = yes\n"
                           "[DIR]\nName = a/b\\c\n" +
                           FileRecord("bin.dat", binary) + FileRecord("Thumbs.DB", "[DIR]\nx\n") +
                           FileRecord("empty", "") +
                           "[FILE]\nName = unix.txt\nSize = 12\none\r\ntwo\nend"  // no line break
                           "[TEXTFILE]\nName = unix.txt\n"
                           "[UNKNOWN]\nName = skipped\n"
                           "[EXEC]\nName = /usr/bin/rm -rf ../x\n"
                           "[DIR]\nName = docs\n" +
                           FileRecord("r1.txt", "a\r\nb\r\n") + FileRecord("r2.txt", "c\nd") +
                           "[DIR]\nName = docs/sub\n" + FileRecord("r3.txt", "e\r\n") +
                           "[TEXTDIR]\nName = docs/\n" + FileRecord("../../at_end.txt", "");
  // The last record leaves the destination: everything before it stays installed.
  EXPECT_FALSE(Install(text));
  EXPECT_EQ(Error(), "Bad package file " + package_);

  EXPECT_EQ(Content("a/b/c/bin.dat"), binary);
  EXPECT_FALSE(Has("a/b/c/Thumbs.DB"));
  EXPECT_TRUE(Has("a/b/c/empty"));
  EXPECT_EQ(fs::file_size(fs::path(dest_) / "a/b/c/empty"), 0u);
  // Size 12 covers "one" (3), "\r\n" (2), "two" (3), "\n" (1) and "end" (3). The TEXTFILE record
  // then turns CR LF into LF and adds the missing final line feed.
  EXPECT_EQ(Content("a/b/c/unix.txt"), "one\ntwo\nend\n");
  EXPECT_EQ(Content("docs/r1.txt"), "a\nb\n");
  EXPECT_EQ(Content("docs/r2.txt"), "c\nd\n");
  // r2.txt gained a final line feed, but r3.txt in docs/sub keeps its CR LF because TEXTDIR only
  // converts files directly inside docs.
  EXPECT_EQ(Content("docs/sub/r3.txt"), "e\r\n");  // TEXTDIR does not descend
  // RMDIR without subdirectories keeps them; with them it keeps only dot-named ones.
  EXPECT_FALSE(Has("old/keep.txt"));
  EXPECT_TRUE(Has("old/sub/deep.txt"));
  EXPECT_TRUE(Has("tree"));
  EXPECT_FALSE(Has("tree/a.txt"));
  EXPECT_FALSE(Has("tree/sub"));
  EXPECT_TRUE(Has("tree/.hidden/c.txt"));
  EXPECT_FALSE(Has("x"));
  EXPECT_FALSE(Has("skipped"));
  EXPECT_FALSE(fs::exists(scratch_.path() / "at_end.txt"));
}

// Each case installs into an emptied destination. Short or oversized data takes only what is
// there, a Size with no digits reads as 0, and a key counts wherever it appears in its line.
TEST_F(TzPackageTest, HeaderAndFileDataEdges) {
  struct Case {
    std::string what;
    std::string text;
    bool ok;
    std::map<std::string, std::string> files;  // name -> content
  };
  // 100000 bytes, far more than one 2046-character line read, so file data must not be read line
  // by line.
  const std::string big(100000, 'z');
  const Case cases[] = {
      {"extra blanks in the first line",
       "  TAMZO   PACKAGE  FILE \nv\n" + FileRecord("f", "1"),
       true,
       {{"f", "1"}}},
      {"CR LF line ends",
       "TAMZO PACKAGE FILE\r\nv\r\n[DIR]\r\nName = d\r\n[FILE]\r\n"
       "Name = f\r\nSize = 2\r\nab\r\n",
       true,
       {{"d/f", "ab"}}},
      {"data ends early", kHead + "[FILE]\nName = f\nSize = 10\nabc", true, {{"f", "abc"}}},
      {"size far beyond the end",
       kHead + "[FILE]\nName = f\nSize = 9000000000000\nabc",
       true,
       {{"f", "abc"}}},
      {"no data at all", kHead + "[FILE]\nName = f\nSize = 5\n", true, {{"f", ""}}},
      {"empty line after data",
       kHead + FileRecord("f", "1") + "\n" + FileRecord("g", "2"),
       true,
       {{"f", "1"}, {"g", "2"}}},
      {"data straight into the next record",
       kHead + "[FILE]\nName = f\nSize = 1\n1[FILE]\n" + "Name = g\nSize = 1\n2",
       true,
       {{"f", "1"}, {"g", "2"}}},
      {"large file", kHead + FileRecord("big", big), true, {{"big", big}}},
      {"size without digits is 0", kHead + "[FILE]\nName = f\nSize = many\n", true, {{"f", ""}}},
      {"key anywhere in its line",
       kHead + "[FILE]\n  the Name = f\nsome Size = 1\nx",
       true,
       {{"f", "x"}}},
      {"blanks in a value",
       kHead + "[FILE]\nName =   my   file  \nSize = 1\nx",
       true,
       {{"my file ", "x"}}},  // the installer keeps one of several trailing blanks
      {"header only", kHead, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each case, so files from an earlier case cannot satisfy a later one.
    fs::remove_all(dest_);
    EXPECT_EQ(Install(c.text), c.ok) << Error();
    for (const auto& [name, content] : c.files) EXPECT_EQ(Content(name), content) << name;
  }
}

TEST_F(TzPackageTest, LongLinesAreReadInPieces) {
  // A read holds 2046 characters with the line end: a record line of 2045 characters is whole,
  // one character more leaves its line feed for the next read, which then misses its field.
  const std::string fits = "[DIR]" + std::string(2040, ' ');
  // "[DIR]" plus 2040 blanks is 2045 characters, and with the line feed this fills one
  // 2046-character read exactly.
  EXPECT_TRUE(Install(kHead + fits + "\nName = d1\n")) << Error();
  EXPECT_TRUE(Has("d1"));
  // 2046 characters plus the line feed: the next read gets only the line feed, an empty line where
  // the Name line must be, so the package is bad.
  EXPECT_FALSE(Install(kHead + fits + " \nName = d2\n"));
  EXPECT_EQ(Error(), "Bad package file " + package_);
  // A comment line longer than a read: its tail after 2046 characters is a line of its own.
  EXPECT_TRUE(Install(kHead + std::string(2046, '#') + "[DIR]\nName = d3\n")) << Error();
  EXPECT_TRUE(Has("d3"));
  // With 2047 '#' characters the tail read is "#[DIR]". That does not open a record, so the Name
  // line after it is passed over and the install still succeeds without creating d4.
  EXPECT_TRUE(Install(kHead + std::string(2047, '#') + "[DIR]\nName = d4\n")) << Error();
  EXPECT_FALSE(Has("d4"));
}

// Each bad package must fail with its exact error text. "Name=x" shows that the key needs its
// blanks, and the two "Cannot create file" cases show how the path is built as destination,
// current DIR, then name.
TEST_F(TzPackageTest, ErrorTexts) {
  struct Case {
    std::string what;
    std::string text;
    std::string error;  // "@" stands for the package path, "%" for the destination
  };
  WriteFile(scratch_ / "plain", "not a directory");
  const Case cases[] = {
      {"header in another letter case", "tamzo package file\nv\n", "Bad package file @"},
      {"other first line", "TAMZO PACKAGE\nv\n", "Bad package file @"},
      {"no version line", "TAMZO PACKAGE FILE\n", "Bad package file @"},
      {"missing name line", kHead + "[DIR]\n", "Bad package file @"},
      {"name line without its key", kHead + "[DIR]\nName=x\n", "Bad package file @"},
      {"field line not next", kHead + "[FILE]\n\nName = f\nSize = 1\nx", "Bad package file @"},
      {"missing size line", kHead + "[FILE]\nName = f\n", "Bad package file @"},
      {"size before name", kHead + "[FILE]\nSize = 1\nName = f\nx", "Bad package file @"},
      {"negative size", kHead + "[FILE]\nName = f\nSize = -4\n", "Bad package file @"},
      {"missing withsubdir", kHead + "[RMDIR]\nName = x\n", "Bad package file @"},
      {"exec without name", kHead + "[EXEC]\nrun this\n", "Bad package file @"},
      {"absolute directory", kHead + "[DIR]\nName = /tmp/x\n", "Bad package file @"},
      {"absolute file", kHead + FileRecord("/tmp/f", "x"), "Bad package file @"},
      {"dot-dot directory", kHead + "[DIR]\nName = a/../../x\n", "Bad package file @"},
      {"dot-dot file with backslashes", kHead + FileRecord("..\\f", "x"), "Bad package file @"},
      {"dot-dot rmdir", kHead + "[RMDIR]\nName = ..\nWithsubdir = YES\n", "Bad package file @"},
      {"dot-dot textdir", kHead + "[TEXTDIR]\nName = ../\n", "Bad package file @"},
      {"directory over a file", kHead + FileRecord("f", "x") + "[DIR]\nName = f/g\n",
       "cannot create directory: %/f/g"},
      {"file over a directory", kHead + "[DIR]\nName = d\n[DIR]\nName = .\n" + FileRecord("d", ""),
       "Cannot create file %/./d"},
      {"file in a missing directory", kHead + FileRecord("no/f", "x"), "Cannot create file %/no/f"},
      {"text file missing", kHead + "[TEXTFILE]\nName = nothing.txt\n",
       "Cannot set text file %/nothing.txt"},
      {"text directory missing", kHead + "[TEXTDIR]\nName = nothing\n",
       "Cannot set text file %/nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases may have created files, for example f in "directory over a file", so each case
    // starts from an empty destination.
    fs::remove_all(dest_);
    EXPECT_FALSE(Install(c.text));
    std::string expected;
    for (char ch : c.error) {
      // Builds the expected text character by character, so every "@" and "%" is replaced, not
      // just the first.
      expected += ch == '@' ? package_ : ch == '%' ? dest_ : std::string(1, ch);
    }
    EXPECT_EQ(Error(), expected);
  }
  EXPECT_EQ(Listing(scratch_.path()),
            (std::vector<std::string>{"dest/", "plain", "tamzo_core.pkg"}));
}

// The walk removes r/b and r/z even though r/a cannot go because of its dot-named child. The error
// then names r, not r/a.
TEST_F(TzPackageTest, RemovalFailureIsReportedAfterTheWholeWalk) {
  // A dot-named directory is left alone, so its parent cannot be removed; the rest goes.
  WriteFile(fs::path(dest_) / "r/a/.keep/x", "x");
  WriteFile(fs::path(dest_) / "r/b/y", "y");
  WriteFile(fs::path(dest_) / "r/z", "z");
  EXPECT_FALSE(Install(kHead + "[RMDIR]\nName = r\nWithsubdir = YES\n"));
  EXPECT_EQ(Error(), "cannot remove directory: " + dest_ + "/r");
  EXPECT_EQ(Listing(fs::path(dest_) / "r"),
            (std::vector<std::string>{"a/", "a/.keep/", "a/.keep/x"}));
  // A directory that is not there is already empty.
  EXPECT_TRUE(Install(kHead + "[RMDIR]\nName = missing\nWithsubdir = YES\n")) << Error();
}

TEST_F(TzPackageTest, PackageAndDestinationFailures) {
  // An empty package path fails before anything else is checked.
  EXPECT_FALSE(installer_.Install("", dest_, false));
  EXPECT_EQ(Error(), "No package file");

  WriteFile(scratch_ / "plain", "x");
  WritePackage(package_, kHead);
  // The target cannot be created under a plain file.
  EXPECT_FALSE(installer_.Install(package_, scratch_ / "plain/dest", false));
  EXPECT_EQ(Error(), "cannot create target directory: " + (scratch_ / "plain/dest"));
  // Only the last level of the target is created, so a target whose parent is missing fails as
  // well.
  EXPECT_FALSE(installer_.Install(package_, scratch_ / "a/b", false));  // one level only
  EXPECT_EQ(Error(), "cannot create target directory: " + (scratch_ / "a/b"));

  std::string packed;
  ASSERT_EQ(LzhufCompress(kHead + FileRecord("f", std::string(5000, 'q')), packed), kLzhufOk);
  // Four ways a package cannot be decompressed: a missing file, bytes without a valid header, a
  // four-zero-byte file, and half of a valid stream. All give the same text.
  const std::pair<std::string, std::string> broken[] = {
      {"missing", ""},
      {"no header", "ab"},
      {"zero length", std::string(4, '\0')},
      {"cut short", packed.substr(0, packed.size() / 2)},
  };
  for (const auto& [what, bytes] : broken) {
    SCOPED_TRACE(what);
    // Removed first so the "missing" case really has no file; the other cases write their bytes
    // again.
    fs::remove(package_);
    if (what != "missing") WriteFile(package_, bytes);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Error(), "Cannot decompress package file");
  }
  // Blanks around the destination and one trailing separator are ignored.
  WritePackage(package_, kHead + FileRecord("f", "1"));
  // Two leading blanks and one trailing slash are stripped, so the file lands in dest_ itself.
  EXPECT_TRUE(installer_.Install(package_, "  " + dest_ + "/", false)) << Error();
  EXPECT_EQ(Content("f"), "1");
  // The earlier failure text is gone after this success, so ErrorText is reset by a successful
  // Install.
  EXPECT_EQ(Error(), "");
}

// The destination holds a link to a directory outside it, a link to an outside file, a dangling
// link to an outside name, and a link to a directory inside it. The links stay in place across all
// cases.
TEST_F(TzPackageTest, LinksOutOfTheDestinationAreRefused) {
  const fs::path outside = scratch_.path() / "outside";
  WriteFile(outside / "victim.txt", "keep\r\n");
  fs::create_directories(dest_);
  fs::create_directory_symlink(outside, fs::path(dest_) / "out");
  fs::create_symlink(outside / "victim.txt", fs::path(dest_) / "victim.txt");
  fs::create_symlink(outside / "new.txt", fs::path(dest_) / "dangling.txt");
  fs::create_directory(fs::path(dest_) / "real");
  fs::create_directory_symlink(fs::path(dest_) / "real", fs::path(dest_) / "in");
  const std::string cases[] = {
      "[DIR]\nName = out\n",
      "[DIR]\nName = out/sub\n",
      "[DIR]\nName = .\n" + FileRecord("out/x.txt", "x"),
      FileRecord("victim.txt", "overwritten"),
      FileRecord("dangling.txt", "created"),
      "[RMDIR]\nName = out\nWithsubdir = YES\n",
      "[TEXTDIR]\nName = out\n",
      "[TEXTFILE]\nName = victim.txt\n",
  };
  for (const std::string& records : cases) {
    SCOPED_TRACE(records);
    EXPECT_FALSE(Install(kHead + records));
    EXPECT_EQ(Error(), "Bad package file " + package_);
  }
  // Nothing was created outside, and the CR LF in victim.txt shows that TEXTFILE did not convert
  // it through the link either.
  EXPECT_EQ(Listing(outside), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(ReadFile(outside / "victim.txt"), "keep\r\n");
  // A link is never entered, not even one that stays inside: whether it does can change
  // between the look and the use.
  EXPECT_FALSE(Install(kHead + "[DIR]\nName = in/sub\n" + FileRecord("f", "1")));
  EXPECT_EQ(Error(), "Bad package file " + package_);
  EXPECT_EQ(Listing(fs::path(dest_) / "real"), std::vector<std::string>{});
}

// A read-only file is replaced, and permissions are set by where the file lands. Files under Bin
// get 0755 even when reached as Bin/helper from DIR ".", other files get 0644 and directories
// 0755.
TEST_F(TzPackageTest, ModesAndReplacedFiles) {
  fs::create_directories(fs::path(dest_) / "Bin");
  WriteFile(fs::path(dest_) / "Bin/tzs", "old");
  chmod((fs::path(dest_) / "Bin/tzs").c_str(), 0444);
  EXPECT_TRUE(Install(kHead + "[DIR]\nName = Bin\n" + FileRecord("tzs", "new") +
                      "[DIR]\nName = lib\n" + FileRecord("data", "d") + "[DIR]\nName = .\n" +
                      FileRecord("Bin/helper", "h")))
      << Error();
  EXPECT_EQ(Content("Bin/tzs"), "new");
  const auto mode = [&](const std::string& name) {
    struct stat st;
    stat((fs::path(dest_) / name).c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode("Bin/tzs"), 0755u);
  EXPECT_EQ(mode("Bin/helper"), 0755u);
  EXPECT_EQ(mode("lib/data"), 0644u);
  EXPECT_EQ(mode("lib"), 0755u);
}

TEST_F(TzPackageTest, ProgressMessages) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  WritePackage(package_, kHead + "[DIR]\nName = a\\b\n" + FileRecord("f", "1"));
  TzPackage verbose(out);
  EXPECT_TRUE(verbose.Install(package_, dest_, true));
  std::fclose(out);
  // The verbose run prints a line per DIR record, with the backslash shown as a slash, and no line
  // for files. The text starts with a line feed and has none at the end.
  EXPECT_EQ(std::string(text, size), "\nInstalling package " + package_ +
                                         "\nUncompressing package file\nVerifying package"
                                         "\nDirectory a/b");
  std::free(text);
}

// PackageWriter writes the text, PackageFileFromText compresses it into package_, and Run installs
// it. Whatever the writer produces must therefore be accepted by the reader.
TEST_F(TzPackageTest, WriterAndReaderAgree) {
  const std::string text_path = scratch_ / "package.txt";
  FILE* text = std::fopen(text_path.c_str(), "wb");
  ASSERT_NE(text, nullptr);
  // 11 bytes that look like record lines; the written Size must keep them as data.
  WriteFile(scratch_ / "source.bin", std::string("\n\n[FILE]\n\0z", 11));
  PackageWriter writer(text);
  EXPECT_TRUE(writer.Begin("v 2") && writer.Rmdir("gone", true) && writer.Dir("d") &&
              writer.File("a", "x\r\n") && writer.FileFrom("b", scratch_ / "source.bin") &&
              writer.TextFile("a") && writer.Exec("nothing") && writer.TextDir("d"));
  std::fclose(text);
  ASSERT_TRUE(PackageFileFromText(text_path, package_));
  EXPECT_TRUE(Run()) << Error();
  EXPECT_EQ(Content("d/a"), "x\n");
  // TEXTDIR d converted b too, adding one final line feed to its 11 bytes. The lone "\n\n" inside
  // show it was not read as records.
  EXPECT_EQ(Content("d/b"), std::string("\n\n[FILE]\n\0z\n", 12));  // TEXTDIR converted it
  // IsPackageName accepts single inner blanks and an empty name. It refuses leading, trailing or
  // doubled blanks, backslashes and tabs, and the length limit lies between 2030 and 2040.
  const std::pair<std::string, bool> names[] = {
      {"plain.txt", true},
      {"with blank", true},
      {" lead", false},
      {"trail ", false},
      {"two  blanks", false},
      {"back\\slash", false},
      {"tab\t", false},
      {"", true},
      {std::string(2030, 'n'), true},
      {std::string(2040, 'n'), false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(IsPackageName(name), ok) << name;
}

// Packages kept as files: good/ must install, bad/ must be refused with the error in .err.
TEST_F(TzPackageTest, GoldenPackages) {
  // TZ_TEST_DATA_DIR is given by the build. Only files ending in .pkg are used, each with a
  // .listing or .err file of the same stem.
  const fs::path root = fs::path(TZ_TEST_DATA_DIR) / "golden/package";
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(root / "good")) {
    if (entry.path().extension() != ".pkg") continue;
    SCOPED_TRACE(entry.path().string());
    fs::remove_all(dest_);
    fs::copy_file(entry.path(), package_, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(Run()) << Error();
    fs::path listing = entry.path();
    listing.replace_extension(".listing");
    std::string expected = ReadFile(listing), actual;
    for (const std::string& name : Listing(dest_)) actual += name + "\n";
    EXPECT_EQ(actual, expected);
    ++seen;
  }
  for (const auto& entry : fs::directory_iterator(root / "bad")) {
    if (entry.path().extension() != ".pkg") continue;
    SCOPED_TRACE(entry.path().string());
    fs::remove_all(dest_);
    fs::copy_file(entry.path(), package_, fs::copy_options::overwrite_existing);
    EXPECT_FALSE(Run());
    fs::path error = entry.path();
    error.replace_extension(".err");
    std::string expected = ReadFile(error);
    // One final line feed of the .err file is dropped, and only its first "@" becomes the package
    // path.
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    const size_t at = expected.find('@');
    if (at != std::string::npos) expected.replace(at, 1, package_);
    EXPECT_EQ(Error(), expected);
    ++seen;
  }
  // At least four golden packages in total, so an empty or misplaced data directory cannot pass
  // silently.
  EXPECT_GE(seen, 4);
}

}  // namespace

namespace {

TEST_F(TzPackageTest, TextConversionSplitsVeryLongLines) {
  // The conversion reads lines of at most 65534 characters: a longer one comes out in pieces.
  const std::string long_line(70000, 'L');
  // 70000 characters ending in CR LF: the conversion writes the first 65534, then the remaining
  // 4466 as a line of their own, each ending in a single line feed.
  EXPECT_TRUE(
      Install(kHead + FileRecord("t.txt", long_line + "\r\nshort") + "[TEXTFILE]\nName = t.txt\n"))
      << Error();
  EXPECT_EQ(Content("t.txt"),
            long_line.substr(0, 65534) + "\n" + long_line.substr(65534) + "\nshort\n");
}

}  // namespace
