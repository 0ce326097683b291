// Unread counts of the database store: one walk over the (room, id) range after the read mark that
// reads each stored line as raw bytes, then only the texts of the few lines that may mention the
// user; no line is decoded.
//
// Stored lines are the compact JSON of EncodeLine: fixed key names, no nested object with an own,
// deleted or hidden key, and each flag written only when set, as `"own":true`. Inside a string
// value every quote is escaped, so the unescaped quote after `own` in that byte run can only close
// a key: the run is found exactly when the flag is set.
#include <string.h>

#include <string_view>
#include <vector>

#include "client/db_repo.h"

namespace velmora::client {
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

}  // namespace

base::Result<UnreadCounts> dbRepo::CountUnread(uint64_t room, uint64_t after, int64_t notBefore,
                                               const TextTest& mention) {
  std::lock_guard lock(mu_);
  UnreadCounts out;
  std::vector<uint64_t> maybe;
  VELMORA_TRY(query(kUnreadSQL, {room, after, notBefore}, [&](const sqliteRow& s) {
    std::string_view json = textOf(s, 1);
    if (flagged(json)) return;
    if (out.Count++ == 0) out.First = s.Uint64(0);
    if (mention.Accepts && mayHold(json, mention.Needle)) maybe.push_back(s.Uint64(0));
  }));
  // Only the text is wanted of the lines that may mention: SQLite takes it out of the JSON.
  for (uint64_t id : maybe) {
    VELMORA_TRY(query("SELECT ifnull(json_extract(line, '$.text'), '') FROM messages WHERE room=? AND id=?",
                      {room, id}, [&](const sqliteRow& s) {
                        if (mention.Accepts(textOf(s, 0))) ++out.Mentions;
                      }));
  }
  return out;
}

}  // namespace velmora::client
