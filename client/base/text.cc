// Text helpers: pure functions over their arguments, no state, no locks.
#include "base/text.h"

#include <climits>
#include <cstring>

#include "base/md5.h"

namespace {

// UnescapeText writes this marker for each decoded '%', then turns every occurrence into '%' at
// the end.
constexpr std::string_view kPercentPlaceholder = "$$##pourcent##$$";

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Text with spaces but no tab or LF keeps its CRs, drops leading spaces and collapses runs against
// the output so far ("  a  b " -> "a b"). Text with a tab or LF loses every CR and LF, turns tabs
// into spaces, collapses runs and trims both ends ("a\t\tb\n" -> "a b"). removeAll drops every
// space.
void NormalizeBlanks(std::string& text, bool removeAll) {
  bool has_blank = false, has_tab_or_lf = false;
  for (char c : text) {
    if (c == ' ')
      has_blank = true;
    else if (c == '\t' || c == '\n')
      has_tab_or_lf = true;
  }
  if (!has_blank && !has_tab_or_lf) return;

  size_t out = 0;
  if (!has_tab_or_lf) {
    // Only blanks: carriage returns are left alone in this form.
    for (char c : text) {
      if (c == ' ' && (removeAll || out == 0 || text[out - 1] == ' ')) continue;
      text[out++] = c;
    }
    text.resize(out);
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return;
  }

  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    if (c == '\t') c = ' ';
    if (c == ' ' && out > 0 && text[out - 1] == ' ') continue;
    text[out++] = c;
  }
  text.resize(out);
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (!text.empty() && text.back() == ' ') text.pop_back();
  if (removeAll) std::erase(text, ' ');
}

void NormalizeBlanksInPlace(char* text, bool removeAll) {
  if (text == nullptr) return;
  // Comparing with the source character rather than the output means a CR splits a run: "a \r b"
  // becomes "a  b", with two spaces.
  char previous = '\0';  // the source character before the current one, tabs and LFs as blanks
  size_t out = 0;
  for (size_t in = 0; text[in] != '\0'; ++in) {
    char c = text[in];
    if (c == '\t' || c == '\n') c = ' ';
    if (c == '\r') {
      previous = c;
      continue;
    }
    const bool drop = c == ' ' && (removeAll || previous == ' ' || out == 0);
    previous = c;
    if (!drop) text[out++] = c;
  }
  // Leading spaces were already dropped by the out == 0 test, so only a trailing one is left to
  // trim.
  if (out > 0 && text[out - 1] == ' ') --out;
  text[out] = '\0';
}

std::string Normalized(std::string_view text, bool removeAll) {
  std::string copy(text);
  NormalizeBlanks(copy, removeAll);
  return copy;
}

std::string NormalizedUpper(std::string_view text, bool removeAll) {
  std::string copy(text);
  NormalizeBlanks(copy, removeAll);
  ToUpperText(copy);
  return copy;
}

void TrimBlanks(std::string& text) {
  // Only ' ' counts as a blank here, so tabs and line ends stay. A text of blanks alone becomes
  // empty.
  size_t end = text.find_last_not_of(' ');
  if (end == std::string::npos) {
    text.clear();
    return;
  }
  text.resize(end + 1);
  text.erase(0, text.find_first_not_of(' '));
}

