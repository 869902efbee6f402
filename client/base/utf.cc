// UTF conversions.
#include "base/utf.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects c <= 0x10FFFF; surrogate values get the three-byte form, which the modified output
// relies on. Example: U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at text[i], advancing i; ill-formed sequences give U+FFFD and advance
// by one byte. `modified` also accepts what modified UTF-8 allows: C0 80 for U+0000 and
// surrogates encoded one by one.
char32_t DecodeUtf8(std::string_view text, size_t& i, bool modified = false) {
  // Requires i < text.size().
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int length;
  char32_t c;
  char32_t minimum;
  // minimum is the smallest value that needs this length; anything below it is an overlong form.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut off by the end of the text consumes only its lead byte.
  if (i + static_cast<size_t>(length) > text.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (next & 0x3F);
  }
  const bool modified_nul = modified && length == 2 && c == 0;
  const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
  // Example: C0 80 decodes to 0, below minimum 0x80, so it is replaced unless modified; ED A0 80
  // decodes to 0xD800 and is kept only when modified.
  if ((c < minimum && !modified_nul) || c > 0x10FFFF || (surrogate && !modified)) {
    ++i;
    return kReplacement;
  }
  i += static_cast<size_t>(length);
  return c;
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; text[i] != 0; ++i) {
    char32_t c = text[i];
    // Reading text[i + 1] stays in bounds, since text[i] is non-zero and the terminator follows at
    // worst. Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

void Utf8ToUtf16(std::string_view text, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity < 1) return;
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = DecodeUtf8(text, i);
    const size_t units = c >= 0x10000 ? 2 : 1;
    // One unit stays reserved for the NUL, and a pair that does not fit whole ends the output
    // before it.
    if (n + units + 1 > capacity) break;
    if (units == 2) {
      out[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(c);
    }
  }
  // n < capacity here, so the terminator always fits.
  out[n] = 0;
}

bool IsWellFormedUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    // A failure consumes one byte; a genuine U+FFFD is three.
    if (DecodeUtf8(text, i) == kReplacement && i - start != 3) return false;
  }
  return true;
}

bool IsPlainAscii(std::string_view text) {
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == 0 || byte >= 0x80) return false;
  }
  return true;
}

std::string ModifiedUtf8ToUtf8(std::string_view text) {
  // Plain ASCII reads the same in both forms, so it is copied unchanged.
  if (IsPlainAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = DecodeUtf8(text, i, true);
    if (c >= 0xD800 && c <= 0xDBFF && i < text.size()) {
      size_t next = i;
      const char32_t low = DecodeUtf8(text, next, true);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i = next;
      }
    }
    // U+0000, whether from C0 80 or a raw zero byte, becomes U+FFFD, as does any surrogate left
    // unpaired.
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf8ToModifiedUtf8(std::string_view text) {
  if (IsPlainAscii(text)) return std::string(text);
  std::string out;
  // Each four-byte sequence becomes six bytes, so one and a half times the input covers the usual
  // growth.
  out.reserve(text.size() + text.size() / 2);
  for (size_t i = 0; i < text.size();) {
    const char32_t c = DecodeUtf8(text, i);
    // A raw zero byte is written as C0 80, so the output holds no zero byte.
    if (c == 0) {
      out += static_cast<char>(0xC0);
      out += static_cast<char>(0x80);
    } else if (c >= 0x10000) {
      // Each surrogate takes the three-byte form of a BMP character.
      AppendUtf8(out, 0xD800 + ((c - 0x10000) >> 10));
      AppendUtf8(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}
