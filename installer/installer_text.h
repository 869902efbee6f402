// The installer's own blank normalisation. Package texts and destinations written for the
// installer rely on it, so it stays as it was shipped: it differs from the library's
// NormalizeBlanks in one branch (see below) and must not be replaced by it.
#ifndef TZ_INSTALLER_INSTALLER_TEXT_H_
#define TZ_INSTALLER_INSTALLER_TEXT_H_

#include <cstddef>
#include <cstdio>
#include <string>

namespace installer {

// Like the library's NormalizeBlanks, except for a text that holds blanks but neither tab nor
// line feed, without remove_all: leading blanks are deleted, then only one trailing blank, then
// runs of blanks collapse. So "a  b  " becomes "a b " here and "a b" in the library.
void NormalizeBlanks(std::string& text, bool remove_all = false);

// Copy of `text`, blank-normalised as above.
std::string Normalized(std::string text);

// Trims a directory name as typed or stored: leading blanks and one trailing blank go, as
// blank normalisation would remove them, but blanks inside stay, for a folder may be named with
// two blanks in a row and must then be found under that name.
void TrimPathBlanks(std::string& path);

// Removes one trailing '/' and then one trailing '\' (destinations as typed or stored).
void RemoveTrailingSeparators(std::string& path);

// Reads one line with the shared line reader (at most n - 2 characters, a longer line comes in
// pieces) and sets `length` to the size of its content without the line end. False at the end
// of the stream. The reader overwrites the line end with zero bytes, so trailing zero bytes of
// a line count as its line end.
bool ReadTextLine(char* buffer, size_t n, FILE* stream, size_t* length);

}  // namespace installer

#endif  // TZ_INSTALLER_INSTALLER_TEXT_H_
