// Unread counts of the database store: the kept counts of the room (db_counts.cpp) when they answer
// the question, else one walk over the (room, id) range after the mark that reads each stored line
// as raw bytes, then only the texts of the few lines that may mention the user; no line is decoded.
#include <string>
#include <string_view>

#include "store/db_repo.h"
#include "store/raw_line.h"

namespace velmora::store {

base::Result<UnreadCounts> dbRepo::CountUnread(uint64_t room, uint64_t after, int64_t notBefore,
                                               const TextTest& mention) {
  std::lock_guard lock(mu_);
  // The kept mentions are those of the account's own rule: any other test walks.
  bool kept = !mention.Accepts || (!mention.Login.empty() && mention.Login == login_);
  if (kept) {
    VELMORA_ASSIGN_OR_RETURN(std::optional<UnreadCounts> k, keptUnread(room, after, notBefore, bool(mention.Accepts)));
    if (k) return *k;
  }
  return walkUnread(room, after, notBefore, mention);
}

base::Result<UnreadCounts> dbRepo::walkUnread(uint64_t room, uint64_t after, int64_t notBefore,
                                              const TextTest& mention) {
  // The unary plus keeps the planner on the (room, id) range: the time index would walk the whole
  // room when the mark is near its end.
  static constexpr std::string_view kUnreadSQL =
      "SELECT id, line FROM messages WHERE room=? AND id>? AND +t>=? ORDER BY id";
  UnreadCounts out;
  base::Status decodeErr;
  VELMORA_TRY(query(kUnreadSQL, {room, after, notBefore}, [&](const sqliteRow& s) {
    std::string_view json = textOf(s, 1);
    if (rawFlagged(json)) return;
    if (out.Count++ == 0) out.First = s.Uint64(0);
    if (!mention.Accepts || !rawMayHold(json, mention.Needle)) return;
    // The text is read where the walk already has the row: a second read of the row would fetch
    // and decrypt its page again.
    base::Result<std::string> text = rawText(json);
    if (!text.ok()) {
      decodeErr = text.status();
      return;
    }
    if (mention.Accepts(*text)) ++out.Mentions;
  }));
  if (!decodeErr.ok()) return decodeErr.error();
  return out;
}

}  // namespace velmora::store
