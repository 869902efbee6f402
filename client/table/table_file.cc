// The table file: the writer (to a file or to one buffer) and the reader of table images. Images
// come from files, from object images and from the server, so the reader trusts no length it
// has not checked against the bytes it was given.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/block_file_writer.h"
#include "base/file_util.h"
#include "base/text.h"
#include "table/intdb_table.h"
#include "table/table_file_format.h"

namespace tf = tablefile;

namespace {

void ScrambleCopy(char* out, const char* in, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<char>(tf::Scramble(static_cast<uint8_t>(in[i])));
  }
}

// Writes into a buffer already sized to the whole image.
class MemorySink {
 public:
  explicit MemorySink(char* out) : out_(out) {}
  void Put(const void* data, size_t n) {
    std::memcpy(out_, data, n);
    out_ += n;
  }
  void PutScrambled(const char* data, size_t n) {
    ScrambleCopy(out_, data, n);
    out_ += n;
  }
  char* position() const { return out_; }

 private:
  char* out_;
};

// Hands the image to the file block by block; the data bytes are transformed on the way.
class FileSink {
 public:
  explicit FileSink(FILE* file) : writer_(file) {}
  void Put(const void* data, size_t n) {
    writer_.Put(std::string_view(static_cast<const char*>(data), n));
  }
  void PutScrambled(const char* data, size_t n) { writer_.PutTransformed(data, n, ScrambleCopy); }
  // False when any write fell short.
  bool Finish() { return writer_.Finish(); }

 private:
  TzBlockFileWriter writer_;
};

// The size of the image of table, or 0 when a text is too long for a 4-byte length.
uint64_t ImageSize(const Intdbtable& table) {
  bool fits = true;
  auto item = [&fits](size_t length) {
    if (length > tf::kLongLengthMax) fits = false;
    return tf::ItemSize(length);
  };
  uint64_t size = tf::kSignatureSize + item(tf::kVersion.size()) + item(0) +
                  item(table.name().size()) + item(table.description().size()) +
                  item(table.primaryColumn().size()) + item(1);
  for (int col = 0; col < table.NumColumns(); ++col) {
    size += item(0) + item(table.ColumnName(col).size()) +
            item(table.ColumnDescription(col).size()) + item(1);
  }
  for (int r = 0; r < table.NumRows(); ++r) {
    const Intdbrecord* row = table.row(r);
    size += item(0);
    for (int c = 0; c < row->NumCells(); ++c) {
      const Intdbfield* cell = row->cell(c);
      size += item(0);
      const int lines = cell->NumLines();
      for (int i = 0; i < lines; ++i) size += item(cell->Line(i).size());
    }
  }
  size += item(0);  // the end item and its zero length
  return fits ? size : 0;
}

template <class Sink>
void WriteItem(Sink& sink, uint8_t tag, std::string_view data) {
  unsigned char header[tf::kLongHeaderSize];
  header[0] = tag;
  const size_t n = data.size();  // ImageSize has checked that it fits in 4 bytes
  if (n <= tf::kShortLengthMax) {
    header[1] = static_cast<unsigned char>(n >> 8);
    header[2] = static_cast<unsigned char>(n);
    sink.Put(header, tf::kShortHeaderSize);
  } else {
    header[1] = tf::kLongLengthEscape;
    header[2] = tf::kLongLengthEscape;
    header[3] = static_cast<unsigned char>(n >> 24);
    header[4] = static_cast<unsigned char>(n >> 16);
    header[5] = static_cast<unsigned char>(n >> 8);
    header[6] = static_cast<unsigned char>(n);
    sink.Put(header, tf::kLongHeaderSize);
  }
  if (n > 0) sink.PutScrambled(data.data(), n);
}

