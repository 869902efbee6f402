// Windows implementation of the platform layer. Paths are UTF-8 inside the library and cross to
// the system as UTF-16 through the wide calls, so a name with any letters works.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
// Order matters: the headers below need the definitions of winsock2.h and windows.h.
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/platform.h"

namespace platform {

namespace {

// UTF-8 (or, when the text is not UTF-8, the system code page) to UTF-16; empty on failure.
std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  for (const UINT code_page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    const DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int n = MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    if (n <= 0) continue;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), wide.data(),
                        n);
    return wide;
  }
  return {};
}

std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), n, nullptr,
                      nullptr);
  return narrow;
}

// Sets errno from the last Windows error, for callers that read errno as on POSIX.
void SetErrnoFromLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      errno = EMFILE;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    default:
      errno = EIO;
      break;
  }
}

// Identity of an open file: its volume and its index on that volume.
struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  DWORD links = 0;
  DWORD attributes = 0;
};

// Reads the identity of `path` without following a final link. False when it cannot be opened.
bool IdentityOf(const std::wstring& path, FileIdentity& identity, bool follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!ok) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.high = info.nFileIndexHigh;
  identity.low = info.nFileIndexLow;
  identity.links = info.nNumberOfLinks;
  identity.attributes = info.dwFileAttributes;
  return true;
}

}  // namespace

bool StartSocketLibrary() {
  static std::mutex lock;
  static bool started = false;
  std::lock_guard<std::mutex> guard(lock);
  if (started) return true;
  WSADATA data;
  const int rc = WSAStartup(MAKEWORD(2, 2), &data);
  if (rc != 0) {
    WSASetLastError(rc);
    return false;
  }
  started = true;
  return true;
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

void SleepMilliseconds(int milliseconds) {
  Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

std::string MachineName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 256] = {};
  DWORD size = static_cast<DWORD>(sizeof name / sizeof name[0]);
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) && !GetComputerNameW(name, &size)) {
    return {};
  }
  return Narrow(name, size);
}

std::string UserName() {
  wchar_t name[256 + 1] = {};
  DWORD size = static_cast<DWORD>(sizeof name / sizeof name[0]);
  if (!GetUserNameW(name, &size) || size == 0) return {};
  return Narrow(name, size - 1);  // the count includes the terminating null
}

std::string TempDirectory() {
  wchar_t path[MAX_PATH + 2] = {};
  const DWORD n = GetTempPathW(static_cast<DWORD>(sizeof path / sizeof path[0]), path);
  std::string dir = (n > 0 && n < sizeof path / sizeof path[0]) ? Narrow(path, n) : "C:\\";
  AppendPathSeparator(dir);
  return dir;
}

bool SeekFile(FILE* stream, int64_t offset, int whence) {
  return _fseeki64(stream, offset, whence) == 0;
}

int64_t TellFile(FILE* stream) { return _ftelli64(stream); }

bool IsDirectoryStream(FILE* stream) {
  struct _stat64 info {};
  return _fstat64(_fileno(stream), &info) == 0 && (info.st_mode & _S_IFDIR) != 0;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  FileIdentity first;
  FileIdentity second;
  if (!IdentityOf(Widen(a), first, true) || !IdentityOf(Widen(b), second, true)) return false;
  return first.volume == second.volume && first.high == second.high && first.low == second.low;
}

FileVersion VersionOfFile(const std::string& path) {
  FileVersion version;
  if (path.empty()) return version;
  HANDLE file =
      CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return version;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  const bool ok = GetFileInformationByHandle(file, &info) != 0 &&
                  GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) != 0;
  CloseHandle(file);
  if (!ok) return version;
  // Times in 100-nanosecond steps since 1601, told from 1970 as on POSIX.
  const auto split = [](int64_t ticks, int64_t& seconds, int64_t& nanoseconds) {
    ticks -= 116444736000000000;
    seconds = ticks / 10000000;
    nanoseconds = ticks % 10000000 * 100;
  };
  version.exists = true;
  version.device = info.dwVolumeSerialNumber;
  version.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  version.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  split(basic.LastWriteTime.QuadPart, version.writeSeconds, version.writeNanoseconds);
  split(basic.ChangeTime.QuadPart, version.changeSeconds, version.changeNanoseconds);
  return version;
}

