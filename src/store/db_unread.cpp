// Unread counts of the database store: one walk over the (room, id) range after the read mark that
// reads each stored line as raw bytes, then only the texts of the few lines that may mention the
// user; no line is decoded.
//
// Stored lines are the compact JSON of EncodeLine: fixed key names, no nested object with an own,
// deleted or hidden key, and each flag written only when set, as `"own":true`. Inside a string
// value every quote is escaped, so the unescaped quote after `own` in that byte run can only close
// a key: the run is found exactly when the flag is set.
#include <string.h>

#include <optional>
#include <string>
#include <string_view>

#include "store/db_repo.h"

namespace velmora::store {
namespace {

// The unary plus keeps the planner on the (room, id) range: the time index would walk the whole
// room when the mark is near its end.
constexpr std::string_view kUnreadSQL =
    "SELECT id, line FROM messages WHERE room=? AND id>? AND +t>=? ORDER BY id";

// Whether the raw JSON sets "hidden", "own" or "deleted": each `":true` (rare in a line) is
// looked at for one of the three key names before it.
bool flagged(std::string_view json) {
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

char foldASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Bytes that JSON writes escaped, so the raw line does not show them as they are.
bool escapedInJson(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Whether the raw JSON may hold a text that contains the needle, ASCII letters compared without
// case. A needle with bytes that JSON escapes cannot be looked for in the raw form: every line may.
bool mayHold(std::string_view json, std::string_view needle) {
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

base::Result<UnreadCounts> dbRepo::CountUnread(uint64_t room, uint64_t after, int64_t notBefore,
                                               const TextTest& mention) {
  std::lock_guard lock(mu_);
  UnreadCounts out;
  base::Status decodeErr;
  VELMORA_TRY(query(kUnreadSQL, {room, after, notBefore}, [&](const sqliteRow& s) {
    std::string_view json = textOf(s, 1);
    if (flagged(json)) return;
    if (out.Count++ == 0) out.First = s.Uint64(0);
    if (!mention.Accepts || !mayHold(json, mention.Needle)) return;
    // The text is read where the walk already has the row: a second read of the row would fetch
    // and decrypt its page again.
    std::optional<std::string> text = topLevelText(json);
    if (!text) {
      base::Result<store::Line> l = decodeLine(json);
      if (!l.ok()) {
        decodeErr = l.status();
        return;
      }
      text = std::move(l->Text);
    }
    if (mention.Accepts(*text)) ++out.Mentions;
  }));
  if (!decodeErr.ok()) return decodeErr.error();
  return out;
}

}  // namespace velmora::store
