// What tzcmd needs of the system it runs on: Ctrl-C, the terminal, the prompt's line reading,
// the password question and the copy of the socket log. POSIX: signals, termios, the line
// editor and a FIFO (tzcmd_posix.cc); Windows: the console control handler and the console
// (tzcmd_win.cc).
#ifndef TZCMD_TZCMD_SYSTEM_H_
#define TZCMD_TZCMD_SYSTEM_H_

#include <string>
#include <string_view>
#include <vector>

#include "tzc.h"

namespace tzcmd {

// Ctrl-C. Once started: while a command runs on a request an interrupt cancels it (TzCancel),
// while the prompt or the password question waits it ends that line, and otherwise it ends
// tzcmd as Ctrl-C ends any program. False when it cannot be set up (errno says why).
bool StartInterrupts();
void StopInterrupts();
void CommandStarts(TzHandle request);
void CommandEnds();
// True once an interrupt came while a command ran (cleared by reading it).
bool TakeCancelled();

// Sets the console up for UTF-8 text where the system has a console code page of its own.
void PrepareConsole();

bool InputIsTerminal();
bool ErrorIsTerminal();
// Writes to standard error at once, unbuffered (a progress bar).
void WriteError(std::string_view text);

// The prompt "tz> " with what the system offers to edit a line (history and completion on
// POSIX). ReadPromptLine gives one line; false at the end of input. `*interrupted` is set when
// Ctrl-C ended the line, which is then dropped.
void BeginPrompt(const std::vector<std::string>& history);
bool ReadPromptLine(std::string* line, bool* interrupted);
void AddToPromptHistory(const std::string& line);
void EndPrompt();

// Reads the password from the terminal without echo; false with the reason in `error`.
bool AskPassword(std::string* password, std::string* error);

// Copies the request's socket log to standard error with its secrets masked: `*path` is what
// SocketLog must name. False with the reason in `error` when it cannot be set up.
bool StartTrace(std::string* path, std::string* error);
void StopTrace();

}  // namespace tzcmd

#endif  // TZCMD_TZCMD_SYSTEM_H_
