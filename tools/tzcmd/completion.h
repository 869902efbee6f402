// Completion at tzcmd's prompt: the "TZ_CMD=|" keyword at the start of a line, the command name
// after it (every local command, as LOCAL:CLASS:COMMAND), and the names of the parameters of
// the local command the line names, where a parameter name may start.
#ifndef TZCMD_COMPLETION_H_
#define TZCMD_COMPLETION_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The characters that end the word being completed.
inline constexpr const char* kCompletionWordBreaks = " \t|";

struct TzCompletion {
  std::vector<std::string> matches;  // in table order; empty when nothing completes
  char append = '\0';                // what follows a single match ('\0' for nothing)
};

// The completions of `word`, the text after the last word break before the cursor; `before` is
// the line up to that word. Letter case is ignored; the matches are spelt as the table spells
// them. A parameter name completes as "NAME=|"; names the line already gives are not offered.
TzCompletion CompleteAt(std::string_view before, std::string_view word);

// Every local command as LOCAL:CLASS:COMMAND, sorted by class, then command.
std::span<const char* const> LocalCommandNames();

#endif  // TZCMD_COMPLETION_H_
