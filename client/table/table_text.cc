// The separated text form of rows: the row text parser behind SetRow, AddRowsFromText and the
// text file import, and the text file export. Files are read through a fixed block and written
// through a fixed block, so neither direction holds a whole file in memory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/block_file_writer.h"
#include "base/file_util.h"
#include "base/platform.h"
#include "table/intdb_table.h"

namespace {

// Stands for an empty line in a row text.
constexpr std::string_view kEmptyLineToken = "TZ_EMPTY";

size_t FindSeparator(std::string_view text, size_t from, std::string_view separator) {
  if (from >= text.size()) return std::string_view::npos;
  if (separator.size() == 1) {
    const void* at = std::memchr(text.data() + from, separator[0], text.size() - from);
    return at == nullptr ? std::string_view::npos
                         : static_cast<size_t>(static_cast<const char*>(at) - text.data());
  }
  return text.find(separator, from);
}

// A non-empty part becomes a line; the token gives an empty line.
void AddPart(Intdbfield& cell, std::string_view part) {
  if (part.empty()) return;
  cell.AppendLine(part == kEmptyLineToken ? std::string_view() : part);
}

// Fills cells[0 .. count) (all empty) from a row text and returns the row's primary value (a
// view into text; empty when there is no primary column).
std::string_view ParseRowText(std::string_view text, std::string_view columnSeparator,
                              std::string_view lineSeparator, int primaryCol, Intdbfield* cells,
                              int count) {
  std::string_view value;
  size_t pos = 0;
  bool rest_taken = false;  // no separator was left: the following pieces are empty
  for (int col = 0; col < count; ++col) {
    std::string_view piece;
    if (!rest_taken) {
      const size_t at = FindSeparator(text, pos, columnSeparator);
      if (at == std::string_view::npos) {
        piece = text.substr(std::min(pos, text.size()));
        rest_taken = true;
      } else {
        piece = text.substr(pos, at - pos);
        pos = at + columnSeparator.size();
      }
    }
    if (piece.empty()) continue;
    Intdbfield& cell = cells[col];
    size_t start = 0;
    for (;;) {
      const size_t at = FindSeparator(piece, start, lineSeparator);
      if (at == std::string_view::npos) break;
      if (col != primaryCol) AddPart(cell, piece.substr(start, at - start));
      start = at + lineSeparator.size();
    }
    const std::string_view last = piece.substr(std::min(start, piece.size()));
    AddPart(cell, last);
    if (col == primaryCol && last != kEmptyLineToken) value = last;
  }
  return value;
}

// Reads physical lines the way ReadLine does (at most limit bytes per read, a read ends after a
// line feed; one trailing line feed and then one carriage return are removed) from a fixed
// block, without a call into the stream per byte.
class LineReader {
 public:
  LineReader(FILE* file, int bufferSize)
      : file_(file), limit_(bufferSize >= 3 ? static_cast<size_t>(bufferSize) - 2 : 0) {}

  // The next physical line, valid until the next call; false at the end of the file or after a
  // read error (then failed() tells).
  bool Next(std::string_view* line) {
    if (limit_ == 0) return false;
    carry_.clear();
    size_t room = limit_;
    std::string_view result;
    bool found = false;
    while (!found) {
      if (begin_ == end_ && !Fill()) break;
      const char* start = block_.get() + begin_;
      const size_t available = std::min(end_ - begin_, room);
      const void* feed = std::memchr(start, '\n', available);
      const size_t take = feed != nullptr
                              ? static_cast<size_t>(static_cast<const char*>(feed) - start) + 1
                              : available;
      found = feed != nullptr || take == room;
      begin_ += take;
      room -= take;
      if (found && carry_.empty()) {
        result = std::string_view(start, take);
      } else {
        carry_.append(start, take);
        result = carry_;
      }
    }
    if (result.empty() || failed_) return false;  // a line cut by a failed read is not taken
    if (result.back() == '\n') result.remove_suffix(1);
    if (!result.empty() && result.back() == '\r') result.remove_suffix(1);
    *line = result;
    return true;
  }
  bool failed() const { return failed_; }

 private:
  static constexpr size_t kBlockSize = size_t{1} << 16;

  bool Fill() {
    if (!block_) block_ = std::make_unique<char[]>(kBlockSize);
    begin_ = 0;
    end_ = std::fread(block_.get(), 1, kBlockSize, file_);
    if (end_ == 0 && std::ferror(file_)) failed_ = true;
    return end_ > 0;
  }

