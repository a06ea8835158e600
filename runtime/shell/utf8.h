// Wide (UTF-32) text to UTF-8, for the texts the shell hands to SDL.
#pragma once

#include <string>

namespace app {

// Each code point becomes 1 to 4 bytes; values are not validated (surrogates and values above
// 0x10FFFF are encoded by the same rule).
std::string Utf8(const std::wstring& text);

}  // namespace app
