// Object images: the bytes that stand for a local object when it travels to or from the server
// or is loaded from a file. Scalars and lists travel as a one-table image in the table file
// format, tables as their own table image, files and binaries as their raw bytes.
#ifndef TZC_OBJECTS_OBJECT_IMAGE_H_
#define TZC_OBJECTS_OBJECT_IMAGE_H_

#include <string_view>

#include "objects/local_object.h"
#include "table/intdb_table.h"

// The image of an object in one new buffer owned by the caller (an empty image has no bytes).
// False for a plain object without a type, for a file whose size exceeds 31 bits or cannot be
// read, and when memory or the table writer fails.
[[nodiscard]] bool WriteObjectImage(const TzObj& object, IntdbImage* image);

// Replaces the object's value by the one an image holds; the image is read as the object's type.
// Scalars and lists are checked on a temporary table first, so a refused image leaves them as
// they were. A plain object accepts any image and stays as it is.
[[nodiscard]] bool ReadObjectImage(TzObj& object, std::string_view image);

// Replaces the object's value from the file at `path`: a file object gets a copy of that file
// in its own file, every other type reads the file's content as its image.
[[nodiscard]] bool LoadObjectImageFile(TzObj& object, std::string_view path);

#endif  // TZC_OBJECTS_OBJECT_IMAGE_H_
