// File helpers shared by the whole library: the one file-open operation every file access goes
// through, line reading, whole-file and byte-range copy and append, and unique temporary file
// names. All are stateless except the temporary-name generator, which has one process-wide lock.
#ifndef TZC_BASE_FILE_UTIL_H_
#define TZC_BASE_FILE_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Opens `path` as a buffered stream. Accepted modes: "r", "w", "a", "r+", "w+", "a+", each alone
// or followed by "b" or "t"; any other mode fails. Other openers may read, write and delete the
// file meanwhile. A directory is never opened. When the system is short of handles or memory
// the open is retried every 500 ms for up to 10 seconds. Returns null on failure; the caller
// owns the stream and closes it with fclose.
[[nodiscard]] FILE* OpenFileShared(const std::string& path, const char* mode);

// Owns a stream and closes it when it goes out of scope (a close error is lost there: streams
// that were written are closed with CloseWrittenFile instead).
struct TzFileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using TzFilePtr = std::unique_ptr<FILE, TzFileCloser>;

// Flushes and closes a written stream (the pointer is empty afterwards); false when anything
// failed to reach the file.
[[nodiscard]] bool CloseWrittenFile(TzFilePtr& file);

// Reads one line of at most n - 2 characters into `buffer` (always zero-terminated when n > 0),
// then removes one trailing line feed and after it one trailing carriage return. Returns the
// number of characters read before that removal; 0 at end of file (or when n < 3).
size_t ReadLine(char* buffer, size_t n, FILE* stream);

// True when the path is not empty and names a file that can be opened for binary reading.
bool FileExists(const std::string& path);

// Size in bytes, or 0 when the file cannot be opened.
uint64_t FileSize(const std::string& path);
// Size in bytes; nothing when the file cannot be opened for reading or its end cannot be found.
std::optional<uint64_t> ReadableFileSize(const std::string& path);

// Deletes the file; an empty path does nothing. Returns true when the file was deleted.
bool RemoveFile(const std::string& path);

// Copies `count` bytes (-1: everything) from `offset` of `source` into `destination`, which is
// created or truncated (CopyFileRange) or created or extended at its end (AppendFileRange).
// A count beyond the end of the source copies the rest. False when a path is empty, a file
// cannot be opened, the offset cannot be reached or a read or write falls short.
[[nodiscard]] bool CopyFileRange(const std::string& source, const std::string& destination,
                                 int64_t offset, int64_t count);
[[nodiscard]] bool AppendFileRange(const std::string& source, const std::string& destination,
                                   int64_t offset, int64_t count);

// The whole source, copied over or appended to the destination.
[[nodiscard]] inline bool CopyWholeFile(const std::string& source, const std::string& destination) {
  return CopyFileRange(source, destination, 0, -1);
}
[[nodiscard]] inline bool AppendWholeFile(const std::string& source,
                                          const std::string& destination) {
  return AppendFileRange(source, destination, 0, -1);
}

// The whole source written at the position of an open stream, which stays open (the caller
// closes it, with CloseWrittenFile). False when the source cannot be read or a write falls short.
[[nodiscard]] bool WriteWholeFileTo(const std::string& source, FILE* destination);

// The whole content of a file in one new buffer of *size bytes (null for an empty file). False
// when the file cannot be opened or read completely, or does not fit in memory.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::unique_ptr<char[]>* bytes,
                                 size_t* size);
// The same into a text, read in place (no second copy of a large file); emptied on failure.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string* text);
// The same into the buffer that `place` gives for the file's length (asked once, never for an
// empty file; null when there is no memory for it), which the caller owns.
[[nodiscard]] bool ReadWholeFile(const std::string& path,
                                 const std::function<char*(size_t length)>& place, size_t* size);

// The position of the last '/' of a path, or when it has none of its last '\'; npos without
// either. What stands before it is the directory part, what follows the file-name part.
size_t LastPathSeparator(const std::string& path);

// The file-name part of a path: after its last '/', or when it has none its last '\'.
std::string FileNamePart(const std::string& path);

// Appends the path separator of the platform unless the text is empty or already ends in a
// separator ('/' or '\').
void AppendBackslash(std::string& text);

// A temporary file just created for this process: its full name and the stream it was created
// with, open for binary writing. Writing through the stream (never opening the name again) is
// what makes sure the bytes land in this file and nowhere else.
struct TzTempFile {
  std::string path;
  TzFilePtr file;
};

// Creates a new empty file named directory + prefix + 8 hex digits of a process-wide counter +
// at least 4 hex digits of the process id + 8 hex digits from the system's random source +
// suffix [+ "." extension] and returns its full name with the stream open on it, or nothing
// after 10 failed creations. The four texts are blank-normalised first; an empty directory is
// the current one. The file is created exclusively (a name that exists, or a symbolic link even
// when dangling, is a clash, and the next name is tried), never through a link, readable and
// writable by this user only (0600). Safe to call from any thread: one process-wide lock
// serialises the counter, so two calls never return the same name.
[[nodiscard]] std::optional<TzTempFile> CreateTempFile(std::string directory, std::string extension,
                                                       std::string prefix, std::string suffix);

// The same with the stream closed: the name of a new empty file that is reserved for whoever
// opens it by name later (a file object's generated file).
[[nodiscard]] std::optional<std::string> MakeTempFileName(std::string directory,
                                                          std::string extension, std::string prefix,
                                                          std::string suffix);

// For tests only: replaces the random part of temporary names with values of `source`, so that
// a test knows the names to come; null restores the system's random source.
using TzTempNameRandomSource = uint32_t (*)();
void SetTempNameRandomSourceForTesting(TzTempNameRandomSource source);

#endif  // TZC_BASE_FILE_UTIL_H_
