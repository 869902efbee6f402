// The console stream on Windows: the server places a pipe handle in this process and the attach
// command answers its value; tzd reads it until the server closes the pipe. Ctrl-C ends the
// copy through the console control handler.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "task.h"
#include "utf8_win.h"

namespace tzd {
namespace {

std::atomic<bool> interrupted{false};
// The thread that copies the console, whose blocking read an interrupt cancels.
HANDLE copying_thread = nullptr;

// Runs on a thread of its own that the system starts for each event. The first interrupt ends
// the copy; a second one ends the program as the system does.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (interrupted.exchange(true)) return FALSE;
  if (copying_thread != nullptr) CancelSynchronousIo(copying_thread);
  return TRUE;
}

}  // namespace

long long ThisProcessId() { return static_cast<long long>(GetCurrentProcessId()); }

void IgnoreBrokenPipe() {}  // a write to a closed pipe fails here; it raises nothing

void CatchInterrupts() {
  if (copying_thread == nullptr) {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &copying_thread,
                    0, FALSE, DUPLICATE_SAME_ACCESS);
  }
  SetConsoleCtrlHandler(OnControl, TRUE);
}

// The control handler runs on threads of the system's, never on the command's thread.
bool StartThreadClient() { return TheThreadClient().Start(false, false); }

int ShowConsole(long long /*pid*/, long long handle, bool* closed_by_server) {
  // The value comes from the server: only a pipe is read, so that a wrong value cannot make tzd
  // read a file or console of its own.
  const HANDLE stream = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
  if (GetFileType(stream) != FILE_TYPE_PIPE) {
    std::printf("Cannot open the console %lld: it is not a pipe\n", handle);
    return -1;
  }
  char block[kConsoleBlock];
  *closed_by_server = false;
  while (!interrupted.load()) {
    DWORD got = 0;
    if (!ReadFile(stream, block, sizeof block, &got, nullptr)) {
      // The server closed its end: the console is over. Anything else (a cancelled read) is not
      // the server's doing.
      *closed_by_server = GetLastError() == ERROR_BROKEN_PIPE && !interrupted.load();
      break;
    }
    if (got == 0) continue;  // a message pipe's empty message
    if (std::fwrite(block, 1, got, stdout) != got || std::fflush(stdout) != 0) break;
  }
  CloseHandle(stream);
  return 0;
}

}  // namespace tzd
