// Scratch directories, file helpers and package making shared by the installer tests.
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

namespace installertest {

namespace fs = std::filesystem;

// A fresh directory under the temporary directory, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    static int counter = 0;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "tz_installer_" + std::to_string(getpid()) + "_" +
                       std::to_string(counter++) + "_" + (info ? info->name() : "x");
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = fs::path(platform::TempDirectory()) / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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
