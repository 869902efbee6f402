// Fuzz target: object image readers of the scalar, list and table types. The first byte picks
// the type (1 to 6), the rest is the image. A read that succeeds must write an image that reads
// back to the same image again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "objects/local_container.h"
#include "objects/object_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int type = 1 + data[0] % 6;
  const std::string_view image(reinterpret_cast<const char*>(data + 1), size - 1);
  TzLocalContainer container;
  if (!container.CreateObject("target", type) || !container.CreateObject("again", type)) {
    std::abort();
  }
  if (!container.SetObjectData("target", image)) return 0;
  IntdbImage written;
  if (!container.GetObjectData("target", &written)) std::abort();
  const std::string_view first(written.bytes.get(), written.size);
  if (!container.SetObjectData("again", first)) std::abort();
  IntdbImage rewritten;
  if (!container.GetObjectData("again", &rewritten)) std::abort();
  // Tables carry their object's name, so only the scalar and list images must match byte for byte.
  if (type != 6 && (rewritten.size != written.size ||
                    std::memcmp(rewritten.bytes.get(), written.bytes.get(), written.size) != 0)) {
    std::abort();
  }
  return 0;
}