  FILE* file_;
  size_t limit_;
  std::unique_ptr<char[]> block_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool failed_ = false;
  std::string carry_;  // a read that crosses the block's end
};

bool Contains(std::string_view text, char c) {
  return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

// A logical line as the row parser needs it: carriage returns removed, then with escape "\\"
// gives a backslash and "\n" a line feed (one pass, so no text of the line can be mistaken for
// an escape); without it line feeds become blanks.
void UnescapeLine(std::string_view line, bool escape, std::string& out) {
  out.clear();
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\r') continue;
    if (escape && c == '\\') {
      // The carriage returns are gone before the escapes are read: look past them.
      size_t next = i + 1;
      while (next < line.size() && line[next] == '\r') ++next;
      if (next < line.size() && (line[next] == '\\' || line[next] == 'n')) {
        out.push_back(line[next] == 'n' ? '\n' : '\\');
        i = next;
        continue;
      }
    }
    out.push_back(!escape && c == '\n' ? ' ' : c);
  }
}

// A cell line as it goes into the file: carriage returns removed; with escape a backslash is
// doubled and a line feed written as "\n"; without it a line feed becomes a blank.
void EscapeLine(std::string_view line, bool escape, std::string& out) {
  out.clear();
  out.reserve(line.size() + 8);
  for (const char c : line) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (escape)
        out.append("\\n");
      else
        out.push_back(' ');
    } else if (c == '\\' && escape) {
      out.append("\\\\");
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

bool Intdbtable::SetRow(int r, std::string_view text, std::string_view columnSeparator,
                        std::string_view lineSeparator) {
  r = ResolveRow(r);
  Intdbrecord* target = RowAt(r);
  if (target == nullptr || columnSeparator.empty() || lineSeparator.empty()) return false;
  const int count = NumColumns();
  std::vector<Intdbfield> cells(static_cast<size_t>(count));
  const std::string_view value =
      ParseRowText(text, columnSeparator, lineSeparator, PrimaryColumnIndex(), cells.data(), count);
  if (!primaryColumn_.empty()) {
    const int found = FindRowByPrimary(value);
    if (found >= 0 && found != r) return false;
  }
  ClearRow(r);  // also takes the row's old value out of the index
  for (int i = 0; i < count; ++i) {
    if (Intdbfield* c = target->cell(i)) *c = std::move(cells[static_cast<size_t>(i)]);
  }
  IndexSet(value, r);
  return true;
}

bool Intdbtable::AddRowsFromText(std::string_view text, std::string_view rowSeparator,
                                 std::string_view columnSeparator, std::string_view lineSeparator) {
  if (rowSeparator.empty() || columnSeparator.empty() || lineSeparator.empty()) return false;
  const int count = NumColumns();
  const int primary_col = PrimaryColumnIndex();
  const bool keyed = !primaryColumn_.empty();
  std::vector<Intdbfield> cells(static_cast<size_t>(count));
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = FindSeparator(text, pos, rowSeparator);
    const std::string_view row_text =
        text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos);
    pos = at == std::string_view::npos ? text.size() : at + rowSeparator.size();
    for (Intdbfield& c : cells) c.Clear();
    const std::string_view value =
        ParseRowText(row_text, columnSeparator, lineSeparator, primary_col, cells.data(), count);
    IntdbPrimaryDigest key{};
    if (keyed) {
      key = DigestOf(value);
      if (!value.empty() && FindRowByDigest(key) >= 0) return false;
    }
    Intdbrecord* added = AppendRow();
    for (int i = 0; i < count; ++i) *added->cell(i) = std::move(cells[static_cast<size_t>(i)]);
    if (keyed) {
      index().Set(key, NumRows() - 1);
      indexExact_ = false;
    }
  }
  return true;
}

