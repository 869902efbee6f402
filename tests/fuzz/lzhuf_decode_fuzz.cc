// Fuzz target for the LZHUF decoder: any byte string is a candidate compressed stream. The
// decoder must stay inside its buffers, finish, never produce more than the announced length,
// and produce exactly that length when it reports success. Streams that decode are compressed
// again and must decode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/lzhuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string output;
  const int rc = LzhufDecompress(input, output);
  if (rc != kLzhufOk && rc != kLzhufEmpty && rc != kLzhufTruncated) std::abort();
  if (size < 4) {
    if (rc != kLzhufTruncated || !output.empty()) std::abort();
    return 0;
  }
  uint32_t announced = 0;
  for (int i = 0; i < 4; ++i) announced |= static_cast<uint32_t>(data[i]) << (8 * i);
  if (output.size() > announced) std::abort();
  if (rc == kLzhufOk) {
    if (output.size() != announced) std::abort();
    std::string again;
    std::string restored;
    if (LzhufCompress(output, again) != kLzhufOk) std::abort();
    if (LzhufDecompress(again, restored) != kLzhufOk || restored != output) std::abort();
  }
  return 0;
}
