// Stored lines of the database store: reading pages of a room, storing a line with its index entry,
// and accepting a queued message as a stored line.
#include <algorithm>

#include "store/db_repo.h"

namespace velmora::store {

// Runs a query whose first column is a line's JSON; the caller holds mu_. A line that doesn't
// decode doesn't stop the rows, but the whole result then fails with the last decode error. A
// failure of the query itself is returned first.
base::Result<std::vector<store::Line>> dbRepo::lines(std::string_view sql, std::initializer_list<dbValue> args) {
  std::vector<store::Line> out;
  base::Status decodeErr;
  base::Status st = query(sql, args, [&](const sqliteRow& s) {
    base::Result<store::Line> l = decodeLine(textOf(s, 0));
    if (l.ok()) out.push_back(std::move(*l));
    else decodeErr = l.status();
  });
  if (!st.ok()) return st.error();
  if (!decodeErr.ok()) return decodeErr.error();
  return out;
}

base::Result<FoundFile> dbRepo::Line(uint64_t room, uint64_t id) {
  std::lock_guard lock(mu_);
  std::string json;
  bool found = false;
  VELMORA_TRY(query("SELECT line FROM messages WHERE room=? AND id=?", {room, id}, [&](const sqliteRow& s) {
    json = s.Text(0);
    found = true;
  }));
  // A missing line is not an error: the caller gets a result with Found false.
  if (!found) return FoundFile{};
  VELMORA_ASSIGN_OR_RETURN(store::Line l, decodeLine(json));
  return FoundFile{room, std::move(l), true};
}

// The query takes the newest n lines in descending order, and the reverse puts them back in
// ascending order. With 10, 20, 30 and 40 stored, n = 2 selects 40, 30 and returns 30, 40. An n of
// zero or less becomes -1, which SQLite's LIMIT takes as no limit.
base::Result<std::vector<store::Line>> dbRepo::Last(uint64_t room, int64_t n) {
  std::lock_guard lock(mu_);
  VELMORA_ASSIGN_OR_RETURN(
      std::vector<store::Line> out,
      lines("SELECT line FROM messages WHERE room=? AND json_extract(line, '$.hidden') IS NULL"
            " ORDER BY id DESC LIMIT ?",
            {room, n > 0 ? n : int64_t(-1)}));
  std::reverse(out.begin(), out.end());
  return out;
}

// Unlike the paging methods, this returns hidden lines too.
base::Result<std::vector<store::Line>> dbRepo::storedLines(uint64_t room) {
  std::lock_guard lock(mu_);
  return lines("SELECT line FROM messages WHERE room=? ORDER BY id", {room});
}

// A negative n is raised to 0 and gives an empty page; passed on as it is, SQLite would take it as
// no limit and return the room's whole earlier history.
base::Result<std::vector<store::Line>> dbRepo::Before(uint64_t room, uint64_t id, int64_t n) {
  std::lock_guard lock(mu_);
  VELMORA_ASSIGN_OR_RETURN(
      std::vector<store::Line> out,
      lines("SELECT line FROM messages WHERE room=? AND id<? AND json_extract(line, '$.hidden') IS NULL"
            " ORDER BY id DESC LIMIT ?",
            {room, id, std::max<int64_t>(n, 0)}));
  std::reverse(out.begin(), out.end());
  return out;
}

base::Result<std::vector<store::Line>> dbRepo::After(uint64_t room, uint64_t id, int64_t n) {
  std::lock_guard lock(mu_);
  return lines("SELECT line FROM messages WHERE room=? AND id>? AND json_extract(line, '$.hidden') IS NULL"
               " ORDER BY id LIMIT ?",
               {room, id, n > 0 ? n : int64_t(-1)});
}

// A line without a pinned value yields NULL, and NULL>0 is not true, so it drops out. The greatest
// pinned value comes first.
base::Result<std::vector<store::Line>> dbRepo::Pinned(uint64_t room) {
  std::lock_guard lock(mu_);
  return lines("SELECT line FROM messages WHERE room=? AND json_extract(line, '$.hidden') IS NULL"
               " AND json_extract(line, '$.pinned')>0 ORDER BY json_extract(line, '$.pinned') DESC",
               {room});
}

// Searches across rooms, hidden lines included, and passes over lines with the same id that have
// no file.
base::Result<FoundFile> dbRepo::FindFile(uint64_t id) {
  std::lock_guard lock(mu_);
  FoundFile f;
  std::string json;
  VELMORA_TRY(query("SELECT room, line FROM messages WHERE id=? AND json_extract(line, '$.file') IS NOT NULL LIMIT 1",
                    {id}, [&](const sqliteRow& s) {
                      f.Room = s.Uint64(0);
                      json = s.Text(1);
                      f.Found = true;
                    }));
  if (!f.Found) return FoundFile{};
  base::Result<store::Line> l = decodeLine(json);
  if (!l.ok()) return l.error();
  f.Line = std::move(*l);
  return f;
}

// The caller holds mu_ and runs this inside tx, so that the row, the counts and the index entry
// are written together. An id already stored in the room returns false before anything is written.
base::Result<bool> dbRepo::addLocked(uint64_t room, const store::Line& line) {
  int64_t have = 0;
  VELMORA_TRY(query("SELECT count(*) FROM messages WHERE room=? AND id=?", {room, line.ID},
                    [&](const sqliteRow& s) { have = s.Int64(0); }));
  if (have > 0) return false;
  std::string json = EncodeLine(line);
  VELMORA_TRY(exec("INSERT INTO messages(room, id, t, orig, line) VALUES(?,?,?,?,?)",
                   {room, line.ID, line.Time, blobOf(json), blobOf(json)}));
  // Read straight after the insert, since another insert on this connection would replace the
  // value that index needs.
  int64_t rid = db_.lastInsertRowID();
  VELMORA_TRY(countAdded(room, line.ID, json));
  VELMORA_TRY(index(rid, room, line));
  // Change events that came before their line are judged and folded now.
  if (line.ID != 0) VELMORA_TRY(recompute(room, line.ID));
  return true;
}

base::Result<bool> dbRepo::AddLine(uint64_t room, const store::Line& line) {
  std::lock_guard lock(mu_);
  bool added = false;
  VELMORA_TRY(tx([&]() -> base::Status {
    VELMORA_ASSIGN_OR_RETURN(added, addLocked(room, line));
    return base::Status::Ok();
  }));
  return added;
}

// Leaving the outbox and becoming a stored line happen in one transaction, so a message is not
// left in both places or in neither.
base::Status dbRepo::Accept(uint64_t room, const std::string& key, const store::Line& line) {
  std::lock_guard lock(mu_);
  return tx([&]() -> base::Status {
    VELMORA_TRY(exec("DELETE FROM outbox WHERE room=? AND key=?", {room, key}));
    // Must directly follow the DELETE, because changes() speaks of the latest statement. With an
    // unknown key the line is not added.
    if (db_.changes() == 0) return errNoSuchQueued;
    // A line already stored under that id stays as it is; the record still leaves the outbox.
    VELMORA_TRY(addLocked(room, line));
    return base::Status::Ok();
  });
}

}  // namespace velmora::store
