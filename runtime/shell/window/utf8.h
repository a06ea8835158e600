// Wide (UTF-32) text to UTF-8 and back: the texts the shell hands to SDL, and file names and
// SDL's messages in the shell's wide texts.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Each code point becomes 1 to 4 bytes; values are not validated (surrogates and values above
// 0x10FFFF are encoded by the same rule).
std::string Utf8(const std::wstring& text);

// UTF-8 text as a wide string; broken sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);

}  // namespace app