template <class Sink>
void WriteImage(const Intdbtable& table, Sink& sink) {
  char signature[tf::kSignatureSize] = {};
  std::memcpy(signature, tf::kSignature.data(), tf::kSignature.size());
  sink.Put(signature, sizeof(signature));
  WriteItem(sink, tf::kTagVersion, tf::kVersion);
  WriteItem(sink, tf::kTagHeader, {});
  WriteItem(sink, tf::kTagTableName, table.name());
  WriteItem(sink, tf::kTagTableDescription, table.description());
  WriteItem(sink, tf::kTagPrimaryColumn, table.primaryColumn());
  WriteItem(sink, tf::kTagPrimaryCaseSensitive, table.primaryCaseSensitive() ? "1" : "0");
  for (int col = 0; col < table.NumColumns(); ++col) {
    const Intdbfielddesc* desc = table.column(col);
    const char type = static_cast<char>(desc->type() & 0xFF);
    WriteItem(sink, tf::kTagColumn, {});
    WriteItem(sink, tf::kTagColumnName, desc->name());
    WriteItem(sink, tf::kTagColumnDescription, desc->description());
    WriteItem(sink, tf::kTagColumnType, std::string_view(&type, 1));
  }
  for (int r = 0; r < table.NumRows(); ++r) {
    const Intdbrecord* row = table.row(r);
    WriteItem(sink, tf::kTagRow, {});
    for (int c = 0; c < row->NumCells(); ++c) {
      const Intdbfield* cell = row->cell(c);
      WriteItem(sink, tf::kTagCell, {});
      const int lines = cell->NumLines();
      for (int i = 0; i < lines; ++i) WriteItem(sink, tf::kTagLine, cell->Line(i));
    }
  }
  WriteItem(sink, tf::kTagEnd, {});
}

}  // namespace

// Builds a table from image items. A first pass over the item headers counts the rows, cells
// and long texts, so the row list, the primary index and the table's arena (which takes the rows
// and the texts too long for a cell) are sized once. The current row's cells are collected here
// and handed to the table when the row is complete (the next row, a header item or the end), so
// a row is placed once with exactly the cells the image gave it.
//
// The primary index is filled as the rows arrive, while each primary value is still in the
// cache, with the primary column and letter-case rule the header gave. Whatever could make the
// final RebuildIndex build something else (a header item that changes columns or the primary
// key after the first row, a row without one cell per column, a primary cell of several lines,
// a repeated key) drops this early index, and the full rebuild at the end then decides exactly
// as it always did.
class Intdbtable::ImageReader {
 public:
  explicit ImageReader(Intdbtable& table) : table_(table) {}

  // True when the image is complete and gives a valid table with a consistent primary key.
  bool Read(const unsigned char* bytes, size_t length) {
    if (length < tf::kSignatureSize) return false;
    const void* zero = std::memchr(bytes, 0, tf::kSignatureScan);
    if (zero == nullptr) return false;
    const size_t text_length = static_cast<size_t>(static_cast<const unsigned char*>(zero) - bytes);
    if (std::string_view(reinterpret_cast<const char*>(bytes), text_length) != tf::kSignature) {
      return false;
    }
    // The first pass only counts; the second builds.
    Counts counts;
    if (!ForEachItem(bytes, length, [&counts](uint8_t tag, const unsigned char*, size_t n) {
          counts.Add(tag, n);
        })) {
      return false;
    }
    Reserve(counts);
    if (!ForEachItem(bytes, length, [this](uint8_t tag, const unsigned char* data, size_t n) {
          Apply(tag, data, n);
        })) {
      return false;
    }
    FinishRow();
    EnterPendingKeys();
    if (!table_.IsValid()) return false;
    if (early_ == EarlyIndex::kFilling) {
      table_.indexExact_ = true;  // what RebuildIndex would have built
      return true;
    }
    return table_.RebuildIndex();
  }

 private:
  enum class EarlyIndex { kNotStarted, kFilling, kDropped };

  // What the image will store.
  struct Counts {
    size_t rows = 0;
    size_t cells = 0;
    size_t longBytes = 0;  // lines too long for a cell, as the arena holds them
    void Add(uint8_t tag, size_t n) {
      if (tag == tf::kTagRow) {
        ++rows;
      } else if (tag == tf::kTagCell) {
        ++cells;
      } else if (tag == tf::kTagLine && n > Intdbfield::kInlineCapacity) {
        longBytes += n;
      }
    }
  };

  // Calls apply(tag, data, length) for every item up to the end item; false when the image is
  // cut or an item claims more bytes than the image holds.
  template <class Apply>
  static bool ForEachItem(const unsigned char* bytes, size_t length, Apply apply) {
    size_t pos = tf::kSignatureSize;
    for (;;) {
      if (pos >= length) return false;  // the end item is missing
      const uint8_t tag = bytes[pos++];
      if (tag == tf::kTagEnd) return true;
      if (length - pos < 2) return false;
      size_t n = (size_t{bytes[pos]} << 8) | bytes[pos + 1];
      pos += 2;
      if (bytes[pos - 2] == tf::kLongLengthEscape && bytes[pos - 1] == tf::kLongLengthEscape) {
        if (length - pos < 4) return false;
        n = (size_t{bytes[pos]} << 24) | (size_t{bytes[pos + 1]} << 16) |
            (size_t{bytes[pos + 2]} << 8) | size_t{bytes[pos + 3]};
        pos += 4;
      }
      if (n > length - pos) return false;  // claims more than the image holds
      apply(tag, bytes + pos, n);
      pos += n;
    }
  }

