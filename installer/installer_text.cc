// The installer's blank normalisation: the library's rules, with the one branch that keeps a
// trailing blank.
#include "installer/installer_text.h"

#include "base/file_util.h"
#include "base/text.h"

namespace installer {

// Counts blanks, tabs and line feeds in one pass to pick the branch: only a text with blanks, no
// tab or line feed and no remove_all gets the rule below, and every other text goes to the
// library.
void NormalizeBlanks(std::string& text, bool remove_all) {
  bool has_blank = false, has_tab_or_lf = false;
  for (char c : text) {
    if (c == ' ')
      has_blank = true;
    else if (c == '\t' || c == '\n')
      has_tab_or_lf = true;
  }
  if (remove_all || has_tab_or_lf || !has_blank) {
    ::NormalizeBlanks(text, remove_all);
    return;
  }
  const size_t first = text.find_first_not_of(' ');
  text.erase(0, first == std::string::npos ? text.size() : first);
  // The trailing blank goes before collapsing, so a run of trailing blanks still leaves one.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  size_t out = 0;
  for (char c : text) {
    // Compacts in place: out never passes the reading position, and text[out - 1] is the last
    // character kept.
    if (c == ' ' && out > 0 && text[out - 1] == ' ') continue;
    text[out++] = c;
  }
  text.resize(out);
}

std::string Normalized(std::string text) {
  NormalizeBlanks(text);
  return text;
}

void TrimPathBlanks(std::string& path) {
  const size_t first = path.find_first_not_of(' ');
  path.erase(0, first == std::string::npos ? path.size() : first);
  if (!path.empty() && path.back() == ' ') path.pop_back();
}

void RemoveTrailingSeparators(std::string& path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.back() == '\\') path.pop_back();
}

bool ReadTextLine(char* buffer, size_t n, FILE* stream, size_t* length) {
  size_t read = ReadLine(buffer, n, stream);
  if (read == 0) return false;
  // Only the last two bytes are tested, so a line end of up to two characters is dropped.
  if (buffer[read - 1] == '\0') --read;
  if (read > 0 && buffer[read - 1] == '\0') --read;
  *length = read;
  return true;
}

}  // namespace installer