std::string_view TrimBlanksView(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

// Each doubled delimiter becomes one, scanning left to right: with '\'', "a''b" gives "a'b" and
// "'''" gives "''".
void UnescapeDoubled(std::string& text, char delimiter) {
  size_t out = 0;
  for (size_t in = 0; in < text.size(); ++in) {
    text[out++] = text[in];
    if (text[in] == delimiter && in + 1 < text.size() && text[in + 1] == delimiter) ++in;
  }
  text.resize(out);
}

void ToUpperText(std::string& text) {
  for (char& c : text) c = ToUpperAscii(c);
}

void ToLowerText(std::string& text) {
  for (char& c : text) c = ToLowerAscii(c);
}

// Bytes are compared lowered and unsigned, and when one text is a prefix of the other, the shorter
// sorts first.
int CompareNoCase(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(ToLowerAscii(a[i]));
    const auto cb = static_cast<unsigned char>(ToLowerAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareNoCase(const char* a, const char* b) {
  // A null on either side compares as equal.
  if (a == nullptr || b == nullptr) return 0;
  return CompareNoCase(std::string_view(a), std::string_view(b));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

size_t FindNoCase(std::string_view text, std::string_view pattern) {
  // An empty pattern is found at 0.
  if (pattern.size() > text.size()) return std::string_view::npos;
  const size_t last = text.size() - pattern.size();
  for (size_t i = 0; i <= last; ++i) {
    if (EqualsNoCase(text.substr(i, pattern.size()), pattern)) return i;
  }
  return std::string_view::npos;
}

// '%' always becomes "%25". Control bytes are written in lower-case hex and reserved ones in
// upper-case, while spaces and bytes from 128 up pass unchanged: "a b/c" gives "a b%2Fc".
void EscapeText(std::string& text, bool on) {
  if (!on) return;
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  static constexpr char kHexLower[] = "0123456789abcdef";
  static constexpr std::string_view kReserved = "\x7f<>\"#{}|\\^~[]`;/?:@=&";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '%') {
      out += "%25";
    } else if (c < 32) {
      out += '%';
      out += kHexLower[c >> 4];
      out += kHexLower[c & 15];
    } else if (kReserved.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    } else {
      out += ch;
    }
  }
  text.swap(out);
}

void UnescapeText(std::string& text, bool on) {
  if (!on) return;
  for (char& c : text) {
    if (c == '+') c = ' ';
  }
  // Each '+' is already a space; two bytes or fewer cannot hold a full escape.
  if (text.size() <= 2) return;

  // Left to right is the same as always decoding the first remaining '%': a decoded byte is
  // never a '%' (37 becomes the placeholder), so nothing decoded is looked at again.
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A '%' with fewer than two bytes after it is copied as it stands.
    if (text[i] != '%' || i + 2 >= text.size()) {
      out += text[i++];
      continue;
    }
    const int high = HexDigitValue(text[i + 1]);
    const int low = HexDigitValue(text[i + 2]);
    int value;
    // "%41" gives 'A', "%4G" gives 4, and "%G4" or "%GG" gives '?'; each of these consumes three
    // bytes.
    if (high >= 0 && low >= 0)
      value = high * 16 + low;
    else if (high >= 0)
      value = high;  // one digit, read the way a "%2x" conversion reads it
    else
      value = '?';  // no digit: the three bytes still go
    if (value == '%')
      out += kPercentPlaceholder;
    else
      out += static_cast<char>(value);
    i += 3;
  }
  // The placeholder is replaced wherever it stands, also where the text held it literally.
  text.clear();
  size_t from = 0;
  for (size_t at; (at = out.find(kPercentPlaceholder, from)) != std::string::npos;) {
    text.append(out, from, at - from);
    text += '%';
    from = at + kPercentPlaceholder.size();
  }
  text.append(out, from, std::string::npos);
}

// At most eight characters are read. A non-hex character from 0x2A to 0x3F adds its low four bits
// (":" adds 10), and any other character ends the number.
uint32_t ParseHex(const char* text) {
  uint32_t value = 0;
  if (text == nullptr) return 0;
  for (int i = 0; i < 8 && text[i] != '\0'; ++i) {
    const char c = text[i];
    int digit = HexDigitValue(c);
    if (digit < 0) {
      if (c < 0x2A || c > 0x3F) break;
      digit = c & 0x0F;
    }
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

// Leading space and \t to \r are skipped and one sign is allowed, then digits are read up to the
// first non-digit. No digits gives 0.
int ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Holding the value at INT_MAX + 1 lets "-2147483648" give INT_MIN, while larger positives are
    // cut to INT_MAX below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

void Md5Raw(std::string_view text, uint8_t digest[16]) {
  // The digest covers the text up to its first NUL, as for a zero-terminated string.
  text = text.substr(0, text.find('\0'));
  Md5Digest(text.data(), text.size(), digest);
}

// Each digest byte gives two lower-case digits, high nibble first, so the result is always 32
// characters.
std::string Md5Hex(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint8_t digest[16];
  Md5Raw(text, digest);
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  return hex;
}
