// UTF-8 <-> UTF-16 for the programs that see only tzc.h (tzcmd, tzd) on Windows: their texts are
// UTF-8, the system's wide calls take UTF-16.
#ifndef TZ_TOOLS_COMMON_UTF8_WIN_H_
#define TZ_TOOLS_COMMON_UTF8_WIN_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace tztool {

// UTF-16 of a UTF-8 text; ill-formed bytes become U+FFFD.
inline std::wstring Wide(std::string_view text) {
  if (text.empty() || text.size() > 0x7fffffff) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// UTF-8 of `length` UTF-16 units; a lone surrogate becomes U+FFFD.
inline std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0 || length > 0x7fffffff) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), n, nullptr,
                      nullptr);
  return narrow;
}

}  // namespace tztool

#endif  // TZ_TOOLS_COMMON_UTF8_WIN_H_
