// Whole files for tests and benchmarks: a file read into a string, a string written as a file.
#ifndef TZC_TESTS_SUPPORT_TEST_FILES_H_
#define TZC_TESTS_SUPPORT_TEST_FILES_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace tztest {

// The whole content of `path`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces `path` with exactly `bytes`, making its parent folders as needed; false when the
// file cannot be written completely.
bool WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tztest

#endif  // TZC_TESTS_SUPPORT_TEST_FILES_H_
