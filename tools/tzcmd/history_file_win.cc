// The history file on Windows: %USERPROFILE%, names through the wide calls, never through a
// reparse point, replaced by MoveFileExW.
#include <string>

#include "history_file.h"
#include "utf8_win.h"

namespace {

// An owned handle, closed when it goes.
class Handle {
 public:
  // Owns a Windows handle and closes it at scope exit. INVALID_HANDLE_VALUE stands for no handle.
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

std::string LastErrorText() {
  wchar_t* text = nullptr;
  // FormatMessageW allocates the text itself, so it is released with LocalFree. The trailing line
  // break of system messages is trimmed.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, GetLastError(), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? tztool::Narrow(text, n) : "error " + std::to_string(GetLastError());
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

}  // namespace

std::string HistoryPath() {
  // Only USERPROFILE is consulted; when it is unset or empty there is no history path.
  const wchar_t* home = _wgetenv(L"USERPROFILE");
  if (home == nullptr || *home == L'\0') return std::string();
  std::string path = tztool::Narrow(home, wcslen(home));
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path + ".tzcmd_history";
}

bool ReadHistoryTail(const std::string& path, size_t limit, std::string* text, bool* cut) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so the attribute
  // check below can reject it. The share flags let other processes write, rename or delete the
  // file while it is open.
  Handle file(CreateFileW(tztool::Wide(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // A pipe or a device is not of type FILE_TYPE_DISK and counts as no file.
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    return false;
  }
  // The 64-bit size is assembled from its two 32-bit halves.
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  *cut = size > limit;
  if (*cut) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size - limit);
    if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return false;
  }
  char block[8192];
  while (text->size() < limit) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(sizeof block, limit - text->size()));
    // A successful ReadFile that returns 0 bytes marks end of file.
    if (!ReadFile(file.get(), block, want, &got, nullptr) || got == 0) break;
    text->append(block, got);
  }
  return true;
}

bool ReplaceHistoryFile(const std::string& path, const std::string& text, std::string* error) {
  // The process id keeps concurrent tzcmd processes apart. CREATE_NEW below fails rather than open
  // an existing file under that name, and sharing mode 0 keeps others out while the file is
  // written.
  const std::string temporary = path + ".new-" + std::to_string(GetCurrentProcessId());
  const std::wstring wide_temporary = tztool::Wide(temporary);
  // The new file gets the permissions the user's profile folder passes on (private to the user).
  HANDLE created = CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (created == INVALID_HANDLE_VALUE) {
    *error = temporary + ": " + LastErrorText();
    return false;
  }
  bool written = true;
  {
    // The handle closes at the end of this block, before MoveFileExW moves the file.
    Handle file(created);
    size_t done = 0;
    while (written && done < text.size()) {
      DWORD put = 0;
      // Each write is at most 1 MiB, so its count fits a DWORD; 3 MiB takes three full writes. A
      // write that puts 0 bytes counts as a failure and ends the loop.
      const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
      written = WriteFile(file.get(), text.data() + done, piece, &put, nullptr) && put > 0;
      done += put;
    }
  }
  // MoveFileExW replaces a link at `path` by the file; it never writes through it.
  if (!written ||
      !MoveFileExW(wide_temporary.c_str(), tztool::Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    *error = path + ": " + LastErrorText();
    // Deleting the temporary file keeps the old history in place and frees the name for the next
    // save.
    DeleteFileW(wide_temporary.c_str());
    return false;
  }
  return true;
}
