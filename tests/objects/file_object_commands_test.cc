// File and binary objects through their OBJECT commands, on real files in a scratch directory:
// generated and given names, the persist flag, byte ranges, copies, appends, the codec, and the
// errors with their info texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "object_test_util.h"
#include "objects/object_commands.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using objtest::Err;
using objtest::ObjectRequest;
using objtest::Ok;

using tztest::ReadFile;
using tztest::WriteFile;

// Fixture built on tztest::ScratchTest, which supplies dir_, a scratch directory; the helpers
// below derive paths, a connect string and a file count from it.
class FileObjectTest : public tztest::ScratchTest {
 protected:
  // Full path of a file called name inside the scratch directory; for example, P("a.txt") is dir_
  // joined with a.txt.
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // Connect string whose TempDir entry points generated files at the scratch directory, so the
  // tests can find and count them there.
  std::string Connect() const { return "TempDir=|" + dir_.string() + "|"; }
  // Counts the entries directly in the scratch directory, subdirectories included, as the distance
  // from a directory iterator to the end iterator.
  size_t FilesInDir() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
};

// Files whose names the object makes up are temporary: they go on REMOVE or when the request that
// made them ends, unless PERSIST is given, even with an empty value as for kept.
TEST_F(FileObjectTest, GeneratedFilesAreTemporaryByDefault) {
  {
    ObjectRequest r(Connect().c_str());
    r.Check({
        Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|f| TYPE=|FILE| PREFIX=|pre| SUFFIX=|suf| "
           "EXTENSION=|.dat|"),
        Ok("TZ_CMD=|LOCAL:OBJECT:FILE_EXIST| NAME=|f|", "YES"),
        Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_SIZE| NAME=|f|", "0"),
        Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_EXTENSION| NAME=|f|", "dat"),
        Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_DIRNAME| NAME=|f|", dir_.string()),
        Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|g| TYPE=|FILE|"),
        Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|kept| TYPE=|FILE| PERSIST=||"),
    });
    const std::string name = r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_FILENAME| NAME=|f|");
    // prefix, at least 16 lower-case hexadecimal digits, suffix and extension
    ASSERT_GE(name.size(), 3u + 16u + 7u);
    EXPECT_EQ(name.substr(0, 3), "pre");
    EXPECT_EQ(name.substr(name.size() - 7), "suf.dat");
    // Dropping the 3-character prefix and the 7 characters of suf.dat leaves only the digits; a
    // 26-character name, for example, leaves 16.
    const std::string digits = name.substr(3, name.size() - 10);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    // WITH_EXT with blanks around no drops only the last four characters, .dat, and keeps the
    // suffix.
    EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_FILENAME| NAME=|f| WITH_EXT=| no |"),
              name.substr(0, name.size() - 4));
    // Two generated names in one request never coincide.
    EXPECT_NE(r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|f|"),
              r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|g|"));
    // f, g and kept each have a file on disk now; removing the object f deletes its file with it.
    EXPECT_EQ(FilesInDir(), 3u);
    ASSERT_TRUE(r.Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|f|"));
    EXPECT_EQ(FilesInDir(), 2u);
  }
  // Closing the request let go of g; the persistent one stays.
  EXPECT_EQ(FilesInDir(), 1u);
}

// Files named by FILENAME persist by default; PERSIST=|0|, or any PERSIST text that parses as
// zero, makes them temporary, and temporary files go with REMOVE or CLEAR_ALL.
TEST_F(FileObjectTest, GivenFilesPersistUnlessToldOtherwise) {
  WriteFile(P("a.txt"), "A");
  WriteFile(P("b.txt"), "B");
  WriteFile(P("c.txt"), "C");
  WriteFile(P("d.txt"), "D");
  ObjectRequest r;
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|a| TYPE=|FILE| FILENAME=|" + P("a.txt") + "|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|b| TYPE=|FILE| PERSIST=|0| FILENAME=|" + P("b.txt") +
         "|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|c| TYPE=|FILE| FILENAME=|" + P("c.txt") + "|"),
      // atoi of YES is 0: the file becomes temporary.
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_SET_PERSIST| NAME=|c| PERSIST=|YES|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|d| TYPE=|FILE| PERSIST=|1| FILENAME=|" + P("d.txt") +
         "|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_REMOVE| NAME=|d|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_EXIST| NAME=|d|", "YES"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_REMOVE| NAME=|d| FORCE=|yes|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_EXIST| NAME=|d|", "NO"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|d|", P("d.txt")),
      Ok("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|a|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|b|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CLEAR_ALL|"),
  });
  // a kept its file through default persistence; b went with REMOVE, c with CLEAR_ALL once its
  // flag was zero, and d only with the forced FILE_REMOVE, since the plain one left the persistent
  // file in place.
  EXPECT_TRUE(fs::exists(P("a.txt")));
  EXPECT_FALSE(fs::exists(P("b.txt")));
  EXPECT_FALSE(fs::exists(P("c.txt")));
  EXPECT_FALSE(fs::exists(P("d.txt")));
}

