// Object images: every type round-trips through its image; refused images leave objects alone;
// the container's data operations.
#include "objects/object_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "objects/local_container.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace {

// Views exactly `size` bytes of the image, so zero bytes inside it (as in the binary and file
// cases) are kept rather than ending the text.
std::string_view View(const IntdbImage& image) { return {image.bytes.get(), image.size}; }

// Writes `from`'s image and reads it into `to`.
bool RoundTrip(const TzObj& from, TzObj& to) {
  // The && stops at a failed write: the read is then never tried, `to` keeps its value and the
  // result is false.
  IntdbImage image;
  return WriteObjectImage(from, &image) && ReadObjectImage(to, View(image));
}

// The image of a one-table object made by hand, for images the writer would never produce.
IntdbImage HandImage(std::string_view name, std::string_view description, int rows,
                     std::string_view value, std::string_view column = "Value") {
  Intdbtable table;
  table.setName(std::string(name));
  table.setDescription(std::string(description));
  table.InsertColumn(column, "", false, -1);
  // With rows == 0 the table has its column but no row, which the refusal cases below depend on.
  for (int r = 0; r < rows; ++r) {
    table.AppendRow();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(table.SetCellByName(r, column, value, true));
  }
  return table.ToImage();
}

TEST(ObjectImage, ScalarsRoundTrip) {
  // `b` is reused, so the second round trip proves that false overwrites the true read by the
  // first.
  TzObjBoolean t, b;
  t.value = true;
  ASSERT_TRUE(RoundTrip(t, b));
  EXPECT_TRUE(b.value);
  t.value = false;
  ASSERT_TRUE(RoundTrip(t, b));
  EXPECT_FALSE(b.value);

  TzObjInteger i, j;
  // The list includes the int limits; the minimum is written as -2147483647 - 1 because 2147483648
  // does not fit in an int.
  for (int value : {-5, 0, 2147483647, -2147483647 - 1}) {
    i.value = value;
    ASSERT_TRUE(RoundTrip(i, j));
    EXPECT_EQ(j.value, value);
  }

  TzObjString s, u;
  // The cases cover the empty text, blanks, a line feed, and bytes above 0x7f.
  for (const char* value : {"", "hello world", "two\nlines", "\xe9t\xe9"}) {
    s.value = value;
    // `u` is reset each time, so a read that changed nothing would show as "old", even for the
    // empty string.
    u.value = "old";
    ASSERT_TRUE(RoundTrip(s, u));
    EXPECT_EQ(u.value, value);  // the text is the cell's single line, line feeds and all
  }
}

TEST(ObjectImage, ListsRoundTrip) {
  TzObjStringList list, back;
  // `back` starts with an item, so the empty round trip shows that reading replaces the list
  // rather than appending to it.
  back.Append("stale");
  ASSERT_TRUE(RoundTrip(list, back));
  EXPECT_EQ(back.Size(), 0);  // zero rows read as an empty list
  list.Append("");
  ASSERT_TRUE(RoundTrip(list, back));
  ASSERT_EQ(back.Size(), 1);
  EXPECT_EQ(back.Get(0), "");
  list.Append("b");
  list.Append("a");
  ASSERT_TRUE(RoundTrip(list, back));
  // "b" before "a" comes back in that order: neither writing nor reading sorts the list.
  EXPECT_EQ(back.items(), list.items());

  TzObjIndStringList keyed, keyed_back;
  keyed.value.Set("alpha", "1");
  keyed.value.Set("beta", "x=y;z");
  ASSERT_TRUE(RoundTrip(keyed, keyed_back));
  EXPECT_EQ(keyed_back.value.size(), 2u);
  // "ALPHA" finds the key set as "alpha", so the default case-insensitive mode survives the image;
  // "x=y;z" shows that '=' and ';' in a value survive too.
  EXPECT_EQ(keyed_back.value.Get("ALPHA"), "1");
  EXPECT_EQ(keyed_back.value.Get("beta"), "x=y;z");
  EXPECT_FALSE(keyed_back.value.caseSensitive());

  TzObjIndStringList sensitive, sensitive_back;
  sensitive.value.setCaseSensitive(true);
  sensitive.value.Set("Key", "1");
  // Two keys differing only in case stay apart only under case sensitivity; the size of 2 after
  // reading shows that the flag travels with the image.
  sensitive.value.Set("KEY", "2");
  ASSERT_TRUE(RoundTrip(sensitive, sensitive_back));
  EXPECT_TRUE(sensitive_back.value.caseSensitive());
  EXPECT_EQ(sensitive_back.value.size(), 2u);
}

