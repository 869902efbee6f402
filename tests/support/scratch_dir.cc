// Scratch folders: mkdtemp under the temporary folder, so that two processes never share one.
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace tztest {

namespace {

std::filesystem::path TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : "/tmp";
}

}  // namespace

ScratchDir::ScratchDir(std::string_view label) {
  std::string name = "tz_" + std::string(label);
  if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name += std::string("_") + info->name();
  }
  for (char& c : name) {
    if (c == '/' || c == ' ') c = '_';
  }
  std::string pattern = (TempRoot() / (name + "_" + std::to_string(getpid()) + "_XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror(pattern.c_str());
    std::abort();
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  namespace fs = std::filesystem;
  // A test may have taken its own rights away from folders inside; give them back first.
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    ec.clear();
  }
  fs::remove_all(path_, ec);
}

std::string ScratchDir::Sub(std::string_view name) const {
  const std::filesystem::path dir = path_ / name;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  return dir.string();
}

InDirectory::InDirectory(const std::filesystem::path& dir)
    : before_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

InDirectory::~InDirectory() {
  std::error_code ec;
  std::filesystem::current_path(before_, ec);
}

std::string Scratch(std::string_view name) {
  static const ScratchDir process_dir("process");
  return process_dir.Sub(name);
}

}  // namespace tztest
