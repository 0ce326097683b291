// Small UTF-8 helpers of the views: decoding one code point (each invalid byte reads as U+FFFD and
// takes one byte) and encoding one back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::desktop {

// Decodes the code point at s[i]; sets `len` to the bytes it took (at least 1).
char32_t decodeRune(std::string_view s, size_t i, size_t& len);
void appendRune(std::string& out, char32_t r);
bool isSpaceRune(char32_t r);

}  // namespace velmora::desktop