TEST(ObjectImage, IndexedListFoldsKeysOfACaseInsensitiveImage) {
  Intdbtable table;
  table.setName("TamzoObj");
  table.setDescription("IndStringList");
  table.InsertColumn("Key", "", false, -1);
  table.InsertColumn("Value", "", false, -1);
  table.AppendRow();
  ASSERT_TRUE(table.SetCellByName(0, "Key", "a", true));
  ASSERT_TRUE(table.SetCellByName(0, "Value", "v", true));
  table.AppendRow();  // an empty key stores the pairs of its value
  ASSERT_TRUE(table.SetCellByName(1, "Value", "p=1;q=2", true));
  const IntdbImage image = table.ToImage();
  TzObjIndStringList list;
  // Starts case-sensitive, so the test proves the read resets the flag from the image.
  list.value.setCaseSensitive(true);
  ASSERT_TRUE(ReadObjectImage(list, View(image)));
  EXPECT_FALSE(list.value.caseSensitive());
  // The key written as "a" reads back as "A", and the empty-keyed row's "p=1;q=2" becomes the keys
  // p and q.
  EXPECT_EQ(list.value.KeyAt(0), "A");
  EXPECT_EQ(list.value.Get("p"), "1");
  EXPECT_EQ(list.value.Get("q"), "2");
}

TEST(ObjectImage, RefusedImagesLeaveTheObjectAsItWas) {
  TzObjStringList list;
  list.Append("x");
  IntdbImage list_image;
  ASSERT_TRUE(WriteObjectImage(list, &list_image));

  TzObjIndStringList keyed;
  keyed.value.Set("keep", "me");
  // A string list's image carries another description than an indexed list expects, so the read is
  // refused before anything is cleared.
  EXPECT_FALSE(ReadObjectImage(keyed, View(list_image)));  // description mismatch
  EXPECT_EQ(keyed.value.Get("keep"), "me");

  TzObjInteger number;
  number.value = 42;
  struct Case {
    IntdbImage image;
    const char* why;
  };
  // Each image differs from a valid integer image in one respect only; `why` names it in the
  // failure message.
  Case cases[] = {
      {HandImage("tamzoobj", "Integer", 1, "7"), "name differs in case"},
      {HandImage("TamzoObj", "integer", 1, "7"), "description differs in case"},
      {HandImage("TamzoObj", "Integer", 2, "7"), "two rows"},
      {HandImage("TamzoObj", "Integer", 0, "7"), "no row"},
      {HandImage("TamzoObj", "Integer", 1, "zut"), "the missing-cell text itself"},
      {HandImage("TamzoObj", "Integer", 1, "7", "Other"), "no Value column"},
  };
  // The same object serves every case, so a single partial read would show as a changed value.
  for (const Case& c : cases) {
    EXPECT_FALSE(ReadObjectImage(number, View(c.image))) << c.why;
    EXPECT_EQ(number.value, 42) << c.why;
  }
  // Neither text that is not an image at all nor an empty view is accepted.
  EXPECT_FALSE(ReadObjectImage(number, "not an image"));
  EXPECT_FALSE(ReadObjectImage(number, ""));
  EXPECT_EQ(number.value, 42);

  TzObjBoolean flag;
  flag.value = true;
  // "yes" is accepted as a boolean image, but reads as false.
  EXPECT_TRUE(ReadObjectImage(flag, View(HandImage("TamzoObj", "Boolean", 1, "yes"))));
  EXPECT_FALSE(flag.value);  // only "1" is true
}

