// Fuzz target for the package text reader: any byte string is a candidate decompressed package.
// The reader must finish, never hand out more data than a FILE record announces, and return
// only names without line ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "installer/package_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string copy(reinterpret_cast<const char*>(data), size);
  FILE* text = fmemopen(copy.data(), copy.size(), "rb");
  if (text == nullptr) return 0;
  PackageReader reader(text);
  if (reader.ReadHeader()) {
    PackageRecord record;
    char buffer[97];  // an odd size, so data arrives in uneven pieces
    size_t records = 0;
    while (reader.Next(&record) == PackageReader::Status::kRecord) {
      if (++records > size) std::abort();  // every record uses up at least one line
      if (record.name.find('\n') != std::string::npos) std::abort();
      if (record.size < 0) std::abort();
      int64_t total = 0;
      for (size_t got; (got = reader.ReadData(buffer, sizeof buffer)) > 0;) {
        total += static_cast<int64_t>(got);
      }
      if (total > record.size || (record.type != PackageRecordType::kFile && total != 0)) {
        std::abort();
      }
    }
  }
  std::fclose(text);
  return 0;
}
