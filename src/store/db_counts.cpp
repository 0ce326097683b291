// The database store's kept unread counts. Each room has one row: the read cursor the counts start
// after, the lines above it that count (not own, not deleted, not hidden) and how many of those
// mention the account's login. Every write that adds, changes or removes a line, or moves a read
// cursor, brings the row along in its own transaction, so a room view reads a row instead of
// walking the unread lines. Lines past a room's retention still stand in the counts until they are
// expired; the reader takes off the few that wait for that.
//
// The tables are added beside the versioned schema, so a build without them still opens the file
// and may write lines, events and cursors without keeping the counts. Closing leaves marks of what
// the counts were kept over (the number of lines, the newest line and event row, the login), and
// opening takes them away again: the file is held exclusively meanwhile, so marks that match at
// the next opening prove that nothing else wrote. No marks (a build without the counts, or a
// session that ended without closing), marks that do not match, or marks for another login: the
// opening counts everything again, once.
#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "store/db_repo.h"
#include "store/raw_line.h"

namespace velmora::store {
namespace {

constexpr std::string_view kCountTables =
    "CREATE TABLE IF NOT EXISTS unread(room INTEGER PRIMARY KEY, read INTEGER NOT NULL, n INTEGER NOT NULL,"
    " mentions INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS unread_marks(one INTEGER PRIMARY KEY, login TEXT NOT NULL, lines INTEGER NOT NULL,"
    " last_rid INTEGER NOT NULL, last_event INTEGER NOT NULL)";

// What the marks must equal when every write since they were set kept the counts.
constexpr std::string_view kMarksNow =
    "(SELECT count(*) FROM messages), (SELECT coalesce(max(rid), 0) FROM messages),"
    " (SELECT coalesce(max(rowid), 0) FROM events)";

// Cursors that moved without their counts: a cursor row whose counts row starts elsewhere, and a
// counts row that starts after a cursor that is not there.
constexpr std::string_view kCursorsMoved =
    "SELECT (SELECT count(*) FROM cursors c LEFT JOIN unread u ON u.room=c.room WHERE u.read IS NOT c.read)"
    " + (SELECT count(*) FROM unread u LEFT JOIN cursors c ON c.room=u.room WHERE u.read != coalesce(c.read, 0))";

// A room's lines above a cursor, and those between two cursors, each in (room, id) order.
constexpr std::string_view kAboveSQL = "SELECT line FROM messages WHERE room=? AND id>? ORDER BY id";
constexpr std::string_view kBetweenSQL = "SELECT line FROM messages WHERE room=? AND id>? AND id<=? ORDER BY id";
// The unary plus keeps the planner on the (room, id) range: the time index would walk the whole
// room when the mark is near its end.
constexpr std::string_view kFirstSQL = "SELECT id, line FROM messages WHERE room=? AND id>? AND +t>=? ORDER BY id";
// Unread lines past the retention cut-off, found through the time index.
constexpr std::string_view kPastSQL = "SELECT line FROM messages WHERE room=? AND t<? AND +id>?";

// Steps a cached statement a row at a time, so a walk can stop early or go along with another
// one; the statement is reset when the walk ends.
class stepper {
 public:
  stepper(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  stepper(const stepper&) = delete;
  stepper& operator=(const stepper&) = delete;
  ~stepper() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  // True with a row to read.
  base::Result<bool> next() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqliteError(db_, rc);
  }
  sqliteRow row() const { return sqliteRow(st_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_;
};

}  // namespace

dbRepo::tally dbRepo::weigh(std::string_view json, const TextTest& mention) {
  if (rawFlagged(json)) return {};
  tally t{.n = 1};
  if (!mention.Accepts || !rawMayHold(json, mention.Needle)) return t;
  // A text that does not decode mentions no one: a damaged row must not keep the account shut.
  base::Result<std::string> text = rawText(json);
  if (text.ok() && mention.Accepts(*text)) t.mentions = 1;
  return t;
}

base::Status dbRepo::checkCounts() {
  VELMORA_TRY(db_.script(std::string(kCountTables)));
  bool have = false, same = false;
  VELMORA_TRY(query("SELECT login=? AND (lines, last_rid, last_event)=(SELECT " + std::string(kMarksNow) +
                        ") FROM unread_marks WHERE one=1",
                    {login_}, [&](const sqliteRow& s) {
                      have = true;
                      same = s.Bool(0);
                    }));
  if (have && same) {
    int64_t moved = 0;
    VELMORA_TRY(query(kCursorsMoved, {}, [&](const sqliteRow& s) { moved = s.Int64(0); }));
    same = moved == 0;
  }
  return tx([&]() -> base::Status {
    if (!have || !same) VELMORA_TRY(recount());
    return exec("DELETE FROM unread_marks");
  });
}

void dbRepo::markCounts() {
  // A failure only costs the next opening a recount.
  exec("INSERT OR REPLACE INTO unread_marks(one, login, lines, last_rid, last_event) SELECT 1, ?, " +
           std::string(kMarksNow),
       {login_})
      .IgnoreError();
}

base::Status dbRepo::recount() {
  VELMORA_TRY(exec("DELETE FROM unread"));
  VELMORA_TRY(exec("INSERT INTO unread(room, read, n, mentions)"
                   " SELECT r.room, coalesce(c.read, 0), 0, 0"
                   " FROM (SELECT room FROM messages UNION SELECT room FROM cursors) r"
                   " LEFT JOIN cursors c ON c.room=r.room"));
  std::vector<std::pair<uint64_t, uint64_t>> rooms;
  VELMORA_TRY(query("SELECT room, read FROM unread", {},
                    [&](const sqliteRow& s) { rooms.emplace_back(s.Uint64(0), s.Uint64(1)); }));
  for (auto [room, read] : rooms) {
    tally t;
    VELMORA_TRY(query(kAboveSQL, {room, read}, [&](const sqliteRow& s) {
      tally one = weigh(textOf(s, 0), mention_);
      t.n += one.n;
      t.mentions += one.mentions;
    }));
    if (t.n > 0) VELMORA_TRY(exec("UPDATE unread SET n=?, mentions=? WHERE room=?", {t.n, t.mentions, room}));
  }
  return base::Status::Ok();
}

base::Status dbRepo::addToCounts(uint64_t room, uint64_t id, tally t, int64_t sign) {
  if (t.n == 0 && t.mentions == 0) return base::Status::Ok();
  // Only lines above the cursor count; ids compare as SQL compares them.
  return exec("UPDATE unread SET n=n+?, mentions=mentions+? WHERE room=? AND read<?",
              {sign * t.n, sign * t.mentions, room, id});
}

base::Status dbRepo::countAdded(uint64_t room, uint64_t id, std::string_view json) {
  // The room's first line makes its row, starting at the room's cursor.
  VELMORA_TRY(exec("INSERT INTO unread(room, read, n, mentions)"
                   " SELECT ?, coalesce((SELECT read FROM cursors WHERE room=?), 0), 0, 0"
                   " WHERE NOT EXISTS (SELECT 1 FROM unread WHERE room=?)",
                   {room, room, room}));
  return addToCounts(room, id, weigh(json, mention_), 1);
}

base::Status dbRepo::countChanged(uint64_t room, uint64_t id, std::string_view before, std::string_view after) {
  tally was = weigh(before, mention_), now = weigh(after, mention_);
  return addToCounts(room, id, tally{now.n - was.n, now.mentions - was.mentions}, 1);
}

base::Status dbRepo::countRemoved(uint64_t room, uint64_t id, std::string_view json) {
  return addToCounts(room, id, weigh(json, mention_), -1);
}

base::Status dbRepo::roomCleared(uint64_t room) {
  return exec("UPDATE unread SET n=0, mentions=0 WHERE room=?", {room});
}

base::Status dbRepo::moveCounts(uint64_t room, uint64_t to) {
  bool have = false;
  int64_t read = 0;
  tally now;
  VELMORA_TRY(query("SELECT read, n, mentions FROM unread WHERE room=?", {room}, [&](const sqliteRow& s) {
    have = true;
    read = s.Int64(0);
    now = {s.Int64(1), s.Int64(2)};
  }));
  // A room without a row has no lines: nothing counts whatever the cursor.
  if (!have) return exec("INSERT INTO unread(room, read, n, mentions) VALUES(?,?,0,0)", {room, to});
  const int64_t target = static_cast<int64_t>(to);
  if (target == read) return base::Status::Ok();
  // The new counts are the lines between the two cursors taken off or put back, or the lines above
  // the new cursor counted afresh: both walks go along together and the shorter one answers, so a
  // move costs the lines it passes or the lines left unread, whichever are fewer.
  const dbValue betweenArgs[] = {room, std::min(read, target), std::max(read, target)};
  const dbValue aboveArgs[] = {room, target};
  VELMORA_ASSIGN_OR_RETURN(sqlite3_stmt * b, db_.stmt(kBetweenSQL, betweenArgs));
  stepper between(db_.handle(), b);
  VELMORA_ASSIGN_OR_RETURN(sqlite3_stmt * a, db_.stmt(kAboveSQL, aboveArgs));
  stepper above(db_.handle(), a);
  tally passed, left;
  std::optional<tally> next;
  while (!next) {
    VELMORA_ASSIGN_OR_RETURN(bool more, between.next());
    if (!more) {
      int64_t sign = target > read ? -1 : 1;
      next = tally{now.n + sign * passed.n, now.mentions + sign * passed.mentions};
      break;
    }
    tally one = weigh(textOf(between.row(), 0), mention_);
    passed.n += one.n;
    passed.mentions += one.mentions;
    VELMORA_ASSIGN_OR_RETURN(more, above.next());
    if (!more) {
      next = left;
      break;
    }
    one = weigh(textOf(above.row(), 0), mention_);
    left.n += one.n;
    left.mentions += one.mentions;
  }
  return exec("UPDATE unread SET read=?, n=?, mentions=? WHERE room=?", {to, next->n, next->mentions, room});
}

base::Result<std::optional<UnreadCounts>> dbRepo::keptUnread(uint64_t room, uint64_t after, int64_t notBefore,
                                                               bool withMentions) {
  bool have = false;
  int64_t read = 0;
  UnreadCounts out;
  VELMORA_TRY(query("SELECT read, n, mentions FROM unread WHERE room=?", {room}, [&](const sqliteRow& s) {
    have = true;
    read = s.Int64(0);
    out.Count = s.Int64(1);
    out.Mentions = withMentions ? s.Int64(2) : 0;
  }));
  // Every room with a line has its row, so a room without one has nothing unread.
  if (!have) return std::optional<UnreadCounts>(UnreadCounts{});
  if (read != static_cast<int64_t>(after)) return std::optional<UnreadCounts>();
  if (out.Count > 0 && notBefore != std::numeric_limits<int64_t>::min()) {
    VELMORA_TRY(query(kPastSQL, {room, notBefore, after}, [&](const sqliteRow& s) {
      tally gone = weigh(textOf(s, 0), mention_);
      out.Count -= gone.n;
      if (withMentions) out.Mentions -= gone.mentions;
    }));
  }
  if (out.Count > 0) {
    const dbValue args[] = {room, after, notBefore};
    VELMORA_ASSIGN_OR_RETURN(sqlite3_stmt * st, db_.stmt(kFirstSQL, args));
    stepper first(db_.handle(), st);
    while (true) {
      VELMORA_ASSIGN_OR_RETURN(bool more, first.next());
      if (!more) break;
      if (rawFlagged(textOf(first.row(), 1))) continue;
      out.First = first.row().Uint64(0);
      break;
    }
  }
  return std::optional<UnreadCounts>(out);
}

}  // namespace velmora::store
