// Go's "%q" quoting of a string: double quotes, backslash escapes for quotes, backslashes and
// control characters, \xNN for bytes that are not UTF-8, \uNNNN / \UNNNNNNNN for runes that don't print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::base {

std::string Quote(std::string_view s);

// Decodes one UTF-8 rune at s[pos]; returns the rune and its length, or (-1, 1) for a bad byte.
struct Rune {
  int32_t value;
  size_t size;
};
Rune DecodeRune(std::string_view s, size_t pos);
// True when the text is entirely valid UTF-8.
bool ValidUTF8(std::string_view s);
// Appends the UTF-8 form of one code point.
void AppendRune(std::string& out, char32_t r);
// Unicode white space, as the word splitting of search and of messages reads it.
bool IsSpaceRune(char32_t r);

}  // namespace velmora::base
