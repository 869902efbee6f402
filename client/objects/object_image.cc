// Writers and readers of object images.
#include "objects/object_image.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/text.h"
#include "objects/local_container.h"

namespace {

// The name every scalar and list image carries; the description names the type.
constexpr std::string_view kImageTableName = "TamzoObj";
// What a missing cell of a boolean or integer image reads as; such an image is refused.
constexpr std::string_view kMissingText = "zut";

// Gives the description that a scalar or list image's table carries for each type. ReadValueTable
// compares it with the loaded table's description, so an image written for one type is refused
// when read as another. Every other type gets an empty view and is never written as a value table.
std::string_view ImageDescription(int type) {
  switch (type) {
    case obj_type::kBoolean:
      return "Boolean";
    case obj_type::kInteger:
      return "Integer";
    case obj_type::kString:
      return "String";
    case obj_type::kStringList:
      return "StringList";
    case obj_type::kIndStringList:
      return "IndStringList";
    default:
      return {};
  }
}

// The image of a one-table object: a "Value" column (after a "Key" column when keyed) and one
// row per entry of `rows`, each holding its cells in column order.
bool WriteValueTable(int type, bool numeric, bool keyed, bool caseSensitive,
                     const std::vector<std::vector<std::string_view>>& rows, IntdbImage* image) {
  // A new table is built on every call, so the image holds just the columns and rows set up below.
  Intdbtable table;
  table.setName(std::string(kImageTableName));
  table.setDescription(std::string(ImageDescription(type)));
  if (keyed) {
    // The Key column is inserted before the Value column, which is why a keyed row's cells are
    // read as key at 0 and value at 1. The case flag goes into the table's primary case setting,
    // and ReadValueTable takes it back from there.
    table.InsertColumn("Key", "", false, -1);
    table.setPrimaryCaseSensitive(caseSensitive);
  }
  table.InsertColumn("Value", "", numeric, -1);
  for (const auto& cells : rows) {
    // The new row's index is the row count taken before AppendRow. A null from AppendRow fails the
    // whole image.
    const int r = table.NumRows();
    if (table.AppendRow() == nullptr) return false;
    if (keyed && !table.SetCellByName(r, "Key", cells[0], true)) return false;
    // Each row must hold one cell, or two when keyed. The callers in WriteObjectImage build rows
    // of exactly that size.
    if (!table.SetCellByName(r, "Value", cells[keyed ? 1 : 0], true)) return false;
  }
  *image = table.ToImage();
  // A table writer that yields no bytes counts as a failure.
  return image->bytes != nullptr;
}

std::string CellText(const Intdbtable& table, int r, std::string_view column,
                     std::string_view defaultText) {
  const int col = table.FindColumn(column);
  if (col < 0) return std::string(defaultText);
  return table.GetCellLine(r, col, 0, defaultText);
}

bool ReadValueTable(TzObj& object, std::string_view image) {
  Intdbtable table;
  // The image is loaded into a local table first. A malformed image, or one with the wrong name or
  // description, therefore returns false before the object is touched.
  if (!table.LoadImage(image.data(), image.size())) return false;
  if (table.name() != kImageTableName || table.description() != ImageDescription(object.type())) {
    return false;
  }
  switch (object.type()) {
    case obj_type::kBoolean:
    case obj_type::kInteger: {
      if (table.NumRows() != 1) return false;
      // Using kMissingText as the default lets a missing Value column be told apart from any real
      // value. A cell that holds that exact text is refused as well.
      const std::string text = CellText(table, 0, "Value", kMissingText);
      if (text == kMissingText) return false;
      if (object.type() == obj_type::kBoolean) {
        // Only the text "1" reads as true. "0", "yes" and any other text give false.
        static_cast<TzObjBoolean&>(object).value = text == "1";
      } else {
        // The cell text goes to ParseDecimal with no further check. For example, the image of 42
        // holds "42".
        static_cast<TzObjInteger&>(object).value = ParseDecimal(text);
      }
      return true;
    }
    case obj_type::kString:
      if (table.NumRows() != 1) return false;
      // A missing Value column gives an empty string rather than a refusal.
      static_cast<TzObjString&>(object).value = CellText(table, 0, "Value", "");
      return true;
    case obj_type::kStringList: {
      auto& list = static_cast<TzObjStringList&>(object);
      // The list is emptied before the rows are appended, so none of its old items survive. An
      // image with no rows leaves an empty list.
      list.Clear();
      for (int r = 0; r < table.NumRows(); ++r) list.Append(CellText(table, r, "Value", ""));
      return true;
    }
    case obj_type::kIndStringList: {
      auto& list = static_cast<TzObjIndStringList&>(object).value;
      list.Clear();
      // The case rule comes from the image and is set before the first Set. Keys are then compared
      // under that rule as they go in.
      list.setCaseSensitive(table.primaryCaseSensitive());
      for (int r = 0; r < table.NumRows(); ++r) {
        list.Set(CellText(table, r, "Key", ""), CellText(table, r, "Value", ""), ";", "=");
      }
      return true;
    }
    default:
      return false;
  }
}

// The target is reset first, so an early return never leaves stale bytes. Empty input succeeds
// with a null buffer and a size of 0.
bool CopyBytes(std::string_view bytes, IntdbImage* image) {
  image->bytes.reset();
  image->size = 0;
  if (bytes.empty()) return true;
  // With nothrow new, an allocation failure becomes a false return rather than an exception.
  image->bytes.reset(new (std::nothrow) char[bytes.size()]);
  if (image->bytes == nullptr) return false;
  std::memcpy(image->bytes.get(), bytes.data(), bytes.size());
  image->size = bytes.size();
  return true;
}

// A file object's image: its file's bytes; no path or no file gives an empty image.
bool WriteFileImage(const TzObjFile& file, IntdbImage* image) {
  image->bytes.reset();
  image->size = 0;
  // A file object with no path, or whose file does not exist, is not an error: it yields an empty
  // image.
  if (file.path().empty() || !FileExists(file.path())) return true;
  // The size is checked before reading, so a file larger than INT_MAX bytes is refused without
  // being loaded. The check after ReadWholeFile applies to the number of bytes actually read.
  if (FileSize(file.path()) > static_cast<uint64_t>(INT_MAX)) return false;
  return ReadWholeFile(file.path(), &image->bytes, &image->size) &&
         image->size <= static_cast<size_t>(INT_MAX);
}

// Truncates the file, then appends the bytes; a short write truncates it again and fails.
bool ReadFileImage(const TzObjFile& file, std::string_view image) {
  // A path whose file-name part is empty is refused before any file is opened.
  if (FileNamePart(file.path()).empty()) return false;
  // Opening with "wb" empties the file. The temporary TzFilePtr is destroyed at the end of this
  // statement.
  if (!TzFilePtr(OpenFileShared(file.path(), "wb"))) return false;
  // Append mode then writes the bytes into the file that was just emptied.
  TzFilePtr stream(OpenFileShared(file.path(), "ab"));
  if (!stream) return false;
  const size_t written =
      image.empty() ? 0 : std::fwrite(image.data(), 1, image.size(), stream.get());
  // CloseWrittenFile runs first, so the stream is closed even when fwrite wrote fewer bytes than
  // asked. Both the close and the byte count must succeed.
  const bool ok = CloseWrittenFile(stream) && written == image.size();
  if (!ok) TzFilePtr(OpenFileShared(file.path(), "wb"));  // truncated again
  return ok;
}

}  // namespace

