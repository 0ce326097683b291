// Received file names made safe to create, and free names beside existing files.
#include "client/safe_name.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/format.h"
#include "client/upload.h"

namespace velmora::client {
namespace {

// General category Cf (Unicode 15).
constexpr std::array<std::pair<char32_t, char32_t>, 21> kFormat = {{
    {0xAD, 0xAD},         {0x600, 0x605},       {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
    {0x890, 0x891},       {0x8E2, 0x8E2},       {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},     {0x2066, 0x206F},     {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD},   {0x13430, 0x1343F},   {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

// Both ends of a range belong to it, so a single character is listed as a pair of equal values.
bool isFormat(char32_t c) {
  return std::any_of(kFormat.begin(), kFormat.end(), [&](const auto& r) { return c >= r.first && c <= r.second; });
}

// Covers the control characters 0 to 0x1F and 0x7F to 0x9F, the characters that Windows forbids in
// names, and the format characters, which could hide or reorder parts of a name on screen.
bool replaced(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return isFormat(c);
  }
}

// White space as Unicode has it (controls are already gone by the time this is asked).
bool isSpace(char32_t c) {
  return c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000 || (c >= 0x09 && c <= 0x0D) || c == 0x85;
}

// Decodes UTF-8, one code point per valid sequence and U+FFFD per invalid byte.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; 0 marks a byte that can't start a sequence, such as a stray
    // continuation byte.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cb & 0x3F);
    }
    // The least code point for each length, indexed by len. It turns down overlong forms: C0 AF
    // would decode to 0x2F, a slash, but 0x2F is below 0x80, so each of the two bytes becomes
    // U+FFFD.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so a valid character right after a broken lead byte is still
      // read.
      ++i;
      continue;
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The stem is taken by value because it is upper-cased in place, ASCII letters only. COM1 to COM9
// and LPT1 to LPT9 match; COM0 and COM10 don't.
bool reserved(std::string stem) {
  for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

constexpr size_t kMaxName = 150;
constexpr size_t kMaxExt = 20;

}  // namespace

// The order of steps matters. The path is cut off before characters are replaced, or its slashes
// would turn into underscores and stay in the name. The reserved check comes last, as trimming and
// cutting can change the stem.
std::string SafeName(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  // Without this "C:x.txt", which has no slash to cut at, would become "C_x.txt" instead of
  // "x.txt".
  if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) s.erase(0, 2);
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (size_t slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);

  std::vector<char32_t> cs = decode(s);
  for (char32_t& c : cs) {
    if (replaced(c)) c = '_';
  }
  auto first = std::find_if_not(cs.begin(), cs.end(), isSpace);
  // The search from the back stops at first, so a name of nothing but white space gives an empty
  // range.
  auto last = std::find_if_not(cs.rbegin(), std::make_reverse_iterator(first), isSpace).base();
  std::vector<char32_t> kept(first, last);
  // Leading dots go, so the result is never a hidden file; ".." ends up empty and becomes "file"
  // below.
  kept.erase(kept.begin(), std::find_if(kept.begin(), kept.end(), [](char32_t c) { return c != '.'; }));
  while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.pop_back();
  std::string out;
  for (char32_t c : kept) encode(c, out);

  if (out.size() > kMaxName) {
    std::string ext;
    std::string front = out;
    // The length counts the dot, so an extension keeps at most 19 bytes after it. A longer one is
    // cut like the rest of the name.
    if (size_t dot = out.rfind('.'); dot != std::string::npos && out.size() - dot <= kMaxExt) {
      ext = out.substr(dot);
      front = out.substr(0, dot);
    }
    // The limit is in bytes, so the cut can fall inside a character; the loop then steps back to
    // its lead byte. With ".pdf" the front gets at most 146 bytes.
    size_t cut = std::min(front.size(), kMaxName - ext.size());
    while (cut > 0 && (static_cast<unsigned char>(front[cut]) & 0xC0) == 0x80) --cut;
    out = front.substr(0, cut) + ext;
  }
  if (out.empty()) out = "file";
  size_t dot = out.rfind('.');
  // The stem runs to the last dot, so "CON.txt" gets the underscore while "CON.tar.gz", with the
  // stem "CON.tar", doesn't.
  if (reserved(dot == std::string::npos ? out : out.substr(0, dot))) out = "_" + out;
  return out;
}

// The number goes before the last dot only: "a.tar.gz" with i = 1 gives "a.tar (1).gz".
std::string nameCandidate(std::string_view name, int i) {
  if (i == 0) return std::string(name);
  size_t dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  return base::Sprintf("%s (%d)%s", stem, i, ext);
}

base::Result<std::string> freeName(const std::string& folder, std::string_view name) {
  for (int i = 0; i < 1000; ++i) {
    std::string path = folder + "/" + nameCandidate(name, i);
    struct stat sb {};
    // Only ENOENT counts as free. A link with a missing target is taken, and so is a path that
    // fails for another reason, such as a folder without access.
    if (::lstat(path.c_str(), &sb) != 0 && errno == ENOENT) return path;
  }
  return errTooManyNames;
}

}  // namespace velmora::client
