// The search index of the database store: one `search` row per stored line with what search filters
// on, and a full-text row for every line that may be found and has text or a file name. Lines are
// indexed in the transaction that stores, changes or removes them; the backfill mark says which
// older lines still wait for the background indexer.
#include <charconv>

#include "store/db_repo.h"
#include "store/search_text.h"

namespace velmora::store {
namespace {

// An ordinary FTS5 table: the engine here predates contentless tables that delete by row id, so the
// index keeps its copy of the text, which lives inside the encrypted file like everything else.
constexpr std::string_view kSearchSchema =
    "CREATE TABLE search(rid INTEGER PRIMARY KEY, sid INTEGER NOT NULL UNIQUE, room INTEGER NOT NULL,"
    " author TEXT NOT NULL, kind TEXT NOT NULL, links INTEGER NOT NULL, hidden INTEGER NOT NULL);"
    "CREATE INDEX search_room ON search(room, sid);"
    "CREATE INDEX search_author ON search(author, sid);"
    "CREATE VIRTUAL TABLE search_fts USING fts5(text, name, tokenize='trigram case_sensitive 1');";

// Writes a meta value whether or not its key exists, so the backfill mark stays a single row that
// is overwritten.
constexpr std::string_view kStoreMark =
    "INSERT INTO meta(k, v) VALUES(?,?) ON CONFLICT(k) DO UPDATE SET v=excluded.v";

// Decides both whether a line gets a full-text row and, negated, the value of its `hidden` column.
bool findable(const Line& l) { return !l.Failed && !l.Deleted && !l.Hidden; }

}  // namespace

// Version 1 kept its full text in messages_fts, which has to exist, as the DROP has no IF EXISTS.
// With `from` 0 the new tables are made and nothing is queued.
base::Status dbRepo::upgradeSearch(int64_t from) {
  if (from == 1) VELMORA_TRY(db_.script("DROP TABLE messages_fts"));
  VELMORA_TRY(db_.script(std::string(kSearchSchema)));
  if (from != 0) VELMORA_TRY(queueAll());
  return base::Status::Ok();
}

// Marks every stored line as waiting for the backfill. The mark is an upper bound that is itself
// excluded: with a highest rid of 50 it is 51. below_ changes before the surrounding transaction
// commits, so a caller whose transaction fails must put it back, as rebuildIndex does.
base::Status dbRepo::queueAll() {
  int64_t top = 0;
  VELMORA_TRY(query("SELECT coalesce(max(rid), 0) FROM messages", {}, [&](const sqliteRow& s) { top = s.Int64(0); }));
  below_ = 0;
  if (top == 0) return exec("DELETE FROM meta WHERE k='index_below'");
  std::string mark = std::to_string(top + 1);
  VELMORA_TRY(exec(kStoreMark, {"index_below", blobOf(mark)}));
  below_ = top + 1;
  return base::Status::Ok();
}

base::Status dbRepo::loadIndexState() {
  below_ = 0;
  std::string v;
  bool found = false;
  VELMORA_TRY(query("SELECT v FROM meta WHERE k='index_below'", {}, [&](const sqliteRow& s) {
    v = s.Text(0);
    found = true;
  }));
  if (!found) return base::Status::Ok();
  int64_t mark = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), mark);
  // The whole value has to be a number; otherwise below_ stays 0, which means no line is waiting.
  if (ec == std::errc() && p == v.data() + v.size()) below_ = mark;
  return base::Status::Ok();
}

// Builds an id that sorts by time: milliseconds in the high bits, the low 20 bits of the rid below
// them. Time 1000 and rid 5 give 1000 * 1048576 + 5 = 1048576005. Rids 1048576 apart with the same
// time would collide, so the loop counts up to the next free id.
base::Result<int64_t> dbRepo::sidFor(int64_t rid, int64_t time) {
  uint64_t t = time < 0 ? 0 : uint64_t(time);
  int64_t sid = int64_t((t << 20) | (uint64_t(rid) & 0xFFFFF));
  while (true) {
    int64_t n = 0;
    VELMORA_TRY(query("SELECT count(*) FROM search WHERE sid=?", {sid}, [&](const sqliteRow& s) { n = s.Int64(0); }));
    if (n == 0) return sid;
    ++sid;
  }
}