// A boolean becomes one row holding "1" or "0", and an integer one row holding its decimal text.
// Only these two mark the Value column numeric.
bool WriteObjectImage(const TzObj& object, IntdbImage* image) {
  switch (object.type()) {
    case obj_type::kBoolean: {
      const std::string_view text = static_cast<const TzObjBoolean&>(object).value ? "1" : "0";
      return WriteValueTable(object.type(), true, false, false, {{text}}, image);
    }
    case obj_type::kInteger: {
      const std::string text = std::to_string(static_cast<const TzObjInteger&>(object).value);
      return WriteValueTable(object.type(), true, false, false, {{text}}, image);
    }
    case obj_type::kString:
      return WriteValueTable(object.type(), false, false, false,
                             {{static_cast<const TzObjString&>(object).value}}, image);
    case obj_type::kStringList: {
      std::vector<std::vector<std::string_view>> rows;
      // Each list item becomes a one-cell row, in the order of items(). The views point into the
      // object, which is alive for the whole call.
      for (const auto& item : static_cast<const TzObjStringList&>(object).items()) {
        rows.push_back({item});
      }
      return WriteValueTable(object.type(), false, false, false, rows, image);
    }
    case obj_type::kIndStringList: {
      const auto& list = static_cast<const TzObjIndStringList&>(object).value;
      std::vector<std::vector<std::string_view>> rows;
      // Each key/value pair becomes a two-cell row, key first, which is the keyed layout
      // WriteValueTable expects.
      for (const auto& [key, value] : list) rows.push_back({key, value});
      return WriteValueTable(object.type(), false, true, list.caseSensitive(), rows, image);
    }
    // A table object's image is its table's own image, with no wrapper table. A null buffer from
    // ToImage is a failure.
    case obj_type::kTable:
      *image = static_cast<const TzObjTable&>(object).table().ToImage();
      return image->bytes != nullptr;
    case obj_type::kFile:
      return WriteFileImage(static_cast<const TzObjFile&>(object), image);
    case obj_type::kBinary:
      return CopyBytes(static_cast<const TzObjBinary&>(object).Data(), image);
    default:
      return false;
  }
}

