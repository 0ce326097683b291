// The outbox of the database store: queued own messages kept whole as JSON, in the order first put.
#include "base/json.h"
#include "store/db_repo.h"

namespace velmora::store {
namespace {

// Fails on text that isn't JSON as well as on JSON that isn't a valid record.
base::Result<OutboxRecord> decodeRecord(std::string_view text) {
  VELMORA_ASSIGN_OR_RETURN(base::Json j, base::ParseJson(text));
  OutboxRecord r;
  VELMORA_TRY(OutboxRecordFromJson(j, r));
  return r;
}

std::string encodeRecord(const OutboxRecord& r) { return base::DumpJson(OutboxRecordJson(r)); }

}  // namespace

// The caller holds mu_. One record that doesn't decode fails the whole result, unlike in List,
// which returns the others.
base::Result<std::vector<OutboxRecord>> dbRepo::records(std::string_view sql, std::initializer_list<dbValue> args) {
  std::vector<OutboxRecord> out;
  base::Status decodeErr;
  base::Status st = query(sql, args, [&](const sqliteRow& s) {
    base::Result<OutboxRecord> r = decodeRecord(textOf(s, 0));
    if (r.ok()) out.push_back(std::move(*r));
    else decodeErr = r.status();
  });
  if (!st.ok()) return st.error();
  if (!decodeErr.ok()) return decodeErr.error();
  return out;
}

// Room 0 stands for all rooms, in one common queue order by seq. The return type has no place for
// an error, so failures go to onErr_.
std::vector<OutboxRecord> dbRepo::List(uint64_t room) {
  std::lock_guard lock(mu_);
  // Read row by row so that the records that do decode come back beside a reported failure.
  std::vector<OutboxRecord> out;
  base::Status decodeErr;
  auto row = [&](const sqliteRow& s) {
    base::Result<OutboxRecord> r = decodeRecord(textOf(s, 0));
    if (r.ok()) out.push_back(std::move(*r));
    else decodeErr = r.status();
  };
  base::Status st = room == 0 ? query("SELECT rec FROM outbox ORDER BY seq", {}, row)
                              : query("SELECT rec FROM outbox WHERE room=? ORDER BY seq", {room}, row);
  // At most one error is reported per call: the query's own, or else the last decode error. The
  // hook runs while mu_ is held.
  if (!st.ok()) onErr_(st.error());
  else if (!decodeErr.ok()) onErr_(decodeErr.error());
  return out;
}

// The output is reset first, so on false it holds an empty record and nothing from an earlier
// call. A missing key returns false silently; a failed read also calls onErr_.
bool dbRepo::Get(uint64_t room, const std::string& key, OutboxRecord& out) {
  std::lock_guard lock(mu_);
  out = OutboxRecord{};
  base::Result<std::vector<OutboxRecord>> got = records("SELECT rec FROM outbox WHERE room=? AND key=?", {room, key});
  if (!got.ok()) {
    onErr_(got.error());
    return false;
  }
  if (got->empty()) return false;
  out = std::move(got->front());
  return true;
}

base::Status dbRepo::putLocked(const OutboxRecord& rec, const std::string& json) {
  // A record that is put again keeps its row, and so its place in the queue.
  return exec("INSERT INTO outbox(room, key, rec) VALUES(?,?,?) ON CONFLICT(room, key) DO UPDATE SET rec=excluded.rec",
              {rec.Room, rec.Line.Key, blobOf(json)});
}

base::Status dbRepo::Put(const OutboxRecord& rec) {
  // Encoding touches no shared state, so it is done before the lock is taken.
  std::string json = encodeRecord(rec);
  std::lock_guard lock(mu_);
  return putLocked(rec, json);
}

// With clearDraft, queuing the message and removing the room's draft share one transaction, so the
// draft is not lost if the message can't be queued.
base::Status dbRepo::Enqueue(const OutboxRecord& rec, bool clearDraft) {
  std::string json = encodeRecord(rec);
  std::lock_guard lock(mu_);
  return tx([&]() -> base::Status {
    VELMORA_TRY(putLocked(rec, json));
    if (!clearDraft) return base::Status::Ok();
    return exec("DELETE FROM drafts WHERE room=?", {rec.Room});
  });
}

base::Status dbRepo::Delete(uint64_t room, const std::string& key) {
  std::lock_guard lock(mu_);
  VELMORA_TRY(exec("DELETE FROM outbox WHERE room=? AND key=?", {room, key}));
  // Reads the row count of the DELETE just run, so no other statement may come between them.
  if (db_.changes() == 0) return errNoSuchQueued;
  return base::Status::Ok();
}

}  // namespace velmora::store
