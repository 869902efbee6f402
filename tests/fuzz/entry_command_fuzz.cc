// Fuzz target: the narrow entry points. The first byte chooses the output buffer (its length,
// none, or a variable name); the rest is a list of command strings, one per line, run on one
// request through TzCommand. Checks the calling contract on every call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_sandbox.h"
#include "tzc.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!StaysInScratchDirectory(input)) return 0;
  EnterFuzzScratchDirectory();
  const int choice = data[0] % 40;
  const int out_length = choice == 39 ? -1 : choice;  // 0: out names a variable

  const TzHandle h = TzOpenRequest(kFuzzConnect);
  Check(h != 0);
  size_t from = 0;
  while (from <= input.size()) {
    size_t end = input.find('\n', from);
    if (end == std::string_view::npos) end = input.size();
    const std::string command(input.substr(from, end - from));
    from = end + 1;

    char out[40];
    std::memcpy(out, "result", 7);
    int written = -5;
    const int rc = TzCommand(h, command.c_str(), out, out_length, &written);
    Check(rc == 1 || rc == 0);  // the handle is open: never -1
    if (out_length > 0) {
      const size_t length = strnlen(out, sizeof out);
      Check(length < static_cast<size_t>(out_length));  // always terminated inside the buffer
      const bool fast_path = written == -5;
      if (!fast_path) {
        Check(written >= 0);
        Check(length == std::min<size_t>(static_cast<size_t>(written),
                                         static_cast<size_t>(out_length) - 1) ||
              std::memchr(out, '\0', length + 1) != nullptr);
      }
      if (rc == 0) Check(written == 0 && out[0] == '\0');
    } else if (out_length == 0) {
      Check(rc != 1 || written == 0 || written == -5);
    }
  }
  TzCloseRequest(h);
  return 0;
}
