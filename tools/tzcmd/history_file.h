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

// The history file of the user: $HOME/.tzcmd_history (on Windows %USERPROFILE%\.tzcmd_history),
// or "" without a home directory.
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

// The system's part (history_file_posix.cc, history_file_win.cc).

// Reads at most the last `limit` bytes of the regular file at `path`, opened without following
// a link, into `text`; `*cut` tells whether the file was longer. False when there is no such
// file.
bool ReadHistoryTail(const std::string& path, size_t limit, std::string* text, bool* cut);

// Writes `text` to a new file of this user only, created exclusively beside `path`, and moves
// it over `path` (a link there is replaced, never followed). False with the reason in `error`.
bool ReplaceHistoryFile(const std::string& path, const std::string& text, std::string* error);

#endif  // TZCMD_HISTORY_FILE_H_
