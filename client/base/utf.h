// UTF-16 <-> UTF-8 conversion for the wide entry points. Ill-formed input (lone surrogates,
// invalid or truncated UTF-8) becomes U+FFFD, never an error.
#ifndef TZC_BASE_UTF_H_
#define TZC_BASE_UTF_H_

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 of a NUL-terminated UTF-16 text.
std::string Utf16ToUtf8(const char16_t* text);

// Converts UTF-8 into `out`, writing at most `capacity` units including the terminating NUL and
// never splitting a surrogate pair. Does nothing when capacity < 1.
void Utf8ToUtf16(std::string_view text, char16_t* out, size_t capacity);

// Modified UTF-8 (the Java native interface's string form: U+0000 as C0 80, characters outside
// the BMP as two three-byte surrogates) to standard UTF-8. Surrogate pairs become one four-byte
// sequence; lone surrogates, U+0000 (which the library's NUL-terminated text cannot carry) and
// ill-formed bytes become U+FFFD.
std::string ModifiedUtf8ToUtf8(std::string_view text);

// Standard UTF-8 to modified UTF-8; ill-formed bytes become U+FFFD, so the result is always
// well-formed for the Java native interface.
std::string Utf8ToModifiedUtf8(std::string_view text);

// True when `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF.
bool IsWellFormedUtf8(std::string_view text);

// True when `text` is plain ASCII without NUL, which both forms spell the same.
bool IsPlainAscii(std::string_view text);

#endif  // TZC_BASE_UTF_H_