// A new filename makes a temporary object delete the generated file it held, never the file it is
// given; a rename that fails keeps the current path.
TEST_F(FileObjectTest, SetFilenameLetsGoOfTheOldFileOnly) {
  WriteFile(P("mine.txt"), "mine");
  ObjectRequest r(Connect().c_str());
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|f| TYPE=|FILE|"),
  });
  // Remembered so the test can check afterwards that the first rename deleted this generated file.
  const std::string generated = r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|f|");
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_SET_FILENAME| NAME=|f| FILENAME=|" + P("mine.txt") + "|"),
      // The same path again must not delete the file, persistent or not.
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_SET_FILENAME| NAME=|f| FILENAME=|" + P("mine.txt") + "|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_SIZE| NAME=|f|", "4"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_SET_FILENAME| NAME=|f| DIRECTORY=| " + P("no/such") +
              " | EXTENSION=|e| PREFIX=|p| SUFFIX=|s|",
          128, "obj:f - dir:" + P("no/such") + " - ext:e - prefix:p - suffix:s"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|f|", P("mine.txt")),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_SET_PERSIST| NAME=|f| PERSIST=|1|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_SET_FILENAME| NAME=|f| DIRECTORY=|" + dir_.string() + "|"),
      Err("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|g| TYPE=|FILE| DIRECTORY=|" + P("no/such") + "|", 128,
          "obj:g - dir:" + P("no/such") + " - ext: - prefix: - suffix:"),
      Ok("TZ_CMD=|LOCAL:OBJECT:EXIST| NAME=|g|", "NO"),
  });
  // The first FILE_SET_FILENAME deleted the temporary generated file, and mine.txt survived both
  // renames to itself.
  EXPECT_FALSE(fs::exists(generated));
  EXPECT_TRUE(fs::exists(P("mine.txt")));
  // The generated file is kept: the persist flag survives a new name.
  const std::string second = r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|f|");
  // PERSIST=|1| was set before the rename that gave only DIRECTORY, so the file generated there
  // survives REMOVE.
  ASSERT_TRUE(r.Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|f|"));
  EXPECT_TRUE(fs::exists(second));
}

