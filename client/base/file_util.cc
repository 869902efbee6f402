// File helpers: the shared open with its retry on exhausted handles, line reading, byte-range
// copy and append, and the temporary-name generator with its process-wide counter and lock.
#include "base/file_util.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "base/platform.h"
#include "base/text.h"

namespace {

constexpr int kOpenRetryMilliseconds = 500;
constexpr auto kOpenRetryLimit = std::chrono::seconds(10);
constexpr size_t kCopyBlockSize = 16384;
constexpr int kTempNameCreateAttempts = 10;
// Names already taken in a row before creation gives up: with 32 random bits a name is taken
// only by a file made to be in the way, and the lock must not be held for ever by such a folder.
constexpr int kTempNameClashLimit = 10000;

// The modes we accept, each with the mode handed to the C library (which has no text mode on
// POSIX, and ignores "b").
struct ModeEntry {
  const char* accepted;
  const char* system;
};
constexpr ModeEntry kModes[] = {
    {"r", "r"},   {"rb", "rb"},   {"rt", "r"},   {"w", "w"},   {"wb", "wb"},   {"wt", "w"},
    {"a", "a"},   {"ab", "ab"},   {"at", "a"},   {"r+", "r+"}, {"r+b", "r+b"}, {"r+t", "r+"},
    {"w+", "w+"}, {"w+b", "w+b"}, {"w+t", "w+"}, {"a+", "a+"}, {"a+b", "a+b"}, {"a+t", "a+"},
};

const char* SystemMode(const char* mode) {
  if (mode == nullptr) return nullptr;
  for (const auto& entry : kModes) {
    if (std::strcmp(entry.accepted, mode) == 0) return entry.system;
  }
  return nullptr;
}

// Copies `count` bytes (-1: to the end) from `offset` of the open `in` to the open `out`.
bool CopyOpenRange(FILE* in, FILE* out, int64_t offset, int64_t count) {
  if (!platform::SeekFile(in, 0, SEEK_END)) return false;
  const int64_t size = platform::TellFile(in);
  if (size < 0 || !platform::SeekFile(in, offset, SEEK_SET)) return false;
  int64_t remaining = size > offset ? size - offset : 0;
  if (count != -1 && count < remaining) remaining = count;

  std::vector<char> block(kCopyBlockSize);
  while (remaining > 0) {
    const size_t want = remaining < static_cast<int64_t>(block.size())
                            ? static_cast<size_t>(remaining)
                            : block.size();
    if (std::fread(block.data(), 1, want, in) != want) return false;
    if (std::fwrite(block.data(), 1, want, out) != want) return false;
    remaining -= static_cast<int64_t>(want);
  }
  return true;
}

bool CopyRange(const std::string& source, const std::string& destination, int64_t offset,
               int64_t count, const char* destinationMode) {
  if (source.empty() || destination.empty() || offset < 0 || count < -1) return false;
  TzFilePtr in(OpenFileShared(source, "rb"));
  if (!in) return false;
  // Opening the destination truncates it: never when it is the source itself.
  if (platform::IsSameFile(source, destination)) return false;
  TzFilePtr out(OpenFileShared(destination, destinationMode));
  if (!out) return false;
  return CopyOpenRange(in.get(), out.get(), offset, count) && CloseWrittenFile(out);
}

std::mutex& TempNameLock() {
  static std::mutex lock;
  return lock;
}
uint32_t temp_name_counter = 0;                            // guarded by TempNameLock()
TzTempNameRandomSource temp_name_random_source = nullptr;  // guarded by TempNameLock()

// Runs `open` and, while it fails only for want of handles or memory, tries again every 500 ms
// for up to 10 seconds. Returns what the last try returned, with its errno.
template <typename Open>
FILE* RetryingTransientErrors(Open open) {
  std::chrono::steady_clock::time_point first_failure{};
  bool failed_before = false;
  for (;;) {
    if (FILE* f = open()) return f;
    const int error = errno;
    if (!platform::IsTransientOpenError(error)) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (!failed_before) {
      failed_before = true;
      first_failure = now;
    } else if (now - first_failure > kOpenRetryLimit) {
      errno = error;
      return nullptr;
    }
    platform::SleepMilliseconds(kOpenRetryMilliseconds);
  }
}

FILE* CreateNewFileRetrying(const std::string& name) {
  return RetryingTransientErrors([&name] { return platform::CreateNewFile(name); });
}

}  // namespace

