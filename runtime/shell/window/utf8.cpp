/*
 * Converts between wide strings and UTF-8 by hand. Utf8 splits each wide character's value into
 * 6-bit groups behind a lead byte that marks the length. Widen reassembles those groups and turns
 * any malformed, overlong, surrogate or out-of-range sequence into U+FFFD.
 */
#include "runtime/shell/window/utf8.h"

#include <cstdint>

namespace app {

std::string Utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    const uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes cover U+0080 to U+07FF: U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0xFFFF) {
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
  return out;
}

std::wstring Widen(std::string_view utf8) {
  std::wstring out;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int extra = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    size_t j = 1;
    // Stops at the end of the input or at a byte that is not a continuation byte, so j counts only
    // the bytes consumed.
    for (; j <= static_cast<size_t>(extra) && i + j < utf8.size(); ++j) {
      const auto next = static_cast<unsigned char>(utf8[i + j]);
      if ((next & 0xC0) != 0x80) break;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms fail the least test: C0 80 decodes to 0, which is below 0x80. A truncated E2
    // 82 'A' stops with j = 2, so only E2 82 are skipped and 'A' is read again as a lead byte.
    if (j <= static_cast<size_t>(extra) || c < least || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      out += L'\uFFFD';
      i += j;  // skip the lead byte and the continuation bytes that belonged to it
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += j;
  }
  return out;
}

}  // namespace app
