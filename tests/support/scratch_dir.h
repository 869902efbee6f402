// A scratch folder of its own for a test or a benchmark: made fresh under the temporary folder
// (TMPDIR), removed with everything in it when the object goes.
#ifndef TZC_TESTS_SUPPORT_SCRATCH_DIR_H_
#define TZC_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tztest {

class ScratchDir {
 public:
  // A new, empty folder named after `label`, this process and (inside a test) the test, unique
  // for this process. Aborts when no such folder can be made: nothing could run without it.
  explicit ScratchDir(std::string_view label = "test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  // A new, empty sub-folder.
  std::string Sub(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// A test fixture with a scratch folder of its own, named after the test.
class ScratchTest : public ::testing::Test {
 protected:
  // The path of `name` inside the folder.
  std::string Path(std::string_view name) const { return scratch_ / name; }

  ScratchDir scratch_;
  const std::filesystem::path dir_ = scratch_.path();
};

// Makes `dir` the current folder while it lives, for code that writes where it is run; the
// folder before is current again at the end.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path before_;
};

// A new, empty folder `name` inside the scratch folder of this process, which is removed with
// everything in it when the process ends normally.
std::string Scratch(std::string_view name);

}  // namespace tztest

#endif  // TZC_TESTS_SUPPORT_SCRATCH_DIR_H_
