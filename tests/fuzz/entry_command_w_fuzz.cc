// Fuzz target: the wide entry points. The input is UTF-16 (two bytes a unit, lone surrogates
// and all): the first unit chooses the output buffer, the rest is a list of command strings,
// one per line, run on one request through TzCommandW. Checks the calling contract on every call.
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
  if (size < 2) return 0;
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  const std::u16string_view input = std::u16string_view(units).substr(1);
  if (!StaysInScratchDirectory(input)) return 0;
  EnterFuzzScratchDirectory();
  const int choice = units[0] % 40;
  const int out_length = choice == 39 ? -1 : choice;  // 0: out names a variable

  const std::u16string connect = u"Server=|127.0.0.1:1| ConnectionTimeOut=|1|";
  const int64_t h = TzOpenRequestW(connect.c_str());
  Check(h != 0);
  size_t from = 0;
  while (from <= input.size()) {
    size_t end = input.find(u'\n', from);
    if (end == std::u16string_view::npos) end = input.size();
    const std::u16string command(input.substr(from, end - from));
    from = end + 1;

    char16_t out[40];
    std::memcpy(out, u"result", sizeof u"result");
    int written = -5;
    const int rc = TzCommandW(h, command.c_str(), out, out_length, &written);
    Check(rc == 1 || rc == 0);
    if (out_length > 0) {
      size_t length = 0;
      while (length < sizeof out / sizeof out[0] && out[length] != u'\0') ++length;
      Check(length < static_cast<size_t>(out_length));  // always terminated inside the buffer
      if (rc == 0) Check(written == 0 && out[0] == u'\0');
    }
  }
  TzCloseRequestW(h);
  return 0;
}
