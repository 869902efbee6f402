// The thin layer between the library and the operating system: process and user identity,
// sleeping, path separators and the temporary directory. Everything else in the library is
// written against these functions, so another operating system only needs another platform.cc.
#ifndef TZC_BASE_PLATFORM_H_
#define TZC_BASE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Whether a thread_local object with a destructor is destroyed safely when its thread ends. Not
// with mingw-w64 (its emulated thread-local storage is freed before such destructors run, which
// corrupts the heap at every thread exit), so on Windows the library keeps only trivial
// thread-local values.
#ifdef _WIN32
inline constexpr bool kThreadLocalDestructors = false;
#else
inline constexpr bool kThreadLocalDestructors = true;
#endif

// Both separators are accepted wherever a path is split or its end is tested.
inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Appends the separator of the platform unless the text is empty or already ends in a separator
// of the platform: '/' everywhere, and '\\' too on Windows (on POSIX a backslash is part of a
// name, so "dir\\" gets its '/').
inline void AppendPathSeparator(std::string& path) {
#ifdef _WIN32
  const bool ends_in_separator = !path.empty() && IsPathSeparator(path.back());
#else
  const bool ends_in_separator = !path.empty() && path.back() == '/';
#endif
  if (!path.empty() && !ends_in_separator) path += kPathSeparator;
}

// Starts the system's socket library once per process (Winsock 2.2 on Windows; nothing on
// POSIX). False when it cannot start; a later call tries again. It is never stopped while the
// process runs: pooled connections outlive TzExitLib, and the system releases it at exit.
bool StartSocketLibrary();

// The id of the calling process.
int ProcessId();

// Blocks the calling thread for about `milliseconds`.
void SleepMilliseconds(int milliseconds);

// The computer name and the name of the logged-on (effective) user; empty when unreadable.
std::string MachineName();
std::string UserName();

// The directory for temporary files, ending in a separator ($TMPDIR, else /tmp/).
std::string TempDirectory();

// Files. A stream position or size that does not fit a long still works on every platform.
// SeekFile returns false on failure; TellFile returns -1 on failure.
bool SeekFile(FILE* stream, int64_t offset, int whence);
int64_t TellFile(FILE* stream);

// True when the open stream is a directory rather than a regular file or device.
bool IsDirectoryStream(FILE* stream);

// True when both paths name the same existing file (also through links or different spellings).
bool IsSameFile(const std::string& a, const std::string& b);

// What tells one version of a file from another without reading it: the file (device and
// number), its size, and the times of its last write and of its last change of any kind (to the
// nanosecond where the system keeps them, from 1970-01-01 UTC; a change also moves when a write
// keeps the old write time). Links are followed. `exists` false, all else zero, when the path names
// nothing.
struct FileVersion {
  bool exists = false;
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t size = 0;
  int64_t writeSeconds = 0;
  int64_t writeNanoseconds = 0;
  int64_t changeSeconds = 0;
  int64_t changeNanoseconds = 0;
  bool operator==(const FileVersion&) const = default;
};
FileVersion VersionOfFile(const std::string& path);

// Moves the file `source` to the name `destination`, in place of what is there, when the result
// cannot be told from copying its bytes over the destination: the destination is missing or a
// regular file of this user with a single name (never a symbolic link), on the file system of
// the source, with the group the copy would have; an existing destination's permissions carry
// over. False, with nothing moved, when any of that does not hold.
bool MoveFileOver(const std::string& source, const std::string& destination);

// Whether MoveFileOver would move a file that this process creates now in `directory` onto
// `destination` as it is now (missing, or the file there). CanMoveOntoNewFileIn asks the same
// for a destination that this process creates first, as a new file in `destinationDirectory`.
// Asked before the files exist, so that a body can be received where it will then be moved; a
// change in between only turns the move into a copy. False when unsure.
bool CanMoveOnto(const std::string& directory, const std::string& destination);
bool CanMoveOntoNewFileIn(const std::string& directory, const std::string& destinationDirectory);

// True when the last failed open (its errno) failed only for want of handles or memory, so a
// later retry may succeed.
bool IsTransientOpenError(int error);

// Creates `path` as a new empty file, readable and writable by this user only, and opens it for
// binary writing: never an existing file, never through a symbolic link (a link, even a
// dangling one, counts as an existing name), never a file a child process inherits. Null with
// errno set on failure (EEXIST when the name is taken); the caller owns the stream.
FILE* CreateNewFile(const std::string& path);

// Opens `path` (UTF-8) with an fopen mode, or removes it; on Windows through the wide calls, so
// names with any letters work. Null / false with errno set on failure.
FILE* OpenFile(const std::string& path, const char* mode);
bool RemoveFile(const std::string& path);

// The program's arguments as UTF-8 (argv as given on POSIX; on Windows read again from the
// UTF-16 command line, since argv holds them in the system code page, which loses letters).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Fills `buffer` with bytes of the system's random source (unpredictable, not a seeded
// sequence). False when the source cannot give them.
bool RandomBytes(void* buffer, size_t size);

// Memory for large blocks that are filled at once (a loaded table's storage): from the C heap,
// so heap figures count it, and where the system can, backed by large pages inside (one fault
// per large page instead of one per small page when it is first written). Free with
// FreeLargeBlock; null when memory runs out.
void* AllocateLargeBlock(size_t size);
void FreeLargeBlock(void* block);

}  // namespace platform

#endif  // TZC_BASE_PLATFORM_H_
