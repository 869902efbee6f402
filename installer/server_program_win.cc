// CreateProcessW of the server program and the polling wait for its end.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>

#include "base/platform.h"
#include "installer/server_program.h"
#include "installer/wide_win.h"

namespace {

// The wait polls: a short sleep, a look at the process, then a delay that starts at 1 ms and
// grows by a tenth plus 1 ms each round up to 10 s, so a quick program is seen at once and a
// slow one costs few wake-ups.
constexpr int kPollSleepMs = 10;
constexpr int kFirstDelayMs = 1;
constexpr int kLongestDelayMs = 10000;

// An owned handle, closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

std::string CurrentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return std::string();
  std::wstring cwd(needed, L'\0');
  const DWORD got = GetCurrentDirectoryW(needed, cwd.data());
  if (got == 0 || got >= needed) return std::string();
  return installer::Narrow(cwd.data(), got);
}

bool RunServerProgram(const std::string& program, const std::string& argument) {
  // The full path names the program to start (no search along PATH), and its folder is the
  // working directory.
  const std::wstring given = installer::Wide(program);
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (given.empty() || needed == 0) return false;
  std::wstring path(needed, L'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), needed, path.data(), nullptr);
  if (length == 0 || length >= needed) return false;
  path.resize(length);
  // The path stands in double quotes, so a folder with blanks still names the program; a name
  // cannot hold a double quote on Windows, so one here means the path is not a file name.
  if (path.find(L'"') != std::wstring::npos) return false;
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring directory =
      slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  std::wstring command = L"\"" + path + L"\" " + installer::Wide(argument);

  // The program runs unseen, its standard handles on NUL: it cannot eat the installer's console
  // input.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));
  Handle null_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
  if (null_in.get() == nullptr || null_out.get() == nullptr) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = null_in.get();
  startup.hStdOutput = null_out.get();
  startup.hStdError = null_out.get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE,
                      NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  const Handle running(process.hProcess);

  int delay = kFirstDelayMs;
  for (;;) {
    platform::SleepMilliseconds(kPollSleepMs);
    const DWORD state = WaitForSingleObject(running.get(), 0);
    if (state != WAIT_TIMEOUT) return true;
    platform::SleepMilliseconds(delay);
    delay = std::min(delay + delay / 10 + 1, kLongestDelayMs);
  }
}