bool ReadObjectImage(TzObj& object, std::string_view image) {
  switch (object.type()) {
    case obj_type::kBoolean:
    case obj_type::kInteger:
    case obj_type::kString:
    case obj_type::kStringList:
    case obj_type::kIndStringList:
      return ReadValueTable(object, image);
    case obj_type::kTable: {
      auto& table_object = static_cast<TzObjTable&>(object);
      // Resync is called whether or not LoadImage succeeded. Only LoadImage's result decides the
      // return value.
      const bool ok = table_object.table().LoadImage(image.data(), image.size());
      table_object.Resync();
      return ok;
    }
    case obj_type::kFile:
      return ReadFileImage(static_cast<const TzObjFile&>(object), image);
    case obj_type::kBinary:
      return static_cast<TzObjBinary&>(object).Assign(image);
    default:
      return true;  // a plain object has no value to change
  }
}

bool LoadObjectImageFile(TzObj& object, std::string_view path) {
  // For a file object, the source file itself is copied. The normalized source path is compared
  // with the object's own path, and when they are equal there is nothing to copy.
  if (object.type() == obj_type::kFile) {
    const std::string source = Normalized(path);
    const std::string& own = static_cast<const TzObjFile&>(object).path();
    if (source == own) return true;
    // A file object without a path has nowhere to copy to, so it fails.
    if (own.empty()) return false;
    return CopyWholeFile(source, own);
  }
  if (object.type() == obj_type::kBinary) {
    // Read straight into the object: a large image is not held twice.
    return static_cast<TzObjBinary&>(object).LoadFile(std::string(path));
  }
  // For every other type, the whole file is read into a buffer that is freed on return. Its bytes
  // are then read as the object's image.
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  if (!ReadWholeFile(std::string(path), &bytes, &size)) return false;
  return ReadObjectImage(object, std::string_view(bytes.get(), size));
}

bool TzLocalContainer::SetObjectData(std::string_view name, std::string_view bytes) {
  // No object of that name gives false without reading the image.
  TzObj* object = FindObject(name);
  return object != nullptr && ReadObjectImage(*object, bytes);
}

bool TzLocalContainer::LoadObjectFile(std::string_view name, std::string_view path) {
  // No object of that name gives false without opening the file.
  TzObj* object = FindObject(name);
  return object != nullptr && LoadObjectImageFile(*object, path);
}

bool TzLocalContainer::GetObjectData(std::string_view name, IntdbImage* image) {
  // No object of that name gives false, and the image is left as it was.
  const TzObj* object = FindObject(name);
  return object != nullptr && WriteObjectImage(*object, image);
}
