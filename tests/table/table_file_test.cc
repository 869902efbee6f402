// Table file tests: the exact bytes the writer produces, round trips through files and buffers,
// every reader rule on hand-built images, golden files that must load or be refused, and
// damaged images (cut, flipped, lying lengths).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "table/intdb_table.h"
#include "table/table_file_format.h"
#include "table_file_test_util.h"
#include "table_test_util.h"

namespace {

namespace fs = std::filesystem;
// Golden images sit in a good and a bad directory under the test data root, and GoldenFiles loads
// every file in both.
const fs::path kGoldenDir = fs::path(TZ_TEST_DATA_DIR) / "golden" / "table";

// Returns the bytes of the table's image, or an empty string plus a recorded failure when ToImage
// gives no buffer.
std::string ImageOf(const Intdbtable& t) {
  const IntdbImage image = t.ToImage();
  EXPECT_NE(image.bytes, nullptr);
  return image.bytes ? std::string(image.bytes.get(), image.size) : std::string();
}

// A table with what a file must carry: header texts, a primary key, a numeric column, cells
// with no line, one line and several lines, and every byte value.
void FillRich(Intdbtable& t) {
  // Cells separated by | become several lines and ~ means no line; Amount# makes a numeric Amount
  // column.
  FillTable(t, {"ID", "Text", "Amount#"},
            {{"k1", "one|two|three", "1.5"}, {"k2", "~", "~"}, {"k3", "x", "-2"}});
  t.setName("Rich");
  t.setDescription("a description");
  ASSERT_TRUE(t.SetPrimaryColumn("ID", true));
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  // Row k3's Text cell gets a line holding every byte value, zero included, and then a 40000-byte
  // line. That line exceeds 32767 bytes, so it needs the long length form.
  ASSERT_TRUE(t.InsertCellLine(2, 1, all_bytes, -1));
  ASSERT_TRUE(t.InsertCellLine(2, 1, std::string(40000, 'L'), -1));
  t.mutableColumn(2)->setDescription("money");
}

using TableFile = TableFileDir;

// The expected image is built item by item: the version 1.00, the header items with name T, an
// empty primary column and case flag 0, and finally the end item.
TEST_F(TableFile, EmptyTableImageIsExact) {
  Intdbtable t;
  t.setName("T");
  const std::string expected = ImageBuilder()
                                   .Item(0x01, "1.00")
                                   .Item(0x20)
                                   .Item(0x21, "T")
                                   .Item(0x22)
                                   .Item(0x23)
                                   .Item(0x24, "0")
                                   .Item(0xFF)
                                   .bytes();
  EXPECT_EQ(ImageOf(t), expected);
  // Signature, then the version item: tag, length 4, "1.00" transformed.
  EXPECT_EQ(expected.substr(0, 20), std::string("TAMZO DBFILE\0\0\0\0\0\0\0\0", 20));
  // The version item begins at offset 20 with its one-byte tag and a two-byte length, high byte
  // first, here 0 and 4. Its text follows, passed through tablefile::Scramble, and only the first
  // byte is checked.
  EXPECT_EQ(expected.substr(20, 4),
            std::string("\x01\x00\x04", 3) + char(tablefile::Scramble('1')));
  // An image ends with the end tag 0xFF and a zero two-byte length.
  EXPECT_EQ(expected.substr(expected.size() - 3), std::string("\xFF\x00\x00", 3));

  Intdbtable back;
  // Loading the exact image must give back an equal table.
  ASSERT_TRUE(back.LoadImage(expected.data(), expected.size()));
  ExpectSameTable(t, back);
}

// SaveFile and ToImage must agree byte for byte. The image is then loaded from memory and from
// disk, and both results must equal the original, keep the case-sensitive key and write the same
// image again.
TEST_F(TableFile, RoundTripThroughFileAndBuffer) {
  Intdbtable t;
  FillRich(t);
  const std::string image = ImageOf(t);
  ASSERT_EQ(t.SaveFile(Path("rich.tzt")), kTableOk);
  EXPECT_EQ(ReadFile(Path("rich.tzt")), image);  // SaveFile and ToImage write the same bytes

  Intdbtable from_buffer;
  ASSERT_TRUE(from_buffer.LoadImage(image.data(), image.size()));
  ExpectSameTable(t, from_buffer);
  EXPECT_EQ(from_buffer.FindRowByPrimary("k3"), 2);
  EXPECT_EQ(from_buffer.FindRowByPrimary("K3"), -1);  // case-sensitive key survived

  Intdbtable from_file;
  ASSERT_TRUE(from_file.LoadFile(Path("rich.tzt")));
  ExpectSameTable(t, from_file);
  EXPECT_EQ(ImageOf(from_file), image);
}

// A length up to 32767 (0x7FFF) is written as two bytes, high first. 32768 is written as the
// marker FF FF followed by four bytes, 00 00 80 00. The line is the last item before the
// three-byte end item, so its tag sits at size - 3 - length - 3 in the short form and size - 3 -
// length - 7 in the long one.
TEST_F(TableFile, LengthFormsAtTheLimit) {
  for (const size_t length : {size_t{32767}, size_t{32768}}) {
    Intdbtable t;
    FillTable(t, {"C"}, {{"~"}});
    ASSERT_TRUE(t.InsertCellLine(0, 0, std::string(length, 'z'), -1));
    const std::string image = ImageOf(t);
    const size_t at = image.size() - 3 - length - (length > 32767 ? 7 : 3);
    ASSERT_EQ(static_cast<uint8_t>(image[at]), 0x60);
    if (length == 32767) {
      EXPECT_EQ(image.substr(at + 1, 2), "\x7F\xFF");
    } else {
      EXPECT_EQ(image.substr(at + 1, 6), std::string("\xFF\xFF\x00\x00\x80\x00", 6));
    }
    Intdbtable back;
    ASSERT_TRUE(back.LoadImage(image.data(), image.size()));
    // Both forms must read back to a line of exactly the written length.
    EXPECT_EQ(back.GetCellLine(0, 0, 0).size(), length);
  }
}

// The reader normalises blanks in names and descriptions, collapsing runs and trimming the ends,
// and drops empty lines, so these values come back changed.
TEST_F(TableFile, WhatDoesNotSurvive) {
  Intdbtable t;
  FillTable(t, {"A  B", "C"}, {{"~", "~"}});
  t.setName("  My   table ");
  t.setDescription("two  blanks");
  t.mutableColumn(0)->setName("A  B");          // stored as given, comes back normalised
  ASSERT_TRUE(t.InsertCellLine(0, 1, "", -1));  // one empty line
  const std::string image = ImageOf(t);
  Intdbtable back;
  ASSERT_TRUE(back.LoadImage(image.data(), image.size()));
  EXPECT_EQ(back.name(), "My table");
  EXPECT_EQ(back.description(), "two blanks");
  EXPECT_EQ(back.ColumnName(0), "A B");
  EXPECT_EQ(back.NumLines(0, 1), 0);  // the empty line is gone
}

// The reader compares the text before the signature's first zero byte with TAMZO DBFILE, letter
// case included. The padding after that zero is never checked.
TEST_F(TableFile, SignatureRules) {
  struct Case {
    std::string signature;
    bool loads;
  } cases[] = {
      {std::string("TAMZO DBFILE\0\0\0\0\0\0\0\0", 20), true},
      {std::string("TAMZO DBFILE\0XXXXXXX", 20), true},  // bytes after the zero are free
      {std::string("TAMZO DBFILE\0\0\0\0\0\0\0Y", 20), true},
      {std::string("tamzo dbfile\0\0\0\0\0\0\0\0", 20), false},
      {std::string("TAMZO DBFILEX\0\0\0\0\0\0\0", 20), false},
      {std::string("TAMZO DBFIL\0\0\0\0\0\0\0\0\0", 20), false},
      {std::string("TAMZO DBFILEXXXXXXXX", 20), false},  // no zero within 19 bytes
  };
  // Every case shares the same items: a minimal image with name T and an end item, whose builder
  // signature is cut off.
  const std::string items = ImageBuilder().Header("T").End().bytes().substr(20);
  for (const Case& c : cases) {
    const std::string image = c.signature + items;
    Intdbtable t;
    EXPECT_EQ(t.LoadImage(image.data(), image.size()), c.loads) << c.signature;
  }
}

// Each case loads onto a table that already holds a column and a row. A success must replace them,
// and a refusal must leave the table empty, never half loaded.
TEST_F(TableFile, ReaderRules) {
  struct Case {
    const char* what;
    std::string image;
    bool loads;
    std::string columns;  // column names joined by ","
    int rows;
  };
  // In these images 0x40 opens a row, 0x50 a cell in it and 0x60 a line of that cell, and 0x10
  // drops everything read so far. Each row needs exactly one cell per column. A length running
  // past the image, a cut length or a missing end item refuses the image.
  const std::vector<Case> cases = {
      {"reset drops what came before",
       ImageBuilder()
           .Header("Old")
           .Column("X")
           .Item(0x40)
           .Item(0x50)
           .Item(0x10)
           .Header("New")
           .Column("Y")
           .End()
           .bytes(),
       true, "Y", 0},
      {"header item ends the current row and column",
       ImageBuilder()
           .Header("T")
           .Column("A")
           .Item(0x40)
           .Item(0x20)
           .Item(0x50)
           .Item(0x31, "Z")
           .End()
           .bytes(),
       false, "A", 1},  // the row got no cell: invalid
      {"name and type items without a column are ignored",
       ImageBuilder().Header("T").Item(0x31, "X").Item(0x33, "\x02").Column("A").End().bytes(),
       true, "A", 0},
      {"empty column name item keeps nothing",
       ImageBuilder().Header("T").Item(0x30).Item(0x31).End().bytes(), false, "", 0},
      {"cell without a row is ignored",
       ImageBuilder().Header("T").Column("A").Item(0x50).Item(0x60, "x").End().bytes(), true, "A",
       0},
      {"unknown tags are ignored",
       ImageBuilder()
           .Header("T")
           .Item(0x7E, "junk")
           .Column("A")
           .Item(0x40)
           .Item(0x50)
           .Item(0x99)
           .End()
           .bytes(),
       true, "A", 1},
      {"columns after the rows",
       ImageBuilder().Header("T").Item(0x40).Item(0x50).Column("A").End().bytes(), true, "A", 1},
      {"row with too many cells",
       ImageBuilder().Header("T").Column("A").Item(0x40).Item(0x50).Item(0x50).End().bytes(), false,
       "", 0},
      {"duplicate column names", ImageBuilder().Header("T").Column("A").Column("a").End().bytes(),
       false, "", 0},
      {"empty table name", ImageBuilder().Header("").Column("A").End().bytes(), false, "", 0},
      {"missing end item", ImageBuilder().Header("T").Column("A").bytes(), false, "", 0},
      {"long length form for a short text",
       ImageBuilder().Item(0x21, "T", true).Column("A").End().bytes(), true, "A", 0},
      {"length beyond the image",
       ImageBuilder().Header("T").Raw(std::string("\x60\x00\x09", 3)).Raw("ab").bytes(), false, "",
       0},
      {"4 GB length in a small image",
       ImageBuilder().Header("T").Raw(std::string("\x60\xFF\xFF\xFF\xFF\xFF\xFF", 7)).End().bytes(),
       false, "", 0},
      {"header cut in the length",
       ImageBuilder().Header("T").Raw(std::string("\x60\x00", 2)).bytes(), false, "", 0},
      {"long length cut",
       ImageBuilder().Header("T").Raw(std::string("\x60\xFF\xFF\x00", 4)).bytes(), false, "", 0},
      {"bytes after the end item are not read",
       ImageBuilder().Header("T").Column("A").End().Raw("\x60\xFF").bytes(), true, "A", 0},
  };
  for (const Case& c : cases) {
    Intdbtable t;
    FillTable(t, {"Previous"}, {{"x"}});
    const bool loaded = t.LoadImage(c.image.data(), c.image.size());
    EXPECT_EQ(loaded, c.loads) << c.what;
    if (!loaded) {
      EXPECT_TRUE(IsEmptyTable(t)) << c.what;
      continue;
    }
    std::string names;
    for (int col = 0; col < t.NumColumns(); ++col) names += (col ? "," : "") + t.ColumnName(col);
    EXPECT_EQ(names, c.columns) << c.what;
    EXPECT_EQ(t.NumRows(), c.rows) << c.what;
  }
}

TEST_F(TableFile, HeaderItemsAndPrimaryChecks) {
  // Writes one 0x50 item per cell and one 0x60 item for each |-separated line, and no line item
  // for ~.
  auto with_primary = [](const std::string& flag, std::vector<std::vector<std::string>> cells) {
    ImageBuilder b;
    b.Item(0x21, " P  T ").Item(0x23, "  ID ").Item(0x24, flag).Column("ID").Column("V");
    for (const auto& row : cells) {
      b.Item(0x40);
      for (const std::string& cell : row) {
        b.Item(0x50);
        if (cell == "~") continue;
        size_t start = 0;
        for (;;) {
          const size_t bar = cell.find('|', start);
          // When no bar is found, npos - start still reaches past the end, so substr takes the
          // last line whole.
          b.Item(0x60, cell.substr(start, bar - start));
          if (bar == std::string::npos) break;
          start = bar + 1;
        }
      }
    }
    return b.End().bytes();
  };
  struct Case {
    std::string flag;
    std::vector<std::vector<std::string>> rows;
    bool loads;
    bool caseSensitive;
  } cases[] = {
      {"1", {{"a", "1"}, {"A", "2"}}, true, true},
      {" 1 ", {{"a", "1"}, {"A", "2"}}, true, true},  // the flag text is blank-normalised
      {"0", {{"a", "1"}, {"A", "2"}}, false, false},  // same key without letter case
      {"yes", {{"a", "1"}, {"b", "2"}}, true, false},
      {"1", {{"a", "1"}, {"a", "2"}}, false, false},
      {"1", {{"a|b", "1"}}, false, false},  // a primary cell with two lines
      {"1", {{"~", "1"}, {"~", "2"}}, true, true},
  };
  for (const Case& c : cases) {
    const std::string image = with_primary(c.flag, c.rows);
    Intdbtable t;
    ASSERT_EQ(t.LoadImage(image.data(), image.size()), c.loads) << c.flag;
    if (!c.loads) {
      EXPECT_TRUE(IsEmptyTable(t));
      continue;
    }
    // Loaded names come back blank-normalised, so " P  T " becomes P T and "  ID " names the ID
    // column.
    EXPECT_EQ(t.name(), "P T");
    EXPECT_EQ(t.primaryColumn(), "ID");
    EXPECT_EQ(t.primaryCaseSensitive(), c.caseSensitive);
    // Cases whose key values are empty skip the lookup.
    if (c.rows[0][0] != "~") {
      EXPECT_EQ(t.FindRowByPrimary(c.rows[1][0]), 1);
    }
  }
}

// Header items may follow the rows; the index must then describe the header as it stands at
// the end, whatever the rows looked like under the earlier header.
TEST_F(TableFile, PrimaryKeyItemsAfterTheRows) {
  // Appends one row per pair, each row with two cells of one line. Returning std::ref lets the
  // chained calls continue on the same builder through get().
  auto rows = [](ImageBuilder& b, const std::vector<std::pair<std::string, std::string>>& cells) {
    for (const auto& [id, v] : cells)
      b.Item(0x40).Item(0x50).Item(0x60, id).Item(0x50).Item(0x60, v);
    return std::ref(b);
  };
  struct Case {
    const char* what;
    std::string image;
    bool loads;
    std::string lookup;  // a primary value and the row it must find
    int row;
    size_t indexSize;
  };
  // Each case uses its own builder because rows() hands back the very builder it was given.
  ImageBuilder b1, b2, b3, b4, b5, b6;
  // Moving the key to V indexes the values 1 and 2, so 2 finds row 1, and switching to
  // case-insensitive keys makes a and A collide. Renaming V away or dropping the key leaves an
  // empty index. After the reset only rows b and c count.
  const std::vector<Case> cases = {
      {"repeated ids, then the primary key moves to a unique column",
       rows(b1.Header("T").Item(0x23, "ID").Column("ID").Column("V"), {{"a", "1"}, {"a", "2"}})
           .get()
           .Item(0x23, "V")
           .End()
           .bytes(),
       true, "2", 1, 2},
      {"distinct letter case, then the key ignores case",
       rows(b2.Header("T").Item(0x23, "ID").Item(0x24, "1").Column("ID").Column("V"),
            {{"a", "1"}, {"A", "2"}})
           .get()
           .Item(0x24, "0")
           .End()
           .bytes(),
       false, "", -1, 0},
      {"the primary column is renamed away after the rows",
       rows(b3.Header("T").Item(0x23, "V").Column("ID").Column("V"), {{"a", "1"}, {"b", "2"}})
           .get()
           .Item(0x31, "W")
           .End()
           .bytes(),
       true, "1", -1, 0},
      {"the primary key is dropped after the rows",
       rows(b4.Header("T").Item(0x23, "ID").Column("ID").Column("V"), {{"a", "1"}, {"a", "2"}})
           .get()
           .Item(0x23)
           .End()
           .bytes(),
       true, "a", -1, 0},
      {"a reset after the rows, then other rows",
       rows(rows(b5.Header("T").Item(0x23, "ID").Column("ID").Column("V"), {{"a", "1"}})
                .get()
                .Item(0x10)
                .Header("T")
                .Item(0x23, "ID")
                .Column("ID")
                .Column("V"),
            {{"b", "1"}, {"c", "2"}})
           .get()
           .End()
           .bytes(),
       true, "c", 1, 2},
      {"a column added after the rows takes the key",
       rows(b6.Header("T").Item(0x23, "K").Column("ID").Column("V"), {{"a", "1"}})
           .get()
           .Column("K")
           .End()
           .bytes(),
       false, "", -1, 0},  // the rows have two cells for three columns
  };
  for (const Case& c : cases) {
    Intdbtable t;
    ASSERT_EQ(t.LoadImage(c.image.data(), c.image.size()), c.loads) << c.what;
    if (!c.loads) {
      EXPECT_TRUE(IsEmptyTable(t)) << c.what;
      continue;
    }
    // IndexSize is 2 for the two indexed rows and 0 when no key applies.
    EXPECT_EQ(t.FindRowByPrimary(c.lookup), c.row) << c.what;
    EXPECT_EQ(t.IndexSize(), c.indexSize) << c.what;
  }
}

// Every prefix ending before the final three-byte end item must be refused and leave the table
// empty, from the empty prefix up to size - 3 bytes.
TEST_F(TableFile, EveryCutAndFlipIsHandled) {
  Intdbtable t;
  FillTable(t, {"ID", "V"}, {{"a", "1|2"}, {"b", "~"}, {"c", "long text of a line"}});
  t.setName("T");
  ASSERT_TRUE(t.SetPrimaryColumn("ID", false));
  const std::string image = ImageOf(t);
  for (size_t cut = 0; cut < image.size() - 2; ++cut) {
    Intdbtable back;
    const std::string part = image.substr(0, cut);
    EXPECT_FALSE(back.LoadImage(part.data(), part.size())) << cut;
    EXPECT_TRUE(IsEmptyTable(back));
  }
  // Any flipped byte gives either a refusal (and an empty table) or a valid table.
  std::mt19937 random(7);
  // The seed 7 keeps the flips the same on every run, and XOR with a value from 1 to 255 always
  // changes the byte.
  for (size_t at = 0; at < image.size(); ++at) {
    for (int flip = 0; flip < 4; ++flip) {
      std::string damaged = image;
      damaged[at] = static_cast<char>(damaged[at] ^ (1 + random() % 255));
      Intdbtable back;
      if (back.LoadImage(damaged.data(), damaged.size())) {
        EXPECT_TRUE(back.IsValid());
      } else {
        EXPECT_TRUE(IsEmptyTable(back));
      }
    }
  }
  Intdbtable none;
  // A null buffer is refused even with a nonzero size.
  EXPECT_FALSE(none.LoadImage(nullptr, 10));
}

// SaveFile reports an empty name, a path it cannot open (a missing directory or a directory
// itself) and a failed write. /dev/full fails writes, so that case runs only where the device
// exists.
TEST_F(TableFile, SaveAndLoadFileFailures) {
  Intdbtable t;
  FillTable(t, {"A"}, {{"x"}});
  EXPECT_EQ(t.SaveFile(""), kTableNoFileName);
  EXPECT_EQ(t.SaveFile(Path("no_such_dir/t.tzt")), kTableCannotOpenFile);
  EXPECT_EQ(t.SaveFile(dir_.string()), kTableCannotOpenFile);  // a directory
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(t.SaveFile("/dev/full"), kTableWriteFailed);
  }

