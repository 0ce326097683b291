/*
 * Decodes and builds URL-encoded text byte by byte, without checking that the bytes form valid
 * UTF-8. queryValue splits the query while it is still escaped and only then runs unescape on both
 * halves, so an escaped "&" or "=" stays inside its value. formEncode goes the other way through
 * formEscape.
 */
#include "desktop/url_escape.h"

namespace velmora::desktop {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> unescape(std::string_view s, bool plus) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two more characters must follow: a final "%4" gives i + 2 == size and fails, "%41" passes.
      if (i + 2 >= s.size()) return std::nullopt;
      int h = hexValue(s[i + 1]), l = hexValue(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      // "%2B" gives 2 * 16 + 11 = 43, a real "+", which `plus` does not touch because it is pushed
      // here directly.
      out.push_back(char(h * 16 + l));
      i += 2;
    } else {
      out.push_back(c == '+' && plus ? ' ' : c);
    }
  }
  return out;
}

std::string queryValue(std::string_view raw, std::string_view name) {
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    // Without the npos case, npos + 1 would wrap to 0 and the last pair would be read again
    // forever.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), true);
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (key && value && *key == name) return *value;
  }
  return "";
}

namespace {

void formEscape(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, so that bytes from 0x80 up index kHex with 8 to 15 and not with a negative number.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(char(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

}  // namespace

std::string formEncode(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out.push_back('&');
    formEscape(out, k);
    out.push_back('=');
    formEscape(out, v);
  }
  return out;
}

}  // namespace velmora::desktop
