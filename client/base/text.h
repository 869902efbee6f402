// Small stateless text helpers shared by every module of the library: the blank normalisation
// that names and parameters go through, ASCII case folding, case-insensitive comparison and
// search, delimiter unescaping, percent escaping, a hexadecimal reader and the MD5 digest.
// All text is 8-bit; only A-Z and a-z change case.
#ifndef TZC_BASE_TEXT_H_
#define TZC_BASE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Blank normalisation. Without removeAll: tabs become blanks, line feeds (and, when a tab or
// line feed is present, carriage returns) are deleted, runs of blanks collapse to one and the
// ends are trimmed. With removeAll every blank is deleted as well.
void NormalizeBlanks(std::string& text, bool removeAll = false);

// The variant the query parser uses on zero-terminated text: tabs and line feeds become blanks,
// carriage returns are dropped, a blank that follows a blank is dropped (every blank with
// removeAll), blanks at the start are dropped and one trailing blank is removed.
void NormalizeBlanksInPlace(char* text, bool removeAll);

// Copies for the common case of reading a name: blank-normalised, and upper-cased.
std::string Normalized(std::string_view text, bool removeAll = false);
std::string NormalizedUpper(std::string_view text, bool removeAll = false);

// Removes leading and trailing blanks (0x20) only.
void TrimBlanks(std::string& text);
std::string_view TrimBlanksView(std::string_view text);

// Every doubled `delimiter` becomes a single one: "a||b" with '|' gives "a|b".
void UnescapeDoubled(std::string& text, char delimiter);

void ToUpperText(std::string& text);
void ToLowerText(std::string& text);
inline char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// -1, 0 or 1 comparing lower-cased copies as unsigned bytes; 0 when either text is null.
int CompareNoCase(const char* a, const char* b);
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Position of the first occurrence of `pattern` in `text` ignoring ASCII case, or npos.
size_t FindNoCase(std::string_view text, std::string_view pattern);

// Percent escaping of control bytes, '%' and the punctuation that the command and URL syntaxes
// reserve. Both do nothing when `on` is false. UnescapeText also turns '+' into a blank.
void EscapeText(std::string& text, bool on);
void UnescapeText(std::string& text, bool on);

// Unsigned value of up to 8 leading hexadecimal digits; 0 when there are none.
uint32_t ParseHex(const char* text);

// Decimal integer with optional sign and leading digits after leading blanks, like atoi, but
// saturating at the int range instead of overflowing; 0 when there are no digits.
int ParseDecimal(std::string_view text);

// MD5 digest (RFC 1321) of the bytes, as 16 raw bytes or 32 lower-case hexadecimal digits.
void Md5Raw(std::string_view text, uint8_t digest[16]);
std::string Md5Hex(std::string_view text);

#endif  // TZC_BASE_TEXT_H_
