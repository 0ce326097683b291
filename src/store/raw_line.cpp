#include "store/raw_line.h"

#include <string.h>

#include <optional>

#include "base/json.h"
#include "store/line.h"

namespace velmora::store {
namespace {

char foldASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Bytes that JSON writes escaped, so the raw line does not show them as they are.
bool escapedInJson(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The position of the quote that closes the string opening at `open`, npos when none does.
size_t stringEnd(std::string_view json, size_t open) {
  for (size_t i = open + 1; i < json.size(); ++i) {
    if (json[i] == '\\') ++i;
    else if (json[i] == '"') return i;
  }
  return std::string_view::npos;
}

// The string under the outer object's "text" key, read from the JSON without building the rest;
// none when the JSON does not hold one in the plain form.
std::optional<std::string> topLevelText(std::string_view json) {
  int depth = 0;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') --depth;
    if (c != '"') continue;
    size_t end = stringEnd(json, i);
    if (end == std::string_view::npos) return std::nullopt;
    bool key = end + 1 < json.size() && json[end + 1] == ':';
    if (depth == 1 && key && json.substr(i + 1, end - i - 1) == "text") {
      size_t open = end + 2;
      if (open >= json.size() || json[open] != '"') return std::nullopt;
      size_t close = stringEnd(json, open);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view raw = json.substr(open + 1, close - open - 1);
      if (raw.find('\\') == std::string_view::npos) return std::string(raw);
      base::Result<base::Json> v = base::ParseJson(json.substr(open, close - open + 1));
      if (!v.ok() || !v->is_string()) return std::nullopt;
      return v->get<std::string>();
    }
    i = end;
  }
  return std::nullopt;
}

}  // namespace

bool rawFlagged(std::string_view json) {
  // Each `":true` (rare in a line) is looked at for one of the three key names before it.
  static constexpr std::string_view value = "\":true";
  const char* p = json.data();
  size_t left = json.size();
  while (const void* hit = ::memmem(p, left, value.data(), value.size())) {
    std::string_view head(json.data(), size_t(static_cast<const char*>(hit) - json.data()));
    if (head.ends_with("\"own") || head.ends_with("\"deleted") || head.ends_with("\"hidden")) return true;
    size_t skip = size_t(static_cast<const char*>(hit) - p) + value.size();
    p += skip;
    left -= skip;
  }
  return false;
}

bool rawMayHold(std::string_view json, std::string_view needle) {
  if (needle.empty()) return true;
  for (char c : needle) {
    if (escapedInJson(static_cast<unsigned char>(c))) return true;
  }
  char first = foldASCII(needle[0]);
  bool letter = first >= 'a' && first <= 'z';
  for (size_t at = 0; at + needle.size() <= json.size(); ++at) {
    if (!letter) {
      // Most needles ("@login") start with a byte that case does not change: jump to it.
      at = json.find(first, at);
      if (at == std::string_view::npos || at + needle.size() > json.size()) return false;
    } else if (foldASCII(json[at]) != first) {
      continue;
    }
    size_t k = 1;
    while (k < needle.size() && foldASCII(json[at + k]) == foldASCII(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

base::Result<std::string> rawText(std::string_view json) {
  if (std::optional<std::string> text = topLevelText(json)) return std::move(*text);
  VELMORA_ASSIGN_OR_RETURN(Line l, decodeLine(json));
  return std::move(l.Text);
}

}  // namespace velmora::store