// DIRECTORY absent means the request's temporary directory; present and empty, the current one.
TEST_F(FileObjectTest, EmptyDirectoryIsTheCurrentDirectory) {
  // The scratch directory current becomes the working directory, so a file created with an empty
  // DIRECTORY lands there and fs::exists can check its relative path.
  const tztest::ScratchDir current("current");
  const tztest::InDirectory in_scratch(current.path());
  ObjectRequest r(Connect().c_str());
  r.Check({Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|t| TYPE=|FILE|"),
           Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|c| TYPE=|FILE| DIRECTORY=||")});
  const std::string in_temp = r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|t|");
  // The object t, without DIRECTORY, sits directly in the request's TempDir.
  EXPECT_EQ(fs::path(in_temp).parent_path(), dir_);
  const std::string here = r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|c|");
  // No '/' at all: the path is a bare filename relative to the current directory.
  EXPECT_EQ(here.find('/'), std::string::npos) << here;
  EXPECT_TRUE(fs::exists(here));
  // Its generated file is temporary, so REMOVE deletes it from the current directory.
  ASSERT_TRUE(r.Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|c|"));
  EXPECT_FALSE(fs::exists(here));
}

// Splits of a path into directory, filename, filename without extension and extension, checked on
// table cases with Windows and mixed separators.
TEST(FileObjectNamesTest, PathParts) {
  // In the mixed case C:\a/b\c.txt the split falls at the slash and the backslash stays inside the
  // filename; an extension comes only from a dot in the last part, so dir.d/file has none, and a
  // lone / gives empty parts throughout.
  const struct {
    const char* path;
    const char* dirname;
    const char* filename;
    const char* without_ext;
    const char* extension;
  } cases[] = {
      {"C:\\dir\\report.final.txt", "C:\\dir", "report.final.txt", "report.final", "txt"},
      {"C:\\a/b\\c.txt", "C:\\a", "b\\c.txt", "b\\c", "txt"},
      {"/x/y/noext", "/x/y", "noext", "noext", ""},
      {"plain.tar.gz", "", "plain.tar.gz", "plain.tar", "gz"},
      {"dir.d/file", "dir.d", "file", "file", ""},
      {"/", "", "", "", ""},
  };
  // One request and one object serve every case.
  ObjectRequest r;
  // A persistent object, so that nothing named here is ever deleted.
  ASSERT_TRUE(r.Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|f| TYPE=|FILE| FILENAME=|x| PERSIST=|1|"));
  for (const auto& c : cases) {
    // Each FILENAME replaces the path of the persistent object, so no file named in an earlier
    // case is touched.
    ASSERT_TRUE(r.Run(std::string("TZ_CMD=|LOCAL:OBJECT:FILE_SET_FILENAME| NAME=|f| FILENAME=|") +
                      c.path + "|"));
    EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_PATHNAME| NAME=|f|"), c.path);
    EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_DIRNAME| NAME=|f|"), c.dirname) << c.path;
    EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_FILENAME| NAME=|f|"), c.filename) << c.path;
    // A mixed-case No is accepted as well as the lower-case form.
    EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_FILENAME| NAME=|f| WITH_EXT=|No|"),
              c.without_ext)
        << c.path;
    EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:OBJECT:FILE_GET_EXTENSION| NAME=|f|"), c.extension) << c.path;
  }
}

// A FILE object whose given path does not exist yet reads as absent with size 0 until FILE_CREATE
// makes it; the test also covers the origin text and the errors for a wrong type, an absent NAME
// and an unknown object.
TEST_F(FileObjectTest, CreateClearSizeAndOrigin) {
  ObjectRequest r;
  // The ORIGIN text comes back trimmed with its double blank collapsed to one; FILE_SET_ASCII on a
  // BINARY object fails 102 with its name, and FILE_CREATE without NAME fails 110 with empty info.
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|f| TYPE=|FILE| FILENAME=|" + P("new.txt") + "|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_EXIST| NAME=|f|", "NO"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_SIZE| NAME=|f|", "0"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_CLEAR| NAME=|f|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_CREATE| NAME=|f|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_EXIST| NAME=|f|", "YES"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|e| TYPE=|BINARY|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|nopath| TYPE=|FILE| FILENAME=|" + P("x") + "|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_SET_ORIGIN| NAME=|f| ORIGIN=|  from  the server |"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_ORIGIN| NAME=|f|", "from the server"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_SET_ASCII| NAME=|f|"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_SET_ASCII| NAME=|e|", 102, "e"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_GET_SIZE| NAME=|zz|", 110, "zz"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_CREATE|", 110, ""),
  });
  // The file is written behind the object's back; FILE_CREATE must then keep its five bytes.
  WriteFile(P("new.txt"), "12345");
  // FILE_CLEAR truncates to zero bytes; FILE_CREATE fails 128 because the parent directory sub
  // does not exist.
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_CREATE| NAME=|f|"),  // an existing file is left alone
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_SIZE| NAME=|f|", "5"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_CLEAR| NAME=|f|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_SIZE| NAME=|f|", "0"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_SET_FILENAME| NAME=|nopath| FILENAME=|" + P("sub/y") + "|"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_CREATE| NAME=|nopath|", 128, "nopath"),
  });
  // A directory is no file.
  fs::create_directories(P("adir"));
  // A path that names a directory reads as absent with size 0; FILE_SET_PERSIST without PERSIST
  // still succeeds.
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_SET_FILENAME| NAME=|nopath| FILENAME=|" + P("adir") + "|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_EXIST| NAME=|nopath|", "NO"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_SIZE| NAME=|nopath|", "0"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_SET_PERSIST| NAME=|nopath|"),
  });
}

