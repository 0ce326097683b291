/*
 * Decodes and encodes UTF-8 and quotes strings the way Go does. DecodeRune is the base: ValidUTF8
 * and Quote both walk a string with it, moving on by the size it returns. A bad sequence is
 * reported one byte at a time, so a scan always advances and Quote can escape each bad byte by
 * itself.
 */
#include "base/quote.h"

#include <cstdint>
#include <cstdio>

namespace velmora::base {

// The caller must pass pos below s.size(), as the first byte is read unchecked. For the bytes D0
// 9F, the lead gives 0x10, and shifting in 0x1F makes U+041F.
Rune DecodeRune(std::string_view s, size_t pos) {
  auto byte = [&](size_t k) -> uint32_t { return static_cast<unsigned char>(s[k]); };
  uint32_t c = byte(pos);
  if (c < 0x80) return {int32_t(c), 1};
  size_t need;
  uint32_t r, min;
  // C0 and C1 could only start overlong forms, so they fall through to the error case. min is the
  // smallest value that needs this length.
  if (c >= 0xC2 && c <= 0xDF) { need = 1; r = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { need = 2; r = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { need = 3; r = c & 0x07; min = 0x10000; }
  else return {-1, 1};
  // pos + need is the index of the last byte, so a sequence cut off by the end of the text is
  // refused before it is read.
  if (pos + need >= s.size()) return {-1, 1};
  for (size_t k = 1; k <= need; ++k) {
    uint32_t b = byte(pos + k);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, values past U+10FFFF and surrogates: E0 80 80 gives 0, below min, and
  // ED A0 80 gives the surrogate U+D800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
  return {int32_t(r), need + 1};
}

bool ValidUTF8(std::string_view s) {
  for (size_t k = 0; k < s.size();) {
    Rune r = DecodeRune(s, k);
    if (r.value < 0) return false;
    k += r.size;
  }
  return true;
}

// Each continuation byte carries six bits, so U+00A0 becomes C2 A0: 0xC0 | 2, then 0x80 | 0x20.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(char(r));
  } else if (r < 0x800) {
    out.push_back(char(0xC0 | (r >> 6)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(char(0xE0 | (r >> 12)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (r >> 18)));
    out.push_back(char(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  }
}

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

namespace {

// Close to Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space.
// Separators other than U+0020, format characters, private use and non-characters don't print.
bool isPrint(int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  if (r == 0x034F || r == 0x061C || r == 0x115F || r == 0x1160 || r == 0x1680 || r == 0x180E) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0x3164 || r == 0xFEFF || r == 0xFFA0) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF0 && r <= 0xFFFB) return false;
  // Masking drops the plane and the lowest bit, which catches the last two code points of each
  // plane, such as U+FFFE and U+1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xE0000 && r <= 0xE0FFF) return false;
  if (r >= 0xF0000) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  char buf[16];
  for (size_t k = 0; k < s.size();) {
    Rune r = DecodeRune(s, k);
    if (r.value < 0) {
      // Uses the raw byte, since the decoded value is only -1 here.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[k]));
      out += buf;
      k += 1;
      continue;
    }
    int32_t c = r.value;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(char(c));
    } else if (isPrint(c)) {
      // Copies the original bytes, so printable text outside ASCII stays readable.
      out.append(s.substr(k, r.size));
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(c));
          else if (c < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
          else std::snprintf(buf, sizeof buf, "\\U%08x", unsigned(c));
          out += buf;
      }
    }
    k += r.size;
  }
  out.push_back('"');
  return out;
}

}  // namespace velmora::base
