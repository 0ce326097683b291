// Read cursors, other members' read receipts, drafts and the file-link layer's records in the
// database store.
#include "base/json.h"
#include "store/db_repo.h"
#include "store/json_record.h"

namespace velmora::store {
namespace {

// Fails both on text that isn't JSON and on JSON that doesn't fit a draft's fields.
base::Result<store::Draft> decodeDraft(std::string_view text) {
  VELMORA_ASSIGN_OR_RETURN(base::Json j, base::ParseJson(text));
  store::Draft d;
  VELMORA_TRY(RecordFromJson(j, d));
  return d;
}

}  // namespace

// A room without a stored cursor reads as 0, the same as a cursor set to 0.
base::Result<uint64_t> dbRepo::ReadCursor(uint64_t room) {
  std::lock_guard lock(mu_);
  uint64_t read = 0;
  VELMORA_TRY(query("SELECT read FROM cursors WHERE room=?", {room}, [&](const sqliteRow& s) { read = s.Uint64(0); }));
  return read;
}

// The new id replaces the old one without a comparison, so the cursor can move back. moveCounts
// runs in the same transaction, so that a failure there doesn't leave a new cursor beside old
// counts.
base::Status dbRepo::SetReadCursor(uint64_t room, uint64_t id) {
  std::lock_guard lock(mu_);
  return tx([&]() -> base::Status {
    VELMORA_TRY(exec("INSERT INTO cursors(room, read) VALUES(?,?) ON CONFLICT(room) DO UPDATE SET read=excluded.read",
                     {room, id}));
    return moveCounts(room, id);
  });
}

// Returns true only if the receipt was written. With 5 stored, an UpTo of 5 or 4 changes nothing,
// not even the time, while 6 replaces the row.
base::Result<bool> dbRepo::SetReceipt(uint64_t room, const Receipt& r) {
  std::lock_guard lock(mu_);
  bool stored = false;
  VELMORA_TRY(tx([&]() -> base::Status {
    bool have = false;
    uint64_t upto = 0;
    VELMORA_TRY(query("SELECT upto FROM receipts WHERE room=? AND name=?", {room, r.Name}, [&](const sqliteRow& s) {
      have = true;
      upto = s.Uint64(0);
    }));
    // A name's first receipt is stored whatever its UpTo, even 0; that is why have is kept apart
    // from upto. The comparison is made here on unsigned values.
    stored = !have || upto < r.UpTo;
    if (!stored) return base::Status::Ok();
    return exec("INSERT INTO receipts(room, name, upto, t, agent) VALUES(?,?,?,?,?) ON CONFLICT(room, name)"
                " DO UPDATE SET upto=excluded.upto, t=excluded.t, agent=excluded.agent",
                {room, r.Name, r.UpTo, r.Time, r.Agent});
  }));
  return stored;
}

base::Result<std::vector<Receipt>> dbRepo::Receipts(uint64_t room) {
  std::lock_guard lock(mu_);
  std::vector<Receipt> out;
  VELMORA_TRY(query("SELECT name, upto, t, agent FROM receipts WHERE room=?", {room}, [&](const sqliteRow& s) {
    out.push_back(Receipt{.Name = s.Text(0), .UpTo = s.Uint64(1), .Time = s.Int64(2), .Agent = s.Int64(3) != 0});
  }));
  // Sorted here rather than in SQL, since upto is compared as unsigned and names by their bytes.
  std::sort(out.begin(), out.end(), [](const Receipt& a, const Receipt& b) {
    // The name settles ties, which gives a fixed order: ann at 5, bob at 5 and cat at 9 come out
    // as cat, ann, bob.
    if (a.UpTo != b.UpTo) return a.UpTo > b.UpTo;
    return a.Name < b.Name;
  });
  return out;
}

// No row means an empty draft, which matches SetDraft removing the row when it is given an empty
// one.
base::Result<store::Draft> dbRepo::Draft(uint64_t room) {
  std::lock_guard lock(mu_);
  std::string json;
  bool found = false;
  VELMORA_TRY(query("SELECT d FROM drafts WHERE room=?", {room}, [&](const sqliteRow& s) {
    json = s.Text(0);
    found = true;
  }));
  if (!found) return store::Draft{};
  return decodeDraft(json);
}

base::Status dbRepo::SetDraft(uint64_t room, const store::Draft& d) {
  std::lock_guard lock(mu_);
  // Empty drafts are not kept as rows, so Drafts lists only rooms that have something in their
  // draft.
  if (d.Empty()) return exec("DELETE FROM drafts WHERE room=?", {room});
  std::string json = base::DumpJson(RecordJson(d));
  return exec("INSERT INTO drafts(room, d) VALUES(?,?) ON CONFLICT(room) DO UPDATE SET d=excluded.d",
              {room, blobOf(json)});
}

// One draft that doesn't decode fails the whole call, although the remaining rows are still read;
// the last decode error is the one returned.
base::Result<std::map<uint64_t, store::Draft>> dbRepo::Drafts() {
  std::lock_guard lock(mu_);
  std::map<uint64_t, store::Draft> out;
  base::Status decodeErr;
  VELMORA_TRY(query("SELECT room, d FROM drafts", {}, [&](const sqliteRow& s) {
    base::Result<store::Draft> d = decodeDraft(textOf(s, 1));
    if (d.ok()) out[s.Uint64(0)] = std::move(*d);
    else decodeErr = d.status();
  }));
  if (!decodeErr.ok()) return decodeErr.error();
  return out;
}

// A kind with no records gives an empty map, not an error.
base::Result<std::map<std::string, base::Bytes>> dbRepo::linkLoad(const std::string& kind) {
  std::lock_guard lock(mu_);
  std::map<std::string, base::Bytes> out;
  VELMORA_TRY(query("SELECT id, v FROM links WHERE kind=?", {kind}, [&](const sqliteRow& s) { out[s.Text(0)] = s.Blob(1); }));
  return out;
}

// The kind and id together name a record, so saving again replaces its value, and the same id
// under another kind is a separate record.
base::Status dbRepo::linkSave(const std::string& kind, const std::string& id, base::BytesView v) {
  std::lock_guard lock(mu_);
  return exec("INSERT INTO links(kind, id, v) VALUES(?,?,?) ON CONFLICT(kind, id) DO UPDATE SET v=excluded.v",
              {kind, id, v});
}

// Deleting a record that isn't there succeeds, unlike Delete for the outbox, which checks how many
// rows went.
base::Status dbRepo::linkDelete(const std::string& kind, const std::string& id) {
  std::lock_guard lock(mu_);
  return exec("DELETE FROM links WHERE kind=? AND id=?", {kind, id});
}

}  // namespace velmora::store
