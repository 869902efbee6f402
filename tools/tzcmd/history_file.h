// tzcmd's history between sessions: the lines typed at the prompt, one per line, in a file
// private to the user (~/.tzcmd_history). Bounded on reading and writing; never written through
// a link.
#ifndef TZCMD_HISTORY_FILE_H_
#define TZCMD_HISTORY_FILE_H_

#include <cstddef>
#include <string>
#include <vector>

// Lines kept: the newest ones; enough for weeks of use, small enough to read at every start.
inline constexpr size_t kHistoryEntries = 1000;
// A longer line (a pasted document) is not kept: it would crowd out everything else.
inline constexpr size_t kHistoryLineLimit = 16384;
// Of a file larger than this (not one tzcmd wrote), only the end is read.
inline constexpr size_t kHistoryFileLimit = kHistoryEntries * 128;

// The history file of the user: $HOME/.tzcmd_history, or "" without a home directory.
std::string HistoryPath();

// The newest lines of the history at `path`, oldest first: at most kHistoryEntries lines of at
// most kHistoryLineLimit bytes, from the last kHistoryFileLimit bytes. Only a regular file is
// read, opened without following a link; anything else (or no file) gives no lines.
std::vector<std::string> LoadHistory(const std::string& path);

// Replaces the history at `path` with the newest kHistoryEntries of `lines` (too long lines and
// lines with a line break left out): a new file of mode 0600 is created exclusively beside it
// and renamed over it, so a link at `path` is replaced, never followed. False with the reason
// in `error` when it cannot be written; the old file then stays.
bool SaveHistory(const std::string& path, const std::vector<std::string>& lines,
                 std::string* error);

#endif  // TZCMD_HISTORY_FILE_H_