// Byte ranges on files: OFFSET picks the start, an absent NUM_BYTES means up to the end, and a
// count past the end stops at the end.
TEST_F(FileObjectTest, AppendAndCopyByteRanges) {
  WriteFile(P("src"), "0123456789");
  WriteFile(P("same"), "keep me");
  ObjectRequest r(Connect().c_str());
  // Every object here persists, so neither REMOVE nor the end of the request deletes the test
  // files.
  const std::string create = "TZ_CMD=|LOCAL:OBJECT:CREATE| TYPE=|FILE| PERSIST=|1| ";
  // Worked appends from 0123456789: offset 8 adds 89, offset 2 with 3 bytes adds 234, offset 9
  // with 99 bytes adds only 9, and offset 20 adds nothing, so d holds 2+3+1+0 = 6 bytes. A
  // negative offset, a count below -1 and appending a file to itself, even through the alias
  // ./same, all fail 131.
  r.Check({
      Ok(create + "NAME=|s| FILENAME=|" + P("src") + "|"),
      Ok(create + "NAME=|d| FILENAME=|" + P("dst") + "|"),
      Ok(create + "NAME=|same| FILENAME=|" + P("same") + "|"),
      Ok(create + "NAME=|alias| FILENAME=|" + P("./same") + "|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_SET_ORIGIN| NAME=|s| ORIGIN=|origin|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|d| SNAME=|s| OFFSET=| 8 |"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|d| SNAME=|s| OFFSET=|2| NUM_BYTES=|3|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|d| SNAME=|s| OFFSET=|9| NUM_BYTES=|99|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|d| SNAME=|s| OFFSET=|20|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_SIZE| NAME=|d|", "6"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|d| SNAME=|s| OFFSET=|-1|", 131,
          "dest:d - src:s"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|d| SNAME=|s| NUM_BYTES=|-2|", 131,
          "dest:d - src:s"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|d| SNAME=|d|", 131, "dest:d - src:d"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|same| SNAME=|alias|", 131,
          "dest:same - src:alias"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|d| SNAME=|zz|", 110, "zz"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|zz| SNAME=|s|", 110, "zz"),
      // Copies replace the destination.
      Ok("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|s| NAME=|d| OFFSET=|4| NUM_BYTES=|2|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_ORIGIN| NAME=|d|", "origin"),
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|alias| NAME=|same|", 113, "alias -> same"),
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|s| NAME=|d| OFFSET=|-5|", 113, "s -> d"),
      // For files as for binary buffers, a negative count other than -1 is refused.
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|s| NAME=|d| NUM_BYTES=|-2|", 113, "s -> d"),
      // Two texts that name one file are the same file: compressing onto itself is refused.
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_COMPRESS| NAME=|same| DNAME=|alias|", 144,
          "dest:alias - src:same"),
      // A range that fails is refused before the destination is opened: a missing destination
      // is not created.
      Ok(create + "NAME=|fresh| FILENAME=|" + P("fresh") + "|"),
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|s| NAME=|fresh| OFFSET=|-5|", 113, "s -> fresh"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|fresh| SNAME=|s| OFFSET=|-1|", 131,
          "dest:fresh - src:s"),
  });
  // The failing COPY and FILE_APPEND on fresh were refused before any file was opened, so none was
  // made.
  EXPECT_FALSE(fs::exists(P("fresh")));
  // The COPY of 2 bytes from offset 4 replaced the six appended bytes with 45.
  EXPECT_EQ(ReadFile(P("dst")), "45");  // the failed copies left it as it was
  EXPECT_EQ(ReadFile(P("same")), "keep me");
  // A count past the end copies all ten bytes.
  ASSERT_TRUE(r.Run("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|s| NAME=|d| NUM_BYTES=|99|"));
  EXPECT_EQ(ReadFile(P("dst")), "0123456789");
  // No command clears a path, but objects that arrive from the server may have none: a source
  // without a path copies nothing; a destination without one is removed.
  ASSERT_TRUE(r.Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|t| TYPE=|FILE|"));
  // The path is cleared directly on the object in the request's container, since no command can do
  // it.
  static_cast<TzObjFile*>(r.request().container.FindObject("t"))->SetPath("");
  // Copying from the pathless t leaves d as it was; FILE_CREATE on t fails 128, appending into it
  // fails 131, and copying d into it fails 132.
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|t| NAME=|d|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_GET_SIZE| NAME=|t|", "0"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_EXIST| NAME=|t|", "NO"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_CREATE| NAME=|t|", 128, "t"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_APPEND| NAME=|t| SNAME=|s|", 131, "dest:t - src:s"),
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|d| NAME=|t|", 132, "t"),
      Ok("TZ_CMD=|LOCAL:OBJECT:EXIST| NAME=|t|", "NO"),
  });
  EXPECT_EQ(ReadFile(P("dst")), "0123456789");
}

