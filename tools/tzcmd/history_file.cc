/*
 * Applies the history rules on every platform on top of ReadHistoryTail and ReplaceHistoryFile. A
 * line is kept only if it is non-empty, at most kHistoryLineLimit bytes and free of line breaks.
 * Both loading and saving keep the newest kHistoryEntries such lines.
 */
#include "history_file.h"

#include <deque>

namespace {

bool Kept(const std::string& line) {
  return !line.empty() && line.size() <= kHistoryLineLimit &&
         line.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

std::vector<std::string> LoadHistory(const std::string& path) {
  if (path.empty()) return {};
  std::string text;
  bool cut = false;
  if (!ReadHistoryTail(path, kHistoryFileLimit, &text, &cut)) return {};
  std::deque<std::string> lines;
  size_t from = 0;
  // A cut tail with no newline at all loads no lines.
  if (cut) {  // the first line read is most likely the end of a longer one
    const size_t newline = text.find('\n');
    from = newline == std::string::npos ? text.size() : newline + 1;
  }
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    // Lines ending in CRLF load the same as lines ending in LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Kept(line)) {
      lines.push_back(std::move(line));
      if (lines.size() > kHistoryEntries) lines.pop_front();
    }
    from = end + 1;
  }
  return {lines.begin(), lines.end()};
}

bool SaveHistory(const std::string& path, const std::vector<std::string>& lines,
                 std::string* error) {
  std::vector<const std::string*> kept;
  for (const std::string& line : lines)
    if (Kept(line)) kept.push_back(&line);
  const size_t first = kept.size() > kHistoryEntries ? kept.size() - kHistoryEntries : 0;
  std::string text;
  for (size_t i = first; i < kept.size(); ++i) text += *kept[i] + "\n";
  return ReplaceHistoryFile(path, text, error);
}
