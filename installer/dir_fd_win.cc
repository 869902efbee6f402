// Descriptor-relative walks and exclusive scratch files on Windows. A descriptor is a C run-time
// descriptor over a handle; every component is opened relative to the handle of its folder
// (NtCreateFile with a root directory, the system's own form of openat) and never through a
// reparse point (FILE_OPEN_REPARSE_POINT opens a link or junction itself, which is then
// recognised and refused), so a folder swapped for a junction cannot lead a write out of the
// tree.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
// Order matters: the headers below need the definitions of windows.h.
#include <fcntl.h>
#include <io.h>
#include <ntstatus.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "installer/dir_fd.h"
#include "installer/wide_win.h"

namespace installer {
namespace {

constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Buffer of one round of a directory listing.
constexpr DWORD kListingBuffer = 64 * 1024;

void SetErrno(NTSTATUS status) {
  switch (status) {
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_OBJECT_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case STATUS_OBJECT_NAME_COLLISION:
      errno = EEXIST;
      break;
    case STATUS_ACCESS_DENIED:
    case STATUS_SHARING_VIOLATION:
    case STATUS_CANNOT_DELETE:
    case STATUS_DELETE_PENDING:
      errno = EACCES;
      break;
    case STATUS_NOT_A_DIRECTORY:
      errno = ENOTDIR;
      break;
    case STATUS_FILE_IS_A_DIRECTORY:
      errno = EISDIR;
      break;
    case STATUS_DIRECTORY_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case STATUS_OBJECT_NAME_INVALID:
      errno = EINVAL;
      break;
    default:
      errno = EIO;
      break;
  }
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// One component: not empty, not "." or "..", no separator, no ':' (a drive, or a file's
// alternate data stream) and no NUL.
bool IsComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// Opens `name` relative to the folder `dir`, never through a reparse point. A Win32 error code
// is also left for GetLastError; errno is set on failure.
NTSTATUS OpenRelative(int dir, const std::string& name, ACCESS_MASK access, ULONG disposition,
                      ULONG options, ULONG share, HANDLE* out) {
  *out = nullptr;
  if (!IsComponent(name)) {
    errno = EINVAL;
    return STATUS_OBJECT_NAME_INVALID;
  }
  std::wstring wide = Wide(name);
  if (wide.size() > USHRT_MAX / sizeof(wchar_t)) {
    errno = ENAMETOOLONG;
    return STATUS_OBJECT_NAME_INVALID;
  }
  UNICODE_STRING unicode;
  unicode.Buffer = wide.data();
  unicode.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, HandleOf(dir), nullptr);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtCreateFile(
      out, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    *out = nullptr;
    SetErrno(status);
  }
  return status;
}

// The attributes of an open handle; false when unreadable.
bool AttributesOf(HANDLE handle, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  *attributes = info.dwFileAttributes;
  return true;
}

// A descriptor over `handle`, which it then owns; invalid (and the handle closed) on failure.
UniqueFd Wrap(HANDLE handle, int access) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), access | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return UniqueFd();
  }
  return UniqueFd(fd);
}

UniqueFd DuplicateHandleOf(int fd, int access) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), HandleOf(fd), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    errno = EBADF;
    return UniqueFd();
  }
  return Wrap(copy, access);
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) _close(fd_);
  fd_ = fd;
}

WalkStatus OpenSubdirectory(int dir, const std::string& name, bool create, UniqueFd* out) {
  HANDLE handle = nullptr;
  const NTSTATUS status =
      OpenRelative(dir, name, kDirectoryAccess, create ? FILE_OPEN_IF : FILE_OPEN,
                   FILE_DIRECTORY_FILE, kShareAll, &handle);
  if (!NT_SUCCESS(status)) {
    if (errno == ENOENT) return WalkStatus::kMissing;
    const int error = errno;
    EntryKind kind;
    if (error == ENOTDIR && LookAt(dir, name, &kind) && kind == EntryKind::kLink) {
      return WalkStatus::kLink;
    }
    errno = error;
    return WalkStatus::kFailed;
  }
  DWORD attributes = 0;
  if (!AttributesOf(handle, &attributes)) {
    CloseHandle(handle);
    errno = EIO;
    return WalkStatus::kFailed;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    CloseHandle(handle);
    return WalkStatus::kLink;
  }
  UniqueFd fd = Wrap(handle, _O_RDONLY);
  if (!fd.valid()) return WalkStatus::kFailed;
  *out = std::move(fd);
  return WalkStatus::kOk;
}

