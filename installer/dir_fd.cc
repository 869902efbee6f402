// The parts of the descriptor-relative walks that need no system call of their own: splitting
// names, walking down component by component, and drawing names for scratch files.
#include "installer/dir_fd.h"

#include <cerrno>
#include <cstdint>

#include "base/platform.h"

namespace installer {
namespace {

// Clashes with existing names are astronomically rare; a directory that refuses every new name
// fails the creation after this many draws instead of looping.
constexpr int kNameAttempts = 100;

// 16 hexadecimal digits from the system's random source; empty when it cannot be read.
std::string RandomHex() {
  uint64_t value = 0;
  if (!platform::RandomBytes(&value, sizeof value)) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i) {
    hex[static_cast<size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return hex;
}

UniqueFd CreateNamedFile(int dir, std::string_view prefix, std::string_view suffix,
                         std::string* name, bool anonymous) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string hex = RandomHex();
    if (hex.empty()) return UniqueFd();
    std::string candidate = std::string(prefix) + hex + std::string(suffix);
    UniqueFd fd = CreateNewFileIn(dir, candidate, anonymous);
    if (fd.valid()) {
      *name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return UniqueFd();
  }
  errno = EEXIST;
  return UniqueFd();
}

}  // namespace

std::vector<std::string> PathComponents(std::string_view relative) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= relative.size()) {
    size_t end = begin;
    while (end < relative.size() && relative[end] != '/' &&
           relative[end] != platform::kPathSeparator) {
      ++end;
    }
    const std::string_view part = relative.substr(begin, end - begin);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    begin = end + 1;
  }
  return parts;
}

WalkStatus OpenDirectoryBelow(int dir, const std::vector<std::string>& components, bool create,
                              UniqueFd* out, size_t* failed_at) {
  UniqueFd current = DuplicateDirectory(dir);
  if (!current.valid()) {
    if (failed_at != nullptr) *failed_at = 0;
    return WalkStatus::kFailed;
  }
  for (size_t i = 0; i < components.size(); ++i) {
    UniqueFd next;
    const WalkStatus status = OpenSubdirectory(current.get(), components[i], create, &next);
    if (status != WalkStatus::kOk) {
      if (failed_at != nullptr) *failed_at = i;
      return status;
    }
    current = std::move(next);
  }
  *out = std::move(current);
  return WalkStatus::kOk;
}

UniqueFd CreateExclusiveFile(int dir, std::string_view prefix, std::string_view suffix,
                             std::string* name) {
  return CreateNamedFile(dir, prefix, suffix, name, false);
}

UniqueFd CreateAnonymousFile(int dir, std::string_view prefix, std::string_view suffix) {
  std::string name;
  return CreateNamedFile(dir, prefix, suffix, &name, true);
}

}  // namespace installer
