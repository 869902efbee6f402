// tzd's run: the request, the attach command and its error lines, the second thread, and the
// copy of the console stream to standard output (console_posix.cc, console_win.cc).
#include "console.h"

#include <cstdlib>
#include <string>

#include "task.h"
#include "tzc.h"

namespace tzd {
namespace {

void PrintErrorLines(TzHandle request) {
  std::fputs("Tamzo command error\n", stdout);
  for (const char* field : kErrorFields) {
    char text[256] = "";
    std::string command =
        std::string("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|") + field + "|";
    (void)TzCommand(request, command.c_str(), text, sizeof text, nullptr);
    std::printf("\tError description : %s\n", text);
  }
}

// Waits for the second thread; one that outlives every bound of its exchanges is not freed
// under its feet: the program ends at once.
void WaitForThreadClient() {
  if (!TheThreadClient().WaitEnd(kTaskEndWait)) {
    std::fputs("tzd: the command thread did not end; leaving\n", stderr);
    std::fflush(nullptr);
    std::_Exit(-1);
  }
}

}  // namespace

int RunTzd(const Arguments& args) {
  if (WantsHelp(args)) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (WantsVersion(args)) {
    std::printf("tzd %s\nlibtzc %s\n", TZC_VERSION, TzVersion());
    return 0;
  }
  IgnoreBrokenPipe();

  const Plan plan = MakePlan(ReadSettings(args));
  TzHandle request = TzOpenRequest(plan.connect.c_str());
  if (request == 0) {
    std::fputs("Error opening request\n", stdout);
    return -1;
  }
  const long long pid = ThisProcessId();
  char out[4096] = "";
  int written = 0;
  int status = TzCommand(request, AttachCommand(pid, plan.type, plan.level).c_str(), out,
                         sizeof out, &written);
  if (status == -1) std::fputs("Invalid request\n", stdout);
  if (status == 0) PrintErrorLines(request);
  if (status == 0 || status == -1) {
    if (!plan.no_close) (void)TzCommand(request, kCloseSessionCommand, nullptr, 0, nullptr);
    TzCloseRequest(request);
    std::fflush(stdout);
    return -1;
  }

  std::fputs("Waiting for a session to be attached...\n", stdout);
  std::fflush(stdout);
  CatchInterrupts();
  if (plan.type.empty()) {
    if (plan.new_session || !plan.command.empty()) {
      TheThreadClient().Set(request, plan.command, plan.no_close);
      if (!StartThreadClient()) {
        std::fputs("Cannot start the command thread\n", stdout);
        TheThreadClient().OnEnd();  // closes the session unless told not to, and the request
      }
    } else {
      TzCloseRequest(request);  // the console needs the request no more
    }
    request = 0;
  }

  int exit_code = 0;
  const long long handle = std::strtoll(out, nullptr, 10);
  bool closed_by_server = true;
  if (handle != 0) exit_code = ShowConsole(pid, handle, &closed_by_server);
  if (exit_code == 0)
    std::fputs(closed_by_server ? "\n\nConsole has been closed by tamzo\n" : "\n\nConsole closed\n",
               stdout);
  std::fflush(stdout);
  WaitForThreadClient();
  if (request != 0) TzCloseRequest(request);
  return exit_code;
}

}  // namespace tzd