FILE* OpenFileShared(const std::string& path, const char* mode) {
  const char* system_mode = SystemMode(mode);
  if (system_mode == nullptr || path.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  return RetryingTransientErrors([&path, system_mode]() -> FILE* {
    FILE* f = platform::OpenFile(path, system_mode);
    // The C library opens directories for reading; a directory is never a file to us.
    if (f != nullptr && platform::IsDirectoryStream(f)) {
      std::fclose(f);
      errno = EISDIR;
      return nullptr;
    }
    return f;
  });
}

size_t ReadLine(char* buffer, size_t n, FILE* stream) {
  if (buffer == nullptr || n == 0) return 0;
  buffer[0] = '\0';
  if (stream == nullptr || n < 3) return 0;
  size_t length = 0;
  while (length < n - 2) {
    const int c = std::getc(stream);
    if (c == EOF) break;
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  size_t end = length;
  if (end > 0 && buffer[end - 1] == '\n') buffer[--end] = '\0';
  if (end > 0 && buffer[end - 1] == '\r') buffer[--end] = '\0';
  return length;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  FILE* f = OpenFileShared(path, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

uint64_t FileSize(const std::string& path) { return ReadableFileSize(path).value_or(0); }

std::optional<uint64_t> ReadableFileSize(const std::string& path) {
  TzFilePtr f(OpenFileShared(path, "rb"));
  if (!f || !platform::SeekFile(f.get(), 0, SEEK_END)) return std::nullopt;
  const int64_t size = platform::TellFile(f.get());
  if (size < 0) return std::nullopt;
  return static_cast<uint64_t>(size);
}

bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  return platform::RemoveFile(path);
}

bool CopyFileRange(const std::string& source, const std::string& destination, int64_t offset,
                   int64_t count) {
  return CopyRange(source, destination, offset, count, "wb");
}

bool AppendFileRange(const std::string& source, const std::string& destination, int64_t offset,
                     int64_t count) {
  return CopyRange(source, destination, offset, count, "a+b");
}

bool WriteWholeFileTo(const std::string& source, FILE* destination) {
  if (source.empty() || destination == nullptr) return false;
  TzFilePtr in(OpenFileShared(source, "rb"));
  return in && CopyOpenRange(in.get(), destination, 0, -1);
}

void AppendBackslash(std::string& text) { platform::AppendPathSeparator(text); }

std::optional<TzTempFile> CreateTempFile(std::string directory, std::string extension,
                                         std::string prefix, std::string suffix) {
  NormalizeBlanks(directory);
  NormalizeBlanks(extension);
  NormalizeBlanks(prefix);
  NormalizeBlanks(suffix);
  AppendBackslash(directory);
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);

  std::lock_guard<std::mutex> guard(TempNameLock());
  std::optional<TzTempFile> result;
  int failures = 0;
  int clashes = 0;
  for (;;) {
    uint32_t random = 0;
    bool have_random = true;
    if (temp_name_random_source != nullptr) {
      random = temp_name_random_source();
    } else {
      have_random = platform::RandomBytes(&random, sizeof random);
    }
    FILE* created = nullptr;
    std::string name;
    if (have_random) {
      char digits[40];
      std::snprintf(digits, sizeof digits, "%08x%04x%08x", temp_name_counter,
                    static_cast<unsigned>(platform::ProcessId()), static_cast<unsigned>(random));
      name = directory + prefix + digits + suffix;
      if (!extension.empty()) name += "." + extension;
      created = CreateNewFileRetrying(name);
    }
    if (created != nullptr) {
      result = TzTempFile{std::move(name), TzFilePtr(created)};
      break;
    }
    ++temp_name_counter;
    if (have_random && errno == EEXIST) {
      // Somebody else's file or link: another name, but not forever.
      if (++clashes == kTempNameClashLimit) break;
      continue;
    }
    if (++failures > kTempNameCreateAttempts) break;
  }
  ++temp_name_counter;
  return result;
}

std::optional<std::string> MakeTempFileName(std::string directory, std::string extension,
                                            std::string prefix, std::string suffix) {
  std::optional<TzTempFile> created = CreateTempFile(std::move(directory), std::move(extension),
                                                     std::move(prefix), std::move(suffix));
  if (!created) return std::nullopt;
  if (!CloseWrittenFile(created->file)) {
    RemoveFile(created->path);
    return std::nullopt;
  }
  return std::move(created->path);
}

void SetTempNameRandomSourceForTesting(TzTempNameRandomSource source) {
  std::lock_guard<std::mutex> guard(TempNameLock());
  temp_name_random_source = source;
}

namespace {

// Reads a whole file into the buffer that `place` makes for its length (null when there is no
// memory for it; never asked for an empty file). False when the file cannot be opened or read
// completely.
template <typename Place>
bool ReadWhole(const std::string& path, Place place, size_t* size) {
  *size = 0;
  FILE* file = OpenFileShared(path, "rb");
  if (file == nullptr) return false;
  bool ok = platform::SeekFile(file, 0, SEEK_END);
  const int64_t length = ok ? platform::TellFile(file) : -1;
  ok = length >= 0 && platform::SeekFile(file, 0, SEEK_SET) &&
       static_cast<uint64_t>(length) <= std::numeric_limits<size_t>::max() / 2;
  if (ok && length > 0) {
    char* buffer = place(static_cast<size_t>(length));
    ok = buffer != nullptr &&
         std::fread(buffer, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
  }
  std::fclose(file);
  if (ok) *size = static_cast<size_t>(length);
  return ok;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::unique_ptr<char[]>* bytes, size_t* size) {
  bytes->reset();
  const bool ok = ReadWhole(
      path,
      [bytes](size_t length) {
        bytes->reset(new (std::nothrow) char[length]);
        return bytes->get();
      },
      size);
  if (!ok) bytes->reset();
  return ok;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  text->clear();
  size_t size = 0;
  const bool ok = ReadWhole(
      path,
      [text](size_t length) -> char* {
        try {
          text->resize(length);
        } catch (const std::bad_alloc&) {
          return nullptr;
        }
        return text->data();
      },
      &size);
  if (!ok) std::string().swap(*text);
  return ok;
}

bool ReadWholeFile(const std::string& path, const std::function<char*(size_t length)>& place,
                   size_t* size) {
  return ReadWhole(path, place, size);
}

size_t LastPathSeparator(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash != std::string::npos ? slash : path.rfind('\\');
}

std::string FileNamePart(const std::string& path) {
  const size_t at = LastPathSeparator(path);
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool CloseWrittenFile(TzFilePtr& file) {
  FILE* f = file.release();
  if (f == nullptr) return false;
  const bool ok = std::fflush(f) == 0 && !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}