bool MoveFileOver(const std::string& source, const std::string& destination) {
  if (source.empty() || destination.empty()) return false;
  const std::wstring from_path = Widen(source);
  const std::wstring to_path = Widen(destination);
  FileIdentity from;
  if (!IdentityOf(from_path, from, false) ||
      (from.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  FileIdentity to;
  if (IdentityOf(to_path, to, false)) {
    // Only a plain file with one name on the same volume is replaced: never a link or a
    // directory, never a file that another name would keep showing the old bytes through.
    if ((to.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        to.links != 1 || to.volume != from.volume || (to.high == from.high && to.low == from.low)) {
      return false;
    }
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  // Without MOVEFILE_COPY_ALLOWED the move stays on its volume, so it is a rename.
  return MoveFileExW(from_path.c_str(), to_path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

namespace {

// The volume of the folder `directory` ("." when empty). False when it is no readable folder.
bool FolderVolume(const std::string& directory, DWORD& volume) {
  FileIdentity folder;
  if (!IdentityOf(Widen(directory.empty() ? std::string(".") : directory), folder, true) ||
      (folder.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  volume = folder.volume;
  return true;
}

}  // namespace

// The checks of MoveFileOver, on a source that is not made yet.
bool CanMoveOnto(const std::string& directory, const std::string& destination) {
  DWORD volume = 0;
  if (destination.empty() || !FolderVolume(directory, volume)) return false;
  FileIdentity to;
  if (IdentityOf(Widen(destination), to, false)) {
    return (to.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           to.links == 1 && to.volume == volume;
  }
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  const size_t separator = destination.find_last_of("/\\");
  DWORD destination_volume = 0;
  return FolderVolume(
             separator == std::string::npos ? std::string() : destination.substr(0, separator + 1),
             destination_volume) &&
         destination_volume == volume;
}

bool CanMoveOntoNewFileIn(const std::string& directory, const std::string& destinationDirectory) {
  DWORD volume = 0, destination_volume = 0;
  return FolderVolume(directory, volume) &&
         FolderVolume(destinationDirectory, destination_volume) && volume == destination_volume;
}

bool IsTransientOpenError(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

FILE* CreateNewFile(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // CREATE_NEW refuses any existing name, a link included (dangling or not); the handle is not
  // inherited by child processes. The file gets the folder's inherited permissions (a user's
  // temporary folder is private to that user).
  HANDLE file =
      CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY | _O_RDWR);
  if (fd < 0) {
    CloseHandle(file);
    DeleteFileW(Widen(path).c_str());
    errno = EMFILE;
    return nullptr;
  }
  FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    const int error = errno;
    _close(fd);
    DeleteFileW(Widen(path).c_str());
    errno = error;
  }
  return stream;
}

FILE* OpenFile(const std::string& path, const char* mode) {
  const std::wstring wide_path = Widen(path);
  const std::wstring wide_mode = Widen(mode == nullptr ? std::string() : std::string(mode));
  if (wide_path.empty() || wide_mode.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(wide_path.c_str(), wide_mode.c_str());
}

bool RemoveFile(const std::string& path) {
  const std::wstring wide_path = Widen(path);
  return !wide_path.empty() && _wremove(wide_path.c_str()) == 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return arguments;
}

bool RandomBytes(void* buffer, size_t size) {
  auto* at = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ULONG piece = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, at, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    at += piece;
    size -= piece;
  }
  return true;
}

void* AllocateLargeBlock(size_t size) { return std::malloc(size); }

void FreeLargeBlock(void* block) { std::free(block); }

}  // namespace platform
