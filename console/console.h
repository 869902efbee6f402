// The console run of tzd: open the request, attach the console, hand the command to the second
// thread, copy the console stream to standard output until the server closes it.
#ifndef TZD_CONSOLE_H_
#define TZD_CONSOLE_H_

#include <chrono>
#include <cstdio>
#include <string>

#include "options.h"

namespace tzd {

// Size of the blocks the console stream is copied in.
inline constexpr size_t kConsoleBlock = 4095;
// How long the console stream may take to appear and get its writer after the attach answered
// its handle: the server makes both before it answers, so a longer wait means it never will.
inline constexpr std::chrono::seconds kConsoleOpenWait{10};

// On POSIX, the console stream is a FIFO at ConsolePath. Why the open descriptor `fd` is not a
// console stream: not a FIFO, or owned by a user other
// than ours (the server's, as it runs as the same user) or root. Empty when it is one.
std::string ConsoleStreamRefusal(int fd);

// Opens the console stream at `path` for reading once a writer is there, waiting at most
// `limit`. A symbolic link at `path` is not followed, and anything ConsoleStreamRefusal refuses
// is not read. Returns the descriptor (blocking reads), or -1 with `error` set.
int OpenConsoleStream(const std::string& path, std::chrono::milliseconds limit, std::string& error);

// Copies `fd` to `out` in blocks of up to kConsoleBlock bytes until a read fails or reaches the
// end, `out` refuses a write, or tzd is interrupted. Returns true when the writer closed it.
bool CopyConsole(int fd, std::FILE* out);

// The system's part (console_posix.cc, console_win.cc).

// The id of this process, which the attach command names.
long long ThisProcessId();
// A reader of our output that goes away ends the copy, not the program.
void IgnoreBrokenPipe();
// From here on Ctrl-C (and on POSIX SIGTERM) ends the copy of the console, once; the session is
// then closed as at a normal end.
void CatchInterrupts();
// Starts the global ThreadClient on a thread of its own, which takes no interrupts (they are
// the copy's); false when it cannot be started.
bool StartThreadClient();
// Copies the console stream the attach command answered with `handle` to standard output until
// the server closes it, or Ctrl-C; afterwards interrupts are caught so that the session can be
// closed. Returns -1 (with the reason printed) when the stream cannot be opened, else 0, with
// `*closed_by_server` false when the copy ended otherwise.
int ShowConsole(long long pid, long long handle, bool* closed_by_server);

// Runs tzd with the arguments after the program name; returns its exit code (0 or -1).
int RunTzd(const Arguments& args);

}  // namespace tzd

#endif  // TZD_CONSOLE_H_