// Writes the `search` row itself but hands the full-text row back: index() writes it at once,
// while the backfill collects a step's rows to sort them first. An earlier row for this rid must
// be gone, or the INSERT hits the primary key.
base::Result<std::optional<ftsRow>> dbRepo::indexRow(int64_t rid, uint64_t room, const store::Line& line) {
  bool canFind = findable(line);
  bool links = canFind && hasLink(line.Text);
  VELMORA_ASSIGN_OR_RETURN(int64_t sid, sidFor(rid, line.Time));
  // A line that can't be found still gets this row, with hidden set.
  VELMORA_TRY(exec("INSERT INTO search(rid, sid, room, author, kind, links, hidden) VALUES(?,?,?,?,?,?,?)",
                   {rid, sid, room, line.From, attachmentKind(line), links, !canFind}));
  if (!canFind) return std::optional<ftsRow>();
  std::string text = line.Text;
  // The transcript shares the text column, so one search covers what was typed and what was
  // spoken.
  if (line.Transcript) text += "\n" + line.Transcript->Text;
  ftsRow row{.sid = sid, .text = normText(text), .name = line.File ? normText(line.File->Name) : std::string()};
  if (row.text.empty() && row.name.empty()) return std::optional<ftsRow>();
  return std::optional<ftsRow>(std::move(row));
}

// The sid doubles as the full-text rowid; it is what ties the two tables together.
base::Status dbRepo::writeFts(const ftsRow& row) {
  return exec("INSERT INTO search_fts(rowid, text, name) VALUES(?,?,?)", {row.sid, row.text, row.name});
}

base::Status dbRepo::index(int64_t rid, uint64_t room, const store::Line& line) {
  VELMORA_ASSIGN_OR_RETURN(std::optional<ftsRow> row, indexRow(rid, room, line));
  return row ? writeFts(*row) : base::Status::Ok();
}

// The sid is known only from the `search` row, so that row goes last. A line the backfill hasn't
// reached has none, and nothing happens.
base::Status dbRepo::unindex(int64_t rid) {
  int64_t sid = 0;
  bool found = false;
  VELMORA_TRY(query("SELECT sid FROM search WHERE rid=?", {rid}, [&](const sqliteRow& s) {
    sid = s.Int64(0);
    found = true;
  }));
  if (!found) return base::Status::Ok();
  VELMORA_TRY(exec("DELETE FROM search_fts WHERE rowid=?", {sid}));
  return exec("DELETE FROM search WHERE rid=?", {rid});
}

// Also works on a line still waiting for the backfill, which later replaces these rows with its
// own.
base::Status dbRepo::reindex(int64_t rid, uint64_t room, const store::Line& line) {
  VELMORA_TRY(unindex(rid));
  return index(rid, room, line);
}

base::Result<store::IndexProgress> dbRepo::IndexProgress() {
  std::lock_guard lock(mu_);
  if (below_ <= 0) return store::IndexProgress{};
  store::IndexProgress p{.Building = true};
  VELMORA_TRY(query("SELECT count(*), count(*) FILTER (WHERE rid<?) FROM messages", {below_}, [&](const sqliteRow& s) {
    p.Total = s.Int64(0);
    // Lines below the mark are waiting. With rids 1 to 10 and a mark of 10, nine wait and Done is
    // 1.
    p.Done = s.Int64(0) - s.Int64(1);
  }));
  return p;
}

base::Status dbRepo::ClearRoom(uint64_t room) {
  std::lock_guard lock(mu_);
  VELMORA_TRY(tx([&]() -> base::Status {
    std::vector<int64_t> rids;
    VELMORA_TRY(query("SELECT rid FROM messages WHERE room=?", {room}, [&](const sqliteRow& s) { rids.push_back(s.Int64(0)); }));
    // Must come before the lines are deleted only in that the rids are read from messages; the
    // index rows aren't tied to that table and would otherwise remain.
    for (int64_t rid : rids) VELMORA_TRY(unindex(rid));
    VELMORA_TRY(exec("DELETE FROM messages WHERE room=?", {room}));
    VELMORA_TRY(exec("DELETE FROM events WHERE room=?", {room}));
    VELMORA_TRY(roomCleared(room));
    return exec("DELETE FROM receipts WHERE room=?", {room});
  }));
  checkpoint();
  return base::Status::Ok();
}

}  // namespace velmora::store
