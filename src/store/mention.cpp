#include "store/mention.h"

namespace velmora::store {
namespace {

bool nameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool Mentions(std::string_view text, std::string_view login) {
  if (login.empty()) return false;
  std::string hay = lowerASCII(text);
  std::string needle = "@" + lowerASCII(login);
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

TextTest MentionTest(const std::string& login) {
  if (login.empty()) return {};
  TextTest t;
  t.Needle = "@" + login;
  t.Login = login;
  t.Accepts = [login](std::string_view text) { return Mentions(text, login); };
  return t;
}

}  // namespace velmora::store
