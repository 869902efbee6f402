// The thin layer between the library and the operating system: process and user identity,
// sleeping, path separators and the temporary directory. Everything else in the library is
// written against these functions, so another operating system only needs another platform.cc.
#ifndef TZC_CORE_PLATFORM_H_
#define TZC_CORE_PLATFORM_H_

#include <string>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Both separators are accepted wherever a path is split or its end is tested.
inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// The id of the calling process.
int ProcessId();

// Blocks the calling thread for about `milliseconds`.
void SleepMilliseconds(int milliseconds);

// The computer name and the name of the logged-on (effective) user; empty when unreadable.
std::string MachineName();
std::string UserName();

// The directory for temporary files, ending in a separator ($TMPDIR, else /tmp/).
std::string TempDirectory();

}  // namespace platform

#endif  // TZC_CORE_PLATFORM_H_
