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
#include "base/md5.h"
#include "base/platform.h"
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

// An image held in memory.
class IntdbMemoryImage {
 public:
  IntdbMemoryImage(const unsigned char* bytes, size_t length) : bytes_(bytes), length_(length) {}
  bool Rewind() {
    pos_ = 0;
    return true;
  }
  // True when n more bytes are there; At() then points at them until the next call.
  bool Need(size_t n) { return length_ - pos_ >= n; }
  const unsigned char* At() const { return bytes_ + pos_; }
  void Skip(size_t n) { pos_ += n; }
  bool failed() const { return false; }

 private:
  const unsigned char* bytes_;
  size_t length_;
  size_t pos_ = 0;
};

// A table file read piece by piece through one buffer that is reused (and grows only for an
// item larger than it), so a large file is neither held whole in memory nor copied twice. Only
// the size the file had when it was opened is read.
class IntdbFileImage {
 public:
  IntdbFileImage(FILE* file, uint64_t size)
      : file_(file), size_(size), buffer_(new unsigned char[kBufferSize]), capacity_(kBufferSize) {}
  bool Rewind() {
    pos_ = end_ = 0;
    read_ = 0;
    return platform::SeekFile(file_, 0, SEEK_SET);
  }
  bool Need(size_t n) {
    if (end_ - pos_ >= n) return true;
    const uint64_t left = size_ - read_;
    if (n - (end_ - pos_) > left) return false;  // more than the file holds
    end_ -= pos_;
    if (n > capacity_) {
      std::unique_ptr<unsigned char[]> larger(new unsigned char[n]);
      std::memcpy(larger.get(), buffer_.get() + pos_, end_);
      buffer_ = std::move(larger);
      capacity_ = n;
    } else {
      std::memmove(buffer_.get(), buffer_.get() + pos_, end_);
    }
    pos_ = 0;
    while (end_ < n) {
      const size_t room = capacity_ - end_;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(room, size_ - read_));
      const size_t got = std::fread(buffer_.get() + end_, 1, want, file_);
      if (got == 0) {
        failed_ = true;  // the file ended early or could not be read
        return false;
      }
      end_ += got;
      read_ += got;
    }
    return true;
  }
  const unsigned char* At() const { return buffer_.get() + pos_; }
  void Skip(size_t n) { pos_ += n; }
  // True when a read fell short of the size the file had.
  bool failed() const { return failed_; }

 private:
  static constexpr size_t kBufferSize = size_t{1} << 20;

  FILE* file_;
  uint64_t size_;
  uint64_t read_ = 0;  // bytes of the file in the buffer or behind it
  std::unique_ptr<unsigned char[]> buffer_;
  size_t capacity_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool failed_ = false;
};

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

  // The first pass: counts what the image stores and leaves the table alone. False when the
  // image is damaged or cut.
  template <class Image>
  static bool Survey(Image& in, Counts* counts) {
    if (!in.Rewind() || !Signature(in)) return false;
    return ForEachItem(
        in, [counts](uint8_t tag, const unsigned char*, size_t n) { counts->Add(tag, n); });
  }

  // The second pass, into the empty table, sized by the first pass. True when the image is
  // complete and gives a valid table with a consistent primary key.
  template <class Image>
  bool Build(Image& in, const Counts& counts) {
    Reserve(counts);
    if (!in.Rewind() || !Signature(in)) return false;
    if (!ForEachItem(in, [this](uint8_t tag, const unsigned char* data, size_t n) {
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

  // Checks the signature block and steps over it.
  template <class Image>
  static bool Signature(Image& in) {
    if (!in.Need(tf::kSignatureSize)) return false;
    const unsigned char* bytes = in.At();
    const void* zero = std::memchr(bytes, 0, tf::kSignatureScan);
    if (zero == nullptr) return false;
    const size_t text_length = static_cast<size_t>(static_cast<const unsigned char*>(zero) - bytes);
    if (std::string_view(reinterpret_cast<const char*>(bytes), text_length) != tf::kSignature) {
      return false;
    }
    in.Skip(tf::kSignatureSize);
    return true;
  }

  // Calls apply(tag, data, length) for every item up to the end item; false when the image is
  // cut or an item claims more bytes than the image holds.
  template <class Image, class Apply>
  static bool ForEachItem(Image& in, Apply apply) {
    for (;;) {
      if (!in.Need(1)) return false;  // the end item is missing
      const uint8_t tag = in.At()[0];
      in.Skip(1);
      if (tag == tf::kTagEnd) return true;
      if (!in.Need(2)) return false;
      const unsigned char* header = in.At();
      size_t n = (size_t{header[0]} << 8) | header[1];
      in.Skip(2);
      if (header[0] == tf::kLongLengthEscape && header[1] == tf::kLongLengthEscape) {
        if (!in.Need(4)) return false;
        header = in.At();
        n = (size_t{header[0]} << 24) | (size_t{header[1]} << 16) | (size_t{header[2]} << 8) |
            size_t{header[3]};
        in.Skip(4);
      }
      if (!in.Need(n)) return false;  // claims more than the image holds
      apply(tag, in.At(), n);
      in.Skip(n);
    }
  }

  void Reserve(const Counts& counts) {
    expectedRows_ = counts.rows;
    table_.rows().reserve(counts.rows);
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
    batch_.Clear();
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
      auto& table_rows = table_.rows();
      table_rows.push_back(Intdbrecord::CreateIn(table_.arena_, count));
      Intdbrecord* row = table_rows.back().get();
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
    table_.KeyText(key_cell.Line(0), &batch_.NextText());
    if (batch_.Add(r)) DigestBatch();
  }

  // Digests the batched key texts together and queues their keys.
  void DigestBatch() {
    batch_.Digest([this](const IntdbPrimaryDigest& key, int32_t r) {
      QueueKey(key, r);
      return early_ == EarlyIndex::kFilling;
    });
  }

  // The key waits among the pending keys until its slot has been fetched.
  void QueueKey(const IntdbPrimaryDigest& key, int32_t r) {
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
    IntdbPrimaryDigest key;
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
    if (!batch_.empty()) DigestBatch();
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
  IntdbPrimaryKeyBatch batch_;      // key texts waiting to be digested together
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

IntdbImage Intdbtable::ToImage() const {
  IntdbImage image;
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
    IntdbMemoryImage in(reinterpret_cast<const unsigned char*>(bytes), length);
    ImageReader reader(*this);
    ImageReader::Counts counts;
    ok = ImageReader::Survey(in, &counts) && reader.Build(in, counts);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) Clear();
  return ok;
}

bool Intdbtable::LoadFile(const std::string& fileName) {
  if (fileName.empty()) return false;
  TzFilePtr file(OpenFileShared(fileName, "rb"));
  if (!file) return false;
  // An unreadable or empty file leaves the table as it is; so does a read that fails during
  // the first pass, which reads the whole file before the table is touched.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // the image has a buffer of its own
  if (!platform::SeekFile(file.get(), 0, SEEK_END)) return false;
  const int64_t size = platform::TellFile(file.get());
  if (size <= 0) return false;
  bool touched = false;
  bool ok = false;
  try {
    IntdbFileImage in(file.get(), static_cast<uint64_t>(size));
    ImageReader::Counts counts;
    const bool complete = ImageReader::Survey(in, &counts);
    if (in.failed()) return false;
    touched = true;
    Clear();
    if (complete) {
      ImageReader reader(*this);
      ok = reader.Build(in, counts) && !in.failed();
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok && touched) Clear();
  return ok;
}
