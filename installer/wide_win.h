// UTF-8 <-> UTF-16 for the installer's Windows calls (the wide ones, so names with any letters
// work), over the library's converters.
#ifndef TZ_INSTALLER_WIDE_WIN_H_
#define TZ_INSTALLER_WIDE_WIN_H_

#include <string>
#include <string_view>

#include "base/utf.h"

namespace installer {

// UTF-16 of a UTF-8 text (ill-formed bytes become U+FFFD).
inline std::wstring Wide(std::string_view text) {
  std::u16string units(text.size() + 1, u'\0');  // never more units than bytes
  Utf8ToUtf16(text, units.data(), units.size());
  units.resize(std::char_traits<char16_t>::length(units.c_str()));
  return std::wstring(units.begin(), units.end());
}

// UTF-8 of `length` UTF-16 units (an embedded NUL ends the text).
inline std::string Narrow(const wchar_t* text, size_t length) {
  std::u16string units(text, text + length);
  return Utf16ToUtf8(units.c_str());
}

}  // namespace installer

#endif  // TZ_INSTALLER_WIDE_WIN_H_
