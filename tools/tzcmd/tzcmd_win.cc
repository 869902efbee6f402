// tzcmd on Windows: Ctrl-C through the console control handler, the prompt as a plain line
// read from the console (no editing beyond the console's own), the password through the
// console with echo off. The socket log has no FIFO to flow through here.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "tzcmd_system.h"
#include "utf8_win.h"

namespace {

// The longest password read from the console.
constexpr size_t kPasswordLimit = 4096;
// The longest line taken from the prompt; the rest of a longer one is dropped with it.
constexpr size_t kPromptLineLimit = 1 << 20;

std::mutex mutex;
TzHandle running = 0;    // guarded by mutex
bool prompting = false;  // guarded by mutex
std::atomic<bool> cancelled{false};
std::atomic<bool> prompt_interrupted{false};

// Runs on a thread of its own that the system starts for each Ctrl-C.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(mutex);
  if (running != 0) {
    cancelled = true;
    (void)TzCancel(running);
    return TRUE;
  }
  if (prompting) {
    prompt_interrupted = true;
    return TRUE;
  }
  return FALSE;  // the system's handling: the program ends
}

void SetPrompting(bool value) {
  std::lock_guard<std::mutex> lock(mutex);
  prompting = value;
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// Reads one line from the console `input` as UTF-8, without its line end. False at the end of
// input (Ctrl-Z) or when the read fails; `*interrupted` when Ctrl-C ended it.
bool ReadConsoleLine(HANDLE input, size_t limit, std::string* line, bool* interrupted) {
  std::wstring wide;
  *interrupted = false;
  prompt_interrupted = false;
  for (;;) {
    wchar_t block[256];
    DWORD got = 0;
    const BOOL ok = ReadConsoleW(input, block, static_cast<DWORD>(std::size(block)), &got, nullptr);
    if (prompt_interrupted.exchange(false)) {
      *interrupted = true;
      line->clear();
      return true;
    }
    if (!ok || got == 0) {
      if (wide.empty()) return false;
      break;
    }
    wide.append(block, got);
    const size_t end = wide.find(L'\n');
    if (end != std::wstring::npos) {
      wide.resize(end);
      break;
    }
    if (wide.size() > limit) wide.resize(limit);
  }
  if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
  if (!wide.empty() && wide[0] == L'\x1a') return false;  // Ctrl-Z: the end of input
  *line = tztool::Narrow(wide.data(), wide.size());
  return true;
}

}  // namespace

namespace tzcmd {

bool StartInterrupts() { return SetConsoleCtrlHandler(OnControl, TRUE) != 0; }

void StopInterrupts() { SetConsoleCtrlHandler(OnControl, FALSE); }

void CommandStarts(TzHandle request) {
  std::lock_guard<std::mutex> lock(mutex);
  running = request;
}

void CommandEnds() {
  std::lock_guard<std::mutex> lock(mutex);
  running = 0;
}

bool TakeCancelled() { return cancelled.exchange(false); }

void PrepareConsole() {
  // Results are UTF-8; a console shows them as such. The progress bar clears its line with an
  // escape sequence. Both calls fail harmlessly without a console.
  SetConsoleOutputCP(CP_UTF8);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) {
    SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

bool InputIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool ErrorIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

void WriteError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void BeginPrompt(const std::vector<std::string>& /*history*/) { SetPrompting(true); }

bool ReadPromptLine(std::string* line, bool* interrupted) {
  std::fputs("tz> ", stdout);
  std::fflush(stdout);
  const bool read =
      ReadConsoleLine(GetStdHandle(STD_INPUT_HANDLE), kPromptLineLimit, line, interrupted);
  if (*interrupted) std::fputs("\n", stdout);
  return read;
}

void AddToPromptHistory(const std::string& /*line*/) {}

void EndPrompt() { SetPrompting(false); }

bool AskPassword(std::string* password, std::string* error) {
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    *error = "no console to ask for the password on";
    return false;
  }
  SetPrompting(true);
  SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                            ENABLE_PROCESSED_INPUT);
  std::fputs("Password: ", stderr);
  std::fflush(stderr);
  bool interrupted = false;
  const bool read = ReadConsoleLine(input, kPasswordLimit, password, &interrupted);
  SetConsoleMode(input, mode);
  CloseHandle(input);
  SetPrompting(false);
  std::fputs("\n", stderr);
  if (interrupted) {
    *error = "interrupted";
    return false;
  }
  if (!read) {
    *error = "no password read";
    return false;
  }
  return true;
}

bool StartTrace(std::string* /*path*/, std::string* error) {
  *error =
      "the copy to standard error needs a FIFO, which Windows does not have; name a file with "
      "SocketLog in the connect string instead";
  return false;
}

void StopTrace() {}

}  // namespace tzcmd