// A round trip through FILE_COMPRESS and FILE_DECOMPRESS, with the errors 144 for compressing and
// 145 for decompressing.
TEST_F(FileObjectTest, CompressAndDecompress) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 50) + "\n";
  WriteFile(P("plain"), text);
  ObjectRequest r;
  const std::string create = "TZ_CMD=|LOCAL:OBJECT:CREATE| TYPE=|FILE| ";
  // DNAME with blanks and upper case trims and folds to p, the source itself, so compressing fails
  // 144 with the trimmed P in the info; decompressing p onto itself fails 145, and a missing
  // source or destination fails 110 naming it.
  r.Check({
      Ok(create + "NAME=|p| FILENAME=|" + P("plain") + "|"),
      Ok(create + "NAME=|z| PERSIST=|0| FILENAME=|" + P("packed") + "|"),
      Ok(create + "NAME=|u| PERSIST=|0| FILENAME=|" + P("unpacked") + "|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_COMPRESS| NAME=|p| DNAME=|z|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_DECOMPRESS| NAME=|z| DNAME=|u|"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_COMPRESS| NAME=|p| DNAME=| P |", 144, "dest:P - src:p"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_DECOMPRESS| NAME=|p| DNAME=|p|", 145, "dest:p - src:p"),
      // Plain text is no compressed stream... unless it happens to decode; an empty file is not.
      Ok(create + "NAME=|empty| PERSIST=|0| FILENAME=|" + P("empty") + "|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:FILE_CREATE| NAME=|empty|"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_DECOMPRESS| NAME=|empty| DNAME=|u|", 145,
          "dest:u - src:empty"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_COMPRESS| NAME=|missing| DNAME=|u|", 110, "missing"),
      Err("TZ_CMD=|LOCAL:OBJECT:FILE_COMPRESS| NAME=|p| DNAME=|missing|", 110, "missing"),
  });
  EXPECT_LT(fs::file_size(P("packed")), text.size() / 4);
  // Compressing leaves the source file unchanged.
  EXPECT_EQ(ReadFile(P("plain")), text);
  // A second decompression overwrites unpacked with the same text.
  r.Check({Ok("TZ_CMD=|LOCAL:OBJECT:FILE_DECOMPRESS| NAME=|z| DNAME=|u|")});
  EXPECT_EQ(ReadFile(P("unpacked")), text);
}

