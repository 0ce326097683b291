#include "store/mention.h"

#include "store/search_text.h"

namespace velmora::store {
namespace {

bool nameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

}  // namespace

bool Mentions(std::string_view text, std::string_view login) {
  // Lower-casing never makes or removes an at sign: most texts end here, cheaply.
  if (login.empty() || text.find('@') == std::string_view::npos) return false;
  std::string hay = lowerText(text);
  std::string needle = "@" + lowerText(login);
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
    if (at > 0 && nameByte(static_cast<unsigned char>(hay[at - 1]))) continue;
    size_t end = at + needle.size();
    if (end == hay.size()) return true;
    unsigned char next = static_cast<unsigned char>(hay[end]);
    if (next == '.') {
      if (end + 1 == hay.size() || !nameByte(static_cast<unsigned char>(hay[end + 1]))) return true;
      continue;
    }
    if (!nameByte(next)) return true;
  }
  return false;
}

std::string mentionNeedle(std::string_view login) {
  // Other letters lower-case to "i" and "k" (the Kelvin sign, the dotted capital I), and every
  // letter outside ASCII has case forms of other bytes: the sieve keeps only what comes before.
  std::string needle = "@";
  for (char ch : login) {
    char c = (ch >= 'A' && ch <= 'Z') ? char(ch + 32) : ch;
    if (c == 'i' || c == 'k' || static_cast<unsigned char>(c) >= 0x80) break;
    needle.push_back(c);
  }
  return needle;
}

TextTest MentionTest(const std::string& login) {
  if (login.empty()) return {};
  TextTest t;
  t.Needle = mentionNeedle(login);
  t.Login = login;
  t.Accepts = [login](std::string_view text) { return Mentions(text, login); };
  return t;
}

}  // namespace velmora::store
