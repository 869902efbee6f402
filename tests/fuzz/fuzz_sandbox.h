// Keeps fuzzed commands away from the machine's files: commands run with the working directory
// in a scratch folder of their own, and an input that could name a path outside it (any
// separator) is not run. Also points requests at a closed local port with a short time limit,
// so a command that goes to the server fails at once.
#ifndef TZC_TESTS_FUZZ_FUZZ_SANDBOX_H_
#define TZC_TESTS_FUZZ_FUZZ_SANDBOX_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

inline constexpr const char* kFuzzConnect = "Server=|127.0.0.1:1| ConnectionTimeOut=|1|";

// Moves into a new scratch folder once per process.
inline void EnterFuzzScratchDirectory() {
  static const bool entered = [] {
    char pattern[] = "/tmp/tzc-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr || chdir(dir) != 0) std::abort();
    return true;
  }();
  (void)entered;
}

// True when the bytes hold no path separator and so can only name files in the scratch folder.
template <typename Char>
bool StaysInScratchDirectory(std::basic_string_view<Char> text) {
  for (Char c : text) {
    if (c == Char('/') || c == Char('\\')) return false;
  }
  return true;
}

#endif  // TZC_TESTS_FUZZ_FUZZ_SANDBOX_H_