// BINARY buffers are loaded from files, appended from other buffers, saved to files, copied and
// cleared, with byte ranges like those of files.
TEST_F(FileObjectTest, BinaryObjects) {
  WriteFile(P("in"), "abcdefghij");
  WriteFile(P("empty"), "");
  ObjectRequest r;
  const std::string bin = "TZ_CMD=|LOCAL:OBJECT:BINARY_";
  // Worked build of c: loading with OFFSET -3 and 4 bytes gives abcd, as if the offset were 0;
  // appending from offset 7 adds hij, OFFSET x reads as 0 so 1 byte adds a, offset 99 adds nothing
  // despite the count -2, and c appended to itself with 2 bytes adds ab, giving abcdhijaab. A
  // missing file or the directory path fails 135; an empty or absent FILENAME fails 102 as a
  // request parameter.
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|b| TYPE=|BINARY|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|c| TYPE=|BINARY|"),
      Ok(bin + "GET_SIZE| NAME=|b|", "0"),
      Ok(bin + "LOAD| NAME=|b| FILENAME=|" + P("in") + "|"),
      Ok(bin + "GET_SIZE| NAME=|b|", "10"),
      // An empty file, an empty range or a bad count keep the content.
      Ok(bin + "LOAD| NAME=|b| FILENAME=|" + P("empty") + "|"),
      Ok(bin + "LOAD| NAME=|b| FILENAME=|" + P("in") + "| OFFSET=|10|"),
      Ok(bin + "LOAD| NAME=|b| FILENAME=|" + P("in") + "| NUM_BYTES=|-2|"),
      Ok(bin + "LOAD| NAME=|b| FILENAME=|" + P("in") + "| NUM_BYTES=|0|"),
      Ok(bin + "GET_SIZE| NAME=|b|", "10"),
      Err(bin + "LOAD| NAME=|b| FILENAME=|" + P("missing") + "|", 135, "b - " + P("missing")),
      Err(bin + "LOAD| NAME=|b| FILENAME=|" + P("") + "|", 135, "b - " + P("")),
      Err(bin + "LOAD| NAME=|b| FILENAME=||", 102, "OBJECT:BINARY_LOAD:FILENAME", "REQUEST"),
      Err(bin + "LOAD| NAME=|b|", 102, "OBJECT:BINARY_LOAD:FILENAME", "REQUEST"),
      Err(bin + "LOAD| NAME=|zz| FILENAME=||", 110, "zz"),
      Ok(bin + "GET_SIZE| NAME=|b|", "10"),
      Ok(bin + "LOAD| NAME=|c| FILENAME=|" + P("in") + "| OFFSET=|-3| NUM_BYTES=|4|"),
      Ok(bin + "GET_SIZE| NAME=|c|", "4"),
      Ok(bin + "APPEND| NAME=|c| SNAME=|b| OFFSET=|7|"),
      Ok(bin + "APPEND| NAME=|c| SNAME=|b| OFFSET=|x| NUM_BYTES=|1|"),
      Ok(bin + "APPEND| NAME=|c| SNAME=|b| OFFSET=|99| NUM_BYTES=|-2|"),
      Ok(bin + "APPEND| NAME=|c| SNAME=|c| NUM_BYTES=|2|"),
      Err(bin + "APPEND| NAME=|c| SNAME=|b| NUM_BYTES=|-2|", 133, "dest:c - src:b"),
      Err(bin + "APPEND| NAME=|c| SNAME=|zz|", 110, "zz"),
      Ok(bin + "SAVE| NAME=|c| FILENAME=|" + P("out") + "|"),
      Ok(bin + "SAVE| NAME=|c| FILENAME=|" + P("part") + "| OFFSET=|1| NUM_BYTES=|3|"),
      Ok(bin + "SAVE| NAME=|c| FILENAME=|" + P("none") + "| OFFSET=|100|"),
      Ok(bin + "SAVE| NAME=|c| FILENAME=|" + P("bad") + "| NUM_BYTES=|-5|"),
      Err(bin + "SAVE| NAME=|c| FILENAME=|" + P("no/dir") + "|", 134, "c - " + P("no/dir")),
      Err(bin + "SAVE| NAME=|c| FILENAME=||", 102, "OBJECT:BINARY_SAVE:FILENAME", "REQUEST"),
  });
  // All ten bytes of c as built above.
  EXPECT_EQ(ReadFile(P("out")), "abcdhijaab");
  // OFFSET 1 with 3 bytes of abcdhijaab.
  EXPECT_EQ(ReadFile(P("part")), "bcd");
  // An offset past the end and a count of -5 still create the file, just empty, while a missing
  // directory fails 134.
  EXPECT_TRUE(fs::exists(P("none")) && fs::file_size(P("none")) == 0);
  EXPECT_TRUE(fs::exists(P("bad")) && fs::file_size(P("bad")) == 0);
  // Copies replace the destination; an empty range leaves it empty; a bad count changes nothing.
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|b| NAME=|c| OFFSET=|2| NUM_BYTES=|3|"),
      Ok(bin + "SAVE| NAME=|c| FILENAME=|" + P("copy") + "|"),
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|b| NAME=|c| NUM_BYTES=|-3|", 113, "b -> c"),
      Ok(bin + "GET_SIZE| NAME=|c|", "3"),
      Ok("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|b| NAME=|c| OFFSET=|99999999999|"),
      Ok(bin + "GET_SIZE| NAME=|c|", "0"),
      Ok(bin + "CLEAR| NAME=|b|"),
      Ok(bin + "GET_SIZE| NAME=|b|", "0"),
      Err(bin + "CLEAR| NAME=|zz|", 110, "zz"),
  });
  // COPY from b at offset 2 with 3 bytes replaced c with cde; the count -3 then failed 113 and
  // kept those three bytes, and the huge offset left c empty.
  EXPECT_EQ(ReadFile(P("copy")), "cde");
  // A failed load empties nothing it has not started to replace.
  EXPECT_EQ(ReadFile(P("in")), "abcdefghij");
}

}  // namespace

