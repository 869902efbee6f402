// Feeds arbitrary bytes to the table file reader. Whatever it accepts must be a valid table
// whose own image reads back to the same image; whatever it refuses must leave the table empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "table/intdb_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Intdbtable table;
  table.setName("Previous");
  table.InsertColumn("C", "", false, -1);
  // A copy, so that even an empty input is given as bytes (a null pointer changes nothing).
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!table.LoadImage(bytes.data(), bytes.size())) {
    if (!table.name().empty() || table.NumColumns() != 0 || table.NumRows() != 0) {
      __builtin_trap();
    }
    return 0;
  }
  if (!table.IsValid()) __builtin_trap();
  const IntdbImage image = table.ToImage();
  if (image.bytes == nullptr) __builtin_trap();
  Intdbtable again;
  if (!again.LoadImage(image.bytes.get(), image.size)) __builtin_trap();
  const IntdbImage second = again.ToImage();
  if (second.bytes == nullptr || std::string_view(image.bytes.get(), image.size) !=
                                     std::string_view(second.bytes.get(), second.size)) {
    __builtin_trap();
  }
  return 0;
}