  // A file that cannot be read leaves the table as it was; a damaged one empties it.
  EXPECT_FALSE(t.LoadFile(Path("missing.tzt")));
  EXPECT_EQ(t.NumRows(), 1);
  // An empty file is treated like a missing one and keeps the table's row.
  WriteFile(Path("empty.tzt"), "");
  EXPECT_FALSE(t.LoadFile(Path("empty.tzt")));
  EXPECT_EQ(t.NumRows(), 1);
  WriteFile(Path("junk.tzt"), "TAMZO DBFILE but not really");
  EXPECT_FALSE(t.LoadFile(Path("junk.tzt")));
  EXPECT_TRUE(IsEmptyTable(t));
}

// A file larger than the reader's buffer, with a line larger than that buffer in its middle,
// comes back whole; cut anywhere, it is refused and the table left empty.
TEST_F(TableFile, LargeFileReadInPieces) {
  Intdbtable t;
  FillTable(t, {"ID", "Note"}, {});
  t.setName("Large");
  ASSERT_TRUE(t.SetPrimaryColumn("ID", false));
  // The 40000 rows carry short notes, except row 20000, which gets a 3 MiB note (3 << 20 bytes),
  // making the image larger than 5 MiB. KEY39999 finds key39999 because the primary key ignores
  // letter case.
  for (int r = 0; r < 40000; ++r) {
    t.AppendRow();
    ASSERT_TRUE(t.InsertCellLine(r, 0, "key" + std::to_string(r), -1));
    const std::string note = r == 20000 ? std::string(3 << 20, 'N')
                                        : "a note of forty characters, row " + std::to_string(r);
    ASSERT_TRUE(t.InsertCellLine(r, 1, note, -1));
  }
  ASSERT_EQ(t.SaveFile(Path("large.tzt")), kTableOk);
  const std::string image = ReadFile(Path("large.tzt"));
  ASSERT_GT(image.size(), size_t{5} << 20);

  Intdbtable back;
  ASSERT_TRUE(back.LoadFile(Path("large.tzt")));
  ExpectSameTable(t, back);
  EXPECT_EQ(back.FindRowByPrimary("KEY39999"), 39999);

  // Cuts at half the image, at four bytes before its end and at exactly 1 MiB must each be refused
  // and leave the table empty.
  for (const size_t cut : {image.size() / 2, image.size() - 4, size_t{1} << 20}) {
    WriteFile(Path("cut.tzt"), image.substr(0, cut));
    EXPECT_FALSE(back.LoadFile(Path("cut.tzt"))) << cut;
    EXPECT_TRUE(IsEmptyTable(back)) << cut;
  }
}