namespace {

// Every OBJECT command against missing, empty, non-numeric, negative and huge parameter values,
// with objects of every type in place: each either succeeds with the error reset or fails with
// an error code, and none crashes.
TEST_F(FileObjectTest, EveryCommandSurvivesBadParameters) {
  // The connect string gives file objects a directory for generated names.
  ObjectRequest r(Connect().c_str());
  const char* types[] = {"BOOLEAN",       "INTEGER", "STRING", "STRINGLIST",
                         "INDSTRINGLIST", "FILE",    "BINARY"};
  // Six parameter sets: none at all, an empty name, blanks and separators only, negative and
  // non-numeric numbers with o1 as its own source and destination, 20-digit numbers, and words in
  // place of numbers.
  const std::string params[] = {
      "",
      "NAME=||",
      "NAME=| | SNAME=|./| DNAME=|\\\\| INDEX=|| OFFSET=|| NUM_BYTES=|| TYPE=||",
      "NAME=|o1| SNAME=|o1| DNAME=|o1| INDEX=|-1| INDEX1=|-1| INDEX2=|x| OFFSET=|-5| "
      "NUM_BYTES=|-7| KEY=|| TYPE=|-3| NEW_NAME=|...|",
      "NAME=|o2| SNAME=|o1| DNAME=|o3| INDEX=|99999999999999999999| INDEX1=|0| INDEX2=|1| "
      "OFFSET=|99999999999999999999| NUM_BYTES=|-99999999999999999999| KEY=| | VALUE=|a;b|",
      "NAME=|o4| SNAME=|o5| INDEX=|abc| OFFSET=|abc| NUM_BYTES=|abc| SEPARATOR=|tzline| "
      "VALUE=|x| KEYSEP=|| VALSEP=|| MODE=|STRING|",
  };
  for (const std::string& param : params) {
    // Emptied for each set, since earlier commands may have removed, renamed or emptied objects.
    r.request().container.ClearAll();
    // o1 to o7 get the seven types in the order of types, each with VALUE 1;2.
    for (int i = 0; i < 7; ++i) {
      ASSERT_TRUE(r.Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|o" + std::to_string(i + 1) +
                        "| TYPE=|" + types[i] + "| VALUE=|1;2|"));
    }
    // Every registered command runs in turn, each on objects that the ones before it may have
    // changed.
    for (const TzLocalCommand& entry : ObjectCommands()) {
      // CLEAR_ALL is skipped so the objects stay in place for the commands after it.
      if (entry.command == "CLEAR_ALL") continue;
      const std::string command =
          "TZ_CMD=|LOCAL:OBJECT:" + std::string(entry.command) + "| " + param;
      const bool ok = r.Run(command);
      // The return of Run must match the error code: true exactly when the code is 0.
      EXPECT_EQ(ok, r.request().error.code == 0) << command;
    }
  }
}

}  // namespace
