// Scratch folders under the temporary folder (TMPDIR here, the user's temporary folder on
// Windows), each made by one mkdir of a random name, so that two processes never share one.
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

namespace tztest {

namespace {

std::filesystem::path TempRoot() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

std::string RandomSuffix() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof kDigits - 2);
  std::string suffix(10, '0');
  for (char& c : suffix) c = kDigits[pick(device)];
  return suffix;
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
  // create_directory is false when the name exists already: another one is drawn.
  const std::filesystem::path root = TempRoot();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::error_code ec;
    std::filesystem::path candidate = root / (name + "_" + RandomSuffix());
    if (std::filesystem::create_directory(candidate, ec)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      path_ = std::move(candidate);
      return;
    }
    if (ec && ec != std::errc::file_exists) break;
  }
  std::fprintf(stderr, "cannot make a scratch folder under %s\n", root.string().c_str());
  std::abort();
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