// The rows and long texts of a loaded table may be changed, copied, removed and outlived by
// their copies.
TEST_F(TableFile, LoadedRowsBehaveLikeOthers) {
  Intdbtable t;
  const std::string long_text(100, 'x');
  FillTable(t, {"ID", "V"}, {{"a", long_text}, {"b", long_text + "|second"}, {"c", "short"}});
  t.setName("T");
  ASSERT_TRUE(t.SetPrimaryColumn("ID", false));
  const std::string image = ImageOf(t);

  auto loaded = std::make_unique<Intdbtable>();
  ASSERT_TRUE(loaded->LoadImage(image.data(), image.size()));
  std::unique_ptr<Intdbtable> copy;
  // A condition that every row meets copies all three rows before the loaded table is changed.
  ASSERT_EQ(loaded->Search("ID!=zzz", &copy, "", false, -1, "", false), 0);
  ASSERT_TRUE(loaded->SetCellLine(0, 1, long_text + "changed", 0));
  // Rows a, b, c become c, b, a after the swap and c, a after row 1 is removed. Inserting W at
  // position 0 moves V to column 2, so row 1, which is a, shows the changed text.
  loaded->SwapRows(0, 2);
  loaded->RemoveRow(1);
  loaded->InsertColumn("W", "", false, 0);
  EXPECT_EQ(loaded->GetCellLine(1, 2, 0), long_text + "changed");
  loaded->ClearData(false);
  // After clearing, reloading the same image must rebuild the original table.
  ASSERT_TRUE(loaded->LoadImage(image.data(), image.size()));
  ExpectSameTable(t, *loaded);
  // Destroying the loaded table must not affect the copy. The copy keeps the original texts and a
  // case-insensitive index that finds C at row 2.
  loaded.reset();
  ASSERT_EQ(copy->NumRows(), 3);
  EXPECT_EQ(copy->GetCellLine(0, 1, 0), long_text);
  EXPECT_EQ(copy->GetCellLine(1, 1, 0), long_text);
  EXPECT_EQ(copy->GetCellLine(1, 1, 1), "second");
  EXPECT_EQ(copy->FindRowByPrimary("C"), 2);
}

// Every file in good must load into a valid table. Every file in bad must be refused and leave the
// pre-filled table empty.
TEST_F(TableFile, GoldenFiles) {
  int good = 0, bad = 0;
  for (const auto& entry : fs::directory_iterator(kGoldenDir / "good")) {
    Intdbtable t;
    ASSERT_TRUE(t.LoadFile(entry.path().string())) << entry.path();
    EXPECT_TRUE(t.IsValid());
    // A file the writer would write byte for byte comes back identical.
    if (entry.path().extension() == ".tzt") {
      EXPECT_EQ(ImageOf(t), ReadFile(entry.path().string())) << entry.path();
    }
    ++good;
  }
  for (const auto& entry : fs::directory_iterator(kGoldenDir / "bad")) {
    Intdbtable t;
    FillTable(t, {"Previous"}, {{"x"}});
    EXPECT_FALSE(t.LoadFile(entry.path().string())) << entry.path();
    EXPECT_TRUE(IsEmptyTable(t)) << entry.path();
    ++bad;
  }
  // Requiring at least four files of each kind keeps an empty directory from passing the test.
  EXPECT_GE(good, 4);
  EXPECT_GE(bad, 4);
}

}  // namespace