int Intdbtable::ImportText(const std::string& fileName, bool append,
                           std::string_view columnSeparator, std::string_view lineSeparator,
                           int bufferSize, int64_t offset, int skipLines, bool escape) {
  if (fileName.empty()) {
    ClearData(false);
    return kTableOk;
  }
  if (columnSeparator.empty() || lineSeparator.empty()) return kTableEmptySeparator;
  TzFilePtr file(OpenFileShared(fileName, "rb"));
  if (!file) return kTableCannotOpenFile;
  if (offset > 0 && !platform::SeekFile(file.get(), offset, SEEK_SET)) {
    return kTableCannotOpenFile;
  }
  if (!append) ClearData(false);

  const int count = NumColumns();
  const int primary_col = PrimaryColumnIndex();
  const bool keyed = !primaryColumn_.empty();
  std::vector<Intdbfield> cells(static_cast<size_t>(count));
  LineReader reader(file.get(), bufferSize);
  std::string logical;    // a line joined from continued physical lines
  std::string unescaped;  // the logical line after carriage return and escape handling
  bool pending = false;   // the logical line continues on the next physical line
  int64_t number = 0;
  std::string_view physical;
  while (reader.Next(&physical)) {
    if (++number <= skipLines) continue;
    if (!pending) logical.clear();
    if (!physical.empty() && physical.back() == '\\') {
      size_t backslashes = 0;
      while (backslashes < physical.size() && physical[physical.size() - 1 - backslashes] == '\\') {
        ++backslashes;
      }
      if (!escape || backslashes % 2 == 1) {
        logical.append(physical.substr(0, physical.size() - 1));
        logical.push_back(' ');
        pending = true;
        continue;
      }
    }
    std::string_view line = physical;
    if (pending) {
      logical.append(physical);
      line = logical;
      pending = false;
    }
    if (Contains(line, '\r') || Contains(line, escape ? '\\' : '\n')) {
      UnescapeLine(line, escape, unescaped);
      line = unescaped;
    }

    for (Intdbfield& c : cells) c.Clear();
    const std::string_view value =
        ParseRowText(line, columnSeparator, lineSeparator, primary_col, cells.data(), count);
    IntdbPrimaryDigest key{};
    const bool indexed = keyed && !value.empty();
    if (indexed) {
      key = DigestOf(value);
      if (FindRowByDigest(key) >= 0) continue;  // a present value: the line is dropped
    }
    Intdbrecord* added = AppendRow();
    for (int i = 0; i < count; ++i) *added->cell(i) = std::move(cells[static_cast<size_t>(i)]);
    if (indexed) {
      index().Set(key, NumRows() - 1);
      indexExact_ = false;
    }
  }
  // A failed read is no end of file: the file could not be read, and the import says so.
  return reader.failed() ? kTableCannotOpenFile : kTableOk;
}

int Intdbtable::ExportText(const std::string& fileName, std::string_view columnSeparator,
                           std::string_view lineSeparator, int maxLineLength, bool escape) const {
  if (fileName.empty()) return kTableNoFileName;
  if (columnSeparator.empty() || lineSeparator.empty()) return kTableEmptySeparator;
  TzFilePtr file(OpenFileShared(fileName, "wb"));
  if (!file) return kTableCannotOpenFile;
  bool ok = true;
  {
    TzBlockFileWriter sink(file.get());
    const int64_t limit = maxLineLength;
    int64_t counter = 0;  // characters on the current output line
    // The wrap goes before a separator or a text that would pass the limit; never on a line
    // that is still empty, which would only add a blank line.
    auto wrap_before = [&](size_t length) {
      if (counter > 0 && counter + static_cast<int64_t>(length) > limit) {
        sink.Put("\\\n");
        counter = 0;
      }
    };
    std::string escaped;
    const auto& table_rows = rows();
    for (int r = 0; r < NumRows(); ++r) {
      if (r > 0) sink.Put('\n');
      counter = 0;
      const Intdbrecord* row = table_rows[static_cast<size_t>(r)].get();
      for (int c = 0; c < row->NumCells(); ++c) {
        if (c > 0) {
          wrap_before(1);
          sink.Put(columnSeparator);
          counter += static_cast<int64_t>(columnSeparator.size());
        }
        const Intdbfield* cell = row->cell(c);
        const int lines = cell->NumLines();
        for (int i = 0; i < lines; ++i) {
          if (i > 0) {
            wrap_before(1);
            sink.Put(lineSeparator);
            counter += static_cast<int64_t>(lineSeparator.size());
          }
          std::string_view text = cell->Line(i);
          if (Contains(text, '\r') || Contains(text, '\n') || (escape && Contains(text, '\\'))) {
            EscapeLine(text, escape, escaped);
            text = escaped;
          }
          wrap_before(text.size());
          sink.Put(text);
          counter += static_cast<int64_t>(text.size());
        }
      }
    }
    ok = sink.Finish();
  }
  if (!CloseWrittenFile(file)) ok = false;
  return ok ? kTableOk : kTableWriteFailed;
}