  void Reserve(const Counts& counts) {
    expectedRows_ = counts.rows;
    table_.rows_.reserve(counts.rows);
    table_.arena_.Reserve(counts.rows * sizeof(Intdbrecord) + counts.cells * sizeof(Intdbfield) +
                          counts.longBytes);
  }

  // The item's data with the byte transform undone, valid until the next call.
  std::string_view Decode(const unsigned char* data, size_t n) {
    text_.resize(n);
    ScrambleCopy(text_.data(), reinterpret_cast<const char*>(data), n);
    return text_;
  }

  // From here on the final rebuild decides (an item or a row the early index cannot follow).
  void DropEarlyIndex() {
    if (early_ != EarlyIndex::kFilling) return;
    early_ = EarlyIndex::kDropped;
    pendingCount_ = 0;
    table_.ClearIndex();
  }

  void Apply(uint8_t tag, const unsigned char* data, size_t n) {
    switch (tag) {
      case tf::kTagReset:
        DropEarlyIndex();
        table_.Clear();
        column_ = nullptr;
        inRow_ = false;
        cells_.clear();
        cell_ = kNoCell;
        break;
      case tf::kTagHeader:
        FinishRow();
        column_ = nullptr;
        break;
      case tf::kTagTableName:
        table_.setName(Normalized(Decode(data, n)));
        break;
      case tf::kTagTableDescription:
        table_.setDescription(Normalized(Decode(data, n)));
        break;
      case tf::kTagPrimaryColumn:
        DropEarlyIndex();
        table_.setPrimaryColumnName(Normalized(Decode(data, n)));
        break;
      case tf::kTagPrimaryCaseSensitive:
        DropEarlyIndex();
        table_.setPrimaryCaseSensitive(Normalized(Decode(data, n)) == "1");
        break;
      case tf::kTagColumn:
        DropEarlyIndex();
        column_ = table_.AppendColumnDesc();
        break;
      case tf::kTagColumnName:
        DropEarlyIndex();
        if (column_ != nullptr && n > 0) column_->setName(Normalized(Decode(data, n)));
        break;
      case tf::kTagColumnDescription:
        if (column_ != nullptr && n > 0) column_->setDescription(Normalized(Decode(data, n)));
        break;
      case tf::kTagColumnType:
        if (column_ != nullptr && n > 0) column_->setType(tf::Scramble(data[0]));
        break;
      case tf::kTagRow:
        FinishRow();
        inRow_ = true;
        break;
      case tf::kTagCell:
        if (inRow_) {
          cells_.emplace_back();
          cell_ = cells_.size() - 1;
        } else {
          cell_ = kNoCell;
        }
        break;
      case tf::kTagLine:
        if (cell_ != kNoCell && n > 0) {
          ScrambleCopy(cells_[cell_].AppendLineStorage(n, &table_.arena_),
                       reinterpret_cast<const char*>(data), n);
        }
        break;
      default:  // the version and unknown tags carry nothing for us
        break;
    }
  }

  // Hands the current row's cells to the table; the row is then no longer current.
  void FinishRow() {
    if (!inRow_) return;
    const int count = static_cast<int>(cells_.size());
    if (early_ == EarlyIndex::kNotStarted) {
      early_ = EarlyIndex::kFilling;
      keyColumn_ = table_.PrimaryColumnIndex();
      if (keyColumn_ >= 0) table_.primaryIndex_.Reserve(expectedRows_);
    }
    if (count == table_.NumColumns()) {
      if (early_ == EarlyIndex::kFilling && keyColumn_ >= 0) IndexRow(table_.NumRows());
      table_.rows_.push_back(Intdbrecord::CreateIn(table_.arena_, count));
      Intdbrecord* row = table_.rows_.back().get();
      for (int i = 0; i < count; ++i) *row->cell(i) = std::move(cells_[static_cast<size_t>(i)]);
    } else {
      // Not one cell per column (yet): keep the row as the image gave it; the validity check
      // at the end decides.
      DropEarlyIndex();
      Intdbrecord row(count);
      for (int i = 0; i < count; ++i) *row.cell(i) = std::move(cells_[static_cast<size_t>(i)]);
      table_.AppendRowCopy(row);
    }
    cells_.clear();
    cell_ = kNoCell;
    inRow_ = false;
  }

