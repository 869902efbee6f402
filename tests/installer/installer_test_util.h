// Package making shared by the installer tests, with the scratch folders and file helpers of
// the test support.
#ifndef TZ_TESTS_INSTALLER_INSTALLER_TEST_UTIL_H_
#define TZ_TESTS_INSTALLER_INSTALLER_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/lzhuf.h"
#include "base/platform.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace installertest {

namespace fs = std::filesystem;

using tztest::ReadFile;
using tztest::ScratchDir;
using tztest::WriteFile;

// The first two lines of every package text the tests write.
inline const std::string kHead = "TAMZO PACKAGE FILE\nversion 1\n";

// A FILE record with its data.
inline std::string FileRecord(const std::string& name, const std::string& data) {
  return "[FILE]\nName = " + name + "\nSize = " + std::to_string(data.size()) + "\n" + data + "\n";
}

// Compresses a package text into the package file `path`.
inline void WritePackage(const fs::path& path, const std::string& text) {
  std::string packed;
  ASSERT_EQ(LzhufCompress(text, packed), kLzhufOk);
  WriteFile(path, packed);
}

// Every file and directory below `root`, relative, sorted; directories end in '/'.
inline std::vector<std::string> Listing(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string name = fs::relative(it->path(), root).string();
    if (it->is_directory() && !it->is_symlink()) name += '/';
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace installertest

#endif  // TZ_TESTS_INSTALLER_INSTALLER_TEST_UTIL_H_
