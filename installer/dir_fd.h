// File work relative to open directory descriptors, for writing below a destination that other
// users may change while we work: every component is opened from the descriptor of its parent
// and never through a symbolic link, so swapping a folder for a link cannot lead a write, a
// creation or a removal out of the tree. Used by the package installation and by the rewrite of
// the environment file.
//
// The descriptors are C run-time descriptors on every system: on POSIX the system's own
// (openat, O_NOFOLLOW; dir_fd_posix.cc), on Windows descriptors over handles opened relative to
// the handle of their folder and never through a reparse point (NtCreateFile with a root
// directory and FILE_OPEN_REPARSE_POINT; dir_fd_win.cc). The package code above them is the same.
#ifndef TZ_INSTALLER_DIR_FD_H_
#define TZ_INSTALLER_DIR_FD_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Mode of every directory the installer makes, whatever the umask: the server reads its tree.
inline constexpr mode_t kDirectoryMode = 0755;

// How a walk below a directory ended.
enum class WalkStatus {
  kOk,
  kMissing,  // a component is not there (and was not to be made)
  kLink,     // a component is a symbolic link
  kFailed,   // a component is not a directory, or the system refused (errno kept)
};

// The components of a relative name split at '/' (and at '\\' on Windows, where it separates
// too), without empty and "." components. The caller refuses ".." and absolute names before.
std::vector<std::string> PathComponents(std::string_view relative);

// Opens the directory `name` (one component) of `dir`, never through a link. With `create`, a
// missing one is made with kDirectoryMode set explicitly.
WalkStatus OpenSubdirectory(int dir, const std::string& name, bool create, UniqueFd* out);

// Opens `components` one after the other below `dir` as OpenSubdirectory does. On failure
// `*failed_at` (when given) is the number of components that were opened before the one that
// failed.
WalkStatus OpenDirectoryBelow(int dir, const std::vector<std::string>& components, bool create,
                              UniqueFd* out, size_t* failed_at = nullptr);

// Opens the regular file `name` (one component) of `dir` with `flags` (O_RDONLY, O_WRONLY or
// O_RDWR, with O_CREAT and `mode` to make a missing one), never through a link and never
// waiting for a FIFO's peer. kLink: the name is a link; kMissing: it is not there; kFailed: it
// is not a regular file, or the system refused (errno kept). The descriptor blocks as usual.
WalkStatus OpenRegularFile(int dir, const std::string& name, int flags, mode_t mode, UniqueFd* out);

// A duplicate descriptor of the directory `dir` itself.
UniqueFd DuplicateDirectory(int dir);

// Creates a new, empty file in `dir` with mode 0600 under a name nobody can guess or plant
// beforehand: `prefix`, 16 hexadecimal digits from the system's random source, `suffix`. The
// creation is exclusive and follows no link; a clash draws another name. Returns the descriptor
// (read and write) and sets `*name`; invalid when the file cannot be made.
UniqueFd CreateExclusiveFile(int dir, std::string_view prefix, std::string_view suffix,
                             std::string* name);

// Creates the new file `name` in `dir` (read and write, 0600), exclusively and through no link:
// an existing name, a link even when dangling, is a clash (errno EEXIST). With `anonymous` the
// name goes away by itself: at once on POSIX, when the descriptor is closed on Windows (where an
// open file keeps its name); either way it cannot outlive the process.
UniqueFd CreateNewFileIn(int dir, const std::string& name, bool anonymous);

// Like CreateExclusiveFile, and the name is removed again at once: a scratch file that nothing
// else can reach and that cannot outlive the process.
UniqueFd CreateAnonymousFile(int dir, std::string_view prefix, std::string_view suffix);

// The names in `dir` ("." and ".." left out), sorted. False when it cannot be read.
bool ListDirectory(int dir, std::vector<std::string>* names);

// What the name `name` of `dir` is, looked at without following it.
enum class EntryKind { kFile, kDirectory, kLink, kOther };
bool LookAt(int dir, const std::string& name, EntryKind* kind);

// Removes the name `name` of `dir`: a file or link (a link itself, never what it names), or
// with `directory` an empty directory.
bool RemoveEntry(int dir, const std::string& name, bool directory);

// Opens the destination as named (a link there is the administrator's choice and is followed),
// creating it, one level, when missing, with kDirectoryMode whatever the umask.
UniqueFd OpenDestination(const std::string& destination);

// Gives the open file `fd` the permissions `mode` (on Windows: makes it writable; the folder's
// inherited permissions stay).
bool SetFileMode(int fd, mode_t mode);

// Empties the open file `fd` and moves its position to the start.
bool TruncateFile(int fd);

// Writes all of `size` bytes to `fd`.
bool WriteAll(int fd, const char* data, size_t size);

// Closes `fd` and tells whether everything written reached the file.
bool CloseFile(UniqueFd& fd);

// A second descriptor of the same open file (sharing its position).
UniqueFd DuplicateFile(int fd);

// A stream over `fd` with an fopen mode; on success the stream owns the descriptor (released
// from `fd`), on failure `fd` keeps it and the result is null.
FILE* StreamOver(UniqueFd& fd, const char* mode);

// The line end of a text file on this system ("\n", or "\r\n" on Windows).
std::string_view TextLineEnd();

}  // namespace installer

#endif  // TZ_INSTALLER_DIR_FD_H_