WalkStatus OpenRegularFile(int dir, const std::string& name, int flags, mode_t /*mode*/,
                           UniqueFd* out) {
  const int access_mode = flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
  // The attributes can always be written: a read-only file is made writable through its own
  // handle before it is replaced.
  ACCESS_MASK access = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  if (access_mode == _O_RDONLY || access_mode == _O_RDWR) access |= GENERIC_READ;
  if (access_mode == _O_WRONLY || access_mode == _O_RDWR) access |= GENERIC_WRITE;
  ULONG disposition = FILE_OPEN;
  if (flags & _O_CREAT) disposition = (flags & _O_EXCL) ? FILE_CREATE : FILE_OPEN_IF;
  HANDLE handle = nullptr;
  const NTSTATUS status =
      OpenRelative(dir, name, access, disposition, FILE_NON_DIRECTORY_FILE, kShareAll, &handle);
  if (!NT_SUCCESS(status)) {
    const int error = errno;
    EntryKind kind;
    if (error != ENOENT && LookAt(dir, name, &kind) && kind == EntryKind::kLink) {
      return WalkStatus::kLink;
    }
    errno = error;
    return error == ENOENT ? WalkStatus::kMissing : WalkStatus::kFailed;
  }
  DWORD attributes = 0;
  if (!AttributesOf(handle, &attributes) || GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    errno = EINVAL;
    return WalkStatus::kFailed;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    CloseHandle(handle);
    return WalkStatus::kLink;
  }
  UniqueFd fd = Wrap(handle, access_mode);
  if (!fd.valid()) return WalkStatus::kFailed;
  *out = std::move(fd);
  return WalkStatus::kOk;
}

UniqueFd DuplicateDirectory(int dir) { return DuplicateHandleOf(dir, _O_RDONLY); }

UniqueFd CreateNewFileIn(int dir, const std::string& name, bool anonymous) {
  // Nobody else may open it while it is ours; an anonymous one goes when it is closed.
  ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE;
  ULONG options = FILE_NON_DIRECTORY_FILE;
  if (anonymous) {
    access |= DELETE;
    options |= FILE_DELETE_ON_CLOSE;
  }
  HANDLE handle = nullptr;
  if (!NT_SUCCESS(OpenRelative(dir, name, access, FILE_CREATE, options, 0, &handle))) {
    return UniqueFd();
  }
  return Wrap(handle, _O_RDWR);
}

bool ListDirectory(int dir, std::vector<std::string>* names) {
  // Each listing starts the scan of the handle again, so a handle shared with a copy (its
  // position moves with the scan) still lists everything.
  std::vector<unsigned char> buffer(kListingBuffer);
  FILE_INFO_BY_HANDLE_CLASS round = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(HandleOf(dir), round, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
      if (GetLastError() == ERROR_NO_MORE_FILES) break;
      return false;
    }
    round = FileIdBothDirectoryInfo;
    size_t at = 0;
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      const std::string name = Narrow(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != "." && name != "..") names->push_back(name);
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  std::sort(names->begin(), names->end());
  return true;
}

bool LookAt(int dir, const std::string& name, EntryKind* kind) {
  HANDLE handle = nullptr;
  if (!NT_SUCCESS(
          OpenRelative(dir, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, kShareAll, &handle))) {
    return false;
  }
  DWORD attributes = 0;
  const bool ok = AttributesOf(handle, &attributes);
  CloseHandle(handle);
  if (!ok) return false;
  *kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::kLink
          : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::kDirectory
                                                      : EntryKind::kFile;
  return true;
}

bool RemoveEntry(int dir, const std::string& name, bool directory) {
  HANDLE handle = nullptr;
  if (!NT_SUCCESS(OpenRelative(dir, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                               directory ? FILE_DIRECTORY_FILE : 0, kShareAll, &handle))) {
    return false;
  }
  DWORD attributes = 0;
  bool ok = AttributesOf(handle, &attributes);
  // As on POSIX, only a directory's own removal takes a directory; a link or junction goes as
  // a name, whatever it names.
  if (ok && !directory && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    errno = EISDIR;
    ok = false;
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  ok = ok &&
       SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(handle);
  return ok;
}

UniqueFd OpenDestination(const std::string& destination) {
  const std::wstring path = Wide(destination);
  if (path.empty()) {
    errno = ENOENT;
    return UniqueFd();
  }
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    errno = ENOENT;
    return UniqueFd();
  }
  HANDLE handle = CreateFileW(path.c_str(), kDirectoryAccess | SYNCHRONIZE, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EACCES;
    return UniqueFd();
  }
  DWORD attributes = 0;
  if (!AttributesOf(handle, &attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(handle);
    errno = ENOTDIR;
    return UniqueFd();
  }
  return Wrap(handle, _O_RDONLY);
}

bool SetFileMode(int fd, mode_t /*mode*/) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(HandleOf(fd), FileBasicInfo, &info, sizeof info)) return false;
  if (!(info.FileAttributes & FILE_ATTRIBUTE_READONLY)) return true;
  info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(HandleOf(fd), FileBasicInfo, &info, sizeof info) != 0;
}

bool TruncateFile(int fd) { return _lseeki64(fd, 0, SEEK_SET) == 0 && _chsize_s(fd, 0) == 0; }

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const unsigned int piece = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
    const int n = _write(fd, data, piece);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CloseFile(UniqueFd& fd) { return _close(fd.Release()) == 0; }

UniqueFd DuplicateFile(int fd) { return UniqueFd(_dup(fd)); }

FILE* StreamOver(UniqueFd& fd, const char* mode) {
  FILE* stream = _fdopen(fd.get(), mode);
  if (stream != nullptr) fd.Release();
  return stream;
}

std::string_view TextLineEnd() { return "\r\n"; }

}  // namespace installer
