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

#endif  // TZC_BASE_UTF_H_