  // Enters the current row's primary value (the row will be number r) into the early index.
  // A key waits among the pending keys until its slot has been fetched.
  void IndexRow(int r) {
    const Intdbfield& key_cell = cells_[static_cast<size_t>(keyColumn_)];
    const int lines = key_cell.NumLines();
    if (lines == 0) return;
    if (lines > 1) {
      DropEarlyIndex();
      return;
    }
    const PrimaryDigest key = table_.DigestOf(key_cell.Line(0));
    table_.primaryIndex_.Prefetch(key);
    PendingKey& slot = pending_[pendingNext_];
    pendingNext_ = (pendingNext_ + 1) % kKeysAhead;
    if (pendingCount_ == kKeysAhead) {
      if (!EnterKey(slot)) return;
    } else {
      ++pendingCount_;
    }
    slot = PendingKey{key, r};
  }

  // A key of the early index: its digest and row.
  struct PendingKey {
    PrimaryDigest key;
    int32_t row;
  };
  static constexpr size_t kKeysAhead = 16;

  // False (the early index dropped) when the key is there already.
  bool EnterKey(const PendingKey& pending) {
    if (table_.primaryIndex_.Insert(pending.key, pending.row)) return true;
    DropEarlyIndex();
    return false;
  }

  void EnterPendingKeys() {
    // The oldest pending key sits where the next one would go.
    while (pendingCount_ > 0) {
      const size_t oldest = (pendingNext_ + kKeysAhead - pendingCount_) % kKeysAhead;
      --pendingCount_;
      if (!EnterKey(pending_[oldest])) return;
    }
  }

  static constexpr size_t kNoCell = std::numeric_limits<size_t>::max();

  Intdbtable& table_;
  Intdbfielddesc* column_ = nullptr;
  bool inRow_ = false;
  std::vector<Intdbfield> cells_;  // the current row's cells
  size_t cell_ = kNoCell;          // index of the current cell in cells_
  std::string text_;               // decoded item data
  EarlyIndex early_ = EarlyIndex::kNotStarted;
  int keyColumn_ = -1;  // the primary column the early index uses
  size_t expectedRows_ = 0;
  PendingKey pending_[kKeysAhead];  // a ring of the keys not entered yet
  size_t pendingCount_ = 0;
  size_t pendingNext_ = 0;  // where the next key goes
};

int Intdbtable::SaveFile(const std::string& fileName) const {
  if (fileName.empty()) return kTableNoFileName;
  TzFilePtr file(OpenFileShared(fileName, "wb"));
  if (!file) return kTableCannotOpenFile;
  bool ok = ImageSize(*this) != 0;  // a text too long for the format cannot be written
  if (ok) {
    FileSink sink(file.get());
    WriteImage(*this, sink);
    ok = sink.Finish();
  }
  if (!CloseWrittenFile(file)) ok = false;  // the last block reaches the disk only now
  return ok ? kTableOk : kTableWriteFailed;
}

TableImage Intdbtable::ToImage() const {
  TableImage image;
  const uint64_t size = ImageSize(*this);
  if (size == 0 || size > std::numeric_limits<size_t>::max()) return image;
  image.bytes.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
  if (image.bytes == nullptr) return image;
  MemorySink sink(image.bytes.get());
  WriteImage(*this, sink);
  image.size = static_cast<size_t>(sink.position() - image.bytes.get());
  return image;
}

bool Intdbtable::LoadImage(const char* bytes, size_t length) {
  if (bytes == nullptr) return false;
  Clear();
  bool ok = false;
  try {
    ImageReader reader(*this);
    ok = reader.Read(reinterpret_cast<const unsigned char*>(bytes), length);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) Clear();
  return ok;
}

bool Intdbtable::LoadFile(const std::string& fileName) {
  if (fileName.empty()) return false;
  TzLargeBlockPtr bytes;
  size_t length = 0;
  // An unreadable or empty file leaves the table as it is.
  if (!ReadWholeFile(fileName, &bytes, &length) || length == 0) return false;
  return LoadImage(bytes.get(), length);
}
