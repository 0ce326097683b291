#include "desktop/utf8.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/quote.h"

namespace velmora::desktop {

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
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
  len = n;
  return r;
}

void appendRune(std::string& out, char32_t r) { base::AppendRune(out, r); }
bool isSpaceRune(char32_t r) { return base::IsSpaceRune(r); }

namespace {

// The format characters (general category Cf).
bool isFormatRune(char32_t r) {
  static constexpr std::array<std::pair<char32_t, char32_t>, 21> ranges{{
      {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F},
      {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x202A, 0x202E},
      {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  }};
  for (auto [lo, hi] : ranges) {
    if (r >= lo && r <= hi) return true;
  }
  return false;
}

bool reservedStem(std::string stem) {
  for (char& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string SafeName(std::string_view name) {
  // 1. The last path element, with either slash and without a drive letter.
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (auto k = s.rfind('/'); k != std::string::npos) s = s.substr(k + 1);
  if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) s = s.substr(2);
  // 2. Characters Windows refuses or that hide what the name says.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = decodeRune(s, i, len);
    i += len;
    bool bad = r < 0x20 || (r >= 0x7F && r <= 0x9F) || isFormatRune(r) ||
               (r < 0x80 && std::string_view("<>:\"/\\|?*").find(char(r)) != std::string_view::npos);
    appendRune(out, bad ? U'_' : r);
  }
  // 3. Outer white space, leading dots, trailing dots and spaces.
  auto trimSpace = [](std::string& t) {
    size_t a = 0, len = 0;
    while (a < t.size() && isSpaceRune(decodeRune(t, a, len))) a += len;
    size_t e = t.size();
    while (e > a) {
      size_t b = e - 1;
      while (b > a && (static_cast<unsigned char>(t[b]) & 0xC0) == 0x80) --b;
      if (!isSpaceRune(decodeRune(t, b, len))) break;
      e = b;
    }
    t = t.substr(a, e - a);
  };
  trimSpace(out);
  out.erase(0, out.find_first_not_of('.') == std::string::npos ? out.size() : out.find_first_not_of('.'));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // 4. At most 150 bytes, keeping a short extension.
  if (out.size() > 150) {
    std::string ext;
    if (auto d = out.rfind('.'); d != std::string::npos && out.size() - d <= 20) ext = out.substr(d);
    size_t cut = 150 - ext.size();
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + ext;
  }
  // 5, 6.
  if (out.empty()) out = "file";
  std::string stem = out.substr(0, out.rfind('.'));
  if (reservedStem(stem)) out = "_" + out;
  return out;
}

}  // namespace velmora::desktop