TEST(ObjectImage, TablesFilesBinariesAndPlainObjects) {
  TzObjTable source, target;
  // SetName on the table objects returns whether the name was taken.
  ASSERT_TRUE(source.SetName("source"));
  ASSERT_TRUE(target.SetName("target"));
  source.table().InsertColumn("A", "first", false, -1);
  source.table().AppendRow();
  ASSERT_TRUE(source.table().SetCellByName(0, "A", "v", true));
  ASSERT_TRUE(RoundTrip(source, target));
  EXPECT_EQ(target.table().name(), "target");  // renamed to the object's name
  EXPECT_EQ(target.table().NumRows(), 1);
  EXPECT_EQ(target.table().GetCellLine(0, 0, 0), "v");
  // A refused image leaves the table and its name unchanged.
  EXPECT_FALSE(ReadObjectImage(target, "garbage"));
  EXPECT_EQ(target.table().name(), "target");

  TzObjBinary bytes, bytes_back;
  // The (pointer, length) constructor keeps the zero byte inside the three bytes.
  ASSERT_TRUE(bytes.Assign(std::string("a\0b", 3)));
  ASSERT_TRUE(RoundTrip(bytes, bytes_back));
  EXPECT_EQ(bytes_back.Data(), std::string_view("a\0b", 3));

  const tztest::ScratchDir scratch;
  const std::filesystem::path& dir = scratch.path();
  TzObjFile file, file_back;
  // With `persist` set on both objects, the image is the source file's bytes and reading it writes
  // them to the target's own path.
  file.SetPath((dir / "in.bin").string());
  file.persist = true;
  ASSERT_TRUE(tztest::WriteFile(file.path(), std::string("file\0data", 9)));
  file_back.SetPath((dir / "out.bin").string());
  file_back.persist = true;
  ASSERT_TRUE(RoundTrip(file, file_back));
  EXPECT_EQ(tztest::ReadFile(file_back.path()), std::string("file\0data", 9));

  TzObjFile no_path;
  IntdbImage empty;
  // A file object without a path writes an empty image and still reports success.
  EXPECT_TRUE(WriteObjectImage(no_path, &empty));
  EXPECT_EQ(empty.size, 0u);
  EXPECT_FALSE(ReadObjectImage(no_path, "x"));  // no file name to write to
  TzObjFile directory_only;
  // A path ending in a separator names a folder and no file, so reading is refused as for no path.
  directory_only.SetPath(dir.string() + "/");
  EXPECT_FALSE(ReadObjectImage(directory_only, "x"));

  // A plain object refuses to give an image but accepts any image, changing nothing visible.
  TzObj plain;
  IntdbImage none;
  EXPECT_FALSE(WriteObjectImage(plain, &none));
  EXPECT_TRUE(ReadObjectImage(plain, "anything"));
}

TEST(ObjectImage, ContainerDataOperations) {
  TzLocalContainer container;
  ASSERT_TRUE(container.CreateObject("list", obj_type::kStringList));
  ASSERT_TRUE(container.CreateObject("copy", obj_type::kStringList));
  static_cast<TzObjStringList*>(container.FindObject("list"))->Append("one");
  IntdbImage image;
  // "LIST" finds the object created as "list": lookup by the container ignores case.
  ASSERT_TRUE(container.GetObjectData("LIST", &image));
  ASSERT_TRUE(container.SetObjectData("copy", View(image)));
  EXPECT_EQ(static_cast<TzObjStringList*>(container.FindObject("copy"))->Get(0), "one");
  // Both operations fail on an unknown name; `image` is only read by the set.
  EXPECT_FALSE(container.GetObjectData("missing", &image));
  EXPECT_FALSE(container.SetObjectData("missing", View(image)));

  const tztest::ScratchDir scratch;
  const std::filesystem::path path = scratch.path() / "list.image";
  ASSERT_TRUE(container.GetObjectData("list", &image));
  // The image bytes are stored unchanged, so the file can be loaded back as the same image.
  ASSERT_TRUE(tztest::WriteFile(path, std::string_view(image.bytes.get(), image.size)));
  ASSERT_TRUE(container.CreateObject("loaded", obj_type::kStringList));
  EXPECT_TRUE(container.LoadObjectFile("loaded", path.string()));
  EXPECT_EQ(static_cast<TzObjStringList*>(container.FindObject("loaded"))->Get(0), "one");
  // A file that cannot be read fails the load, and the object keeps its single item.
  EXPECT_FALSE(container.LoadObjectFile("loaded", "/nonexistent/file"));
  EXPECT_EQ(static_cast<TzObjStringList*>(container.FindObject("loaded"))->Size(), 1);
  // An existing file still fails when no object has the name.
  EXPECT_FALSE(container.LoadObjectFile("missing", path.string()));

  // A binary object takes a file whole (an empty one empties it) and keeps its bytes when the
  // file cannot be read.
  ASSERT_TRUE(container.CreateObject("bin", obj_type::kBinary));
  // The pointer is taken once and read after every load, which shows the loads change this object
  // in place.
  auto* binary = static_cast<TzObjBinary*>(container.FindObject("bin"));
  // Seven bytes, including a zero byte and 0xFF, so text handling would show as a changed size.
  const std::string bytes("\0\x01\xFFtail", 7);
  ASSERT_TRUE(tztest::WriteFile(path, bytes));
  EXPECT_TRUE(container.LoadObjectFile("bin", path.string()));
  EXPECT_EQ(binary->Data(), bytes);
  EXPECT_FALSE(container.LoadObjectFile("bin", "/nonexistent/file"));
  // A folder path fails like a missing file, and the bytes from the earlier load stay.
  EXPECT_FALSE(container.LoadObjectFile("bin", scratch.path().string())) << "a folder";
  EXPECT_EQ(binary->Data(), bytes);
  // An empty file is a successful load that leaves zero bytes.
  ASSERT_TRUE(tztest::WriteFile(path, ""));
  EXPECT_TRUE(container.LoadObjectFile("bin", path.string()));
  EXPECT_EQ(binary->Size(), 0);
}

}  // namespace
