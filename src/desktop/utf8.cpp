/*
 * Decodes one UTF-8 sequence strictly by hand, and leaves encoding and the white-space test to
 * base.
 */
#include "desktop/utf8.h"

#include "base/quote.h"

namespace velmora::desktop {

// `i` must be below s.size(), since the first byte is read without a check.
char32_t decodeRune(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  len = 1;
  if (c < 0x80) return c;
  size_t n = 0;
  char32_t r = 0, min = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (i + n > s.size()) return 0xFFFD;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0xFFFD;
    r = (r << 6) | (b(k) & 0x3F);
  }
  // C0 80 passes the bit masks but gives 0, below its min of 0x80: overlong forms are refused,
  // like surrogates.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
  // Set only after every check, so a failed sequence keeps len at 1.
  len = n;
  return r;
}

void appendRune(std::string& out, char32_t r) { base::AppendRune(out, r); }
bool isSpaceRune(char32_t r) { return base::IsSpaceRune(r); }

}  // namespace velmora::desktop
