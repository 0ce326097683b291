/*
 * Moves an account's history, outbox, drafts and read cursors out of its state file into a
 * database. Account::migrate fills a temporary database through importState, closes it, reopens it
 * for verifyImport, and renames it into place. It then keeps a copy of the old state bytes and
 * saves the vault in format 2, which is the step that switches the account over. The members st_
 * and vault_ change only after that save. Import and verification share sortedHistory and
 * draftJson, so both apply the same rules for duplicates and drafts.
 */
#include "store/migrate.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "base/format.h"
#include "base/json.h"
#include "base/random.h"
#include "store/account.h"
#include "store/db_repo.h"

namespace velmora::store {
namespace {

// The empty test comes first because calling an empty std::function throws.
base::Status hook(std::string_view step) {
  if (!migrationHook) return base::Status::Ok();
  return migrationHook(step);
}

// Room 0 marks a difference found in a count over the whole table, where no single room can be
// named.
base::Error differ(std::string_view part, uint64_t room) {
  return base::Errorf("client: migration check failed: %s of room %d differ", part, room);
}

std::string draftJson(const Draft& d) { return base::DumpJson(RecordJson(d)); }

}  // namespace

// The sort must be stable: equal ids then keep their input order, and unique keeps the first of
// each run. Ids 3, 1 (a), 1 (b) become 1 (a), 3.
std::vector<Line> sortedHistory(const std::vector<Line>& lines) {
  std::vector<Line> out = lines;
  std::stable_sort(out.begin(), out.end(), [](const Line& a, const Line& b) { return a.ID < b.ID; });
  out.erase(std::unique(out.begin(), out.end(), [](const Line& a, const Line& b) { return a.ID == b.ID; }), out.end());
  return out;
}

base::Status importState(dbRepo& db, const State& st) {
  std::lock_guard lock(db.mu_);
  return db.tx([&]() -> base::Status {
    for (const auto& [room, lines] : st.History) {
      for (const Line& l : sortedHistory(lines)) VELMORA_TRY(db.addLocked(room, l));
      VELMORA_TRY(hook("importing"));
    }
    for (const auto& [room, recs] : st.Pending) {
      for (OutboxRecord rec : recs) {
        // The map key decides the room, whatever the record itself carries, so the JSON and the
        // room column agree.
        rec.Room = room;
        std::string json = base::DumpJson(OutboxRecordJson(rec));
        VELMORA_TRY(db.exec("INSERT INTO outbox(room, key, rec) VALUES(?,?,?)", {room, rec.Line.Key, blobOf(json)}));
      }
    }
    for (const auto& [room, d] : st.Drafts) {
      // An empty draft gets no row; verifyImport skips the same drafts.
      if (d.Empty()) continue;
      std::string json = draftJson(d);
      VELMORA_TRY(db.exec("INSERT INTO drafts(room, d) VALUES(?,?)", {room, blobOf(json)}));
    }
    for (const auto& [room, id] : st.Read) {
      VELMORA_TRY(db.exec("INSERT INTO cursors(room, read) VALUES(?,?)", {room, id}));
    }
    // The lines went in before the cursors they are read up to.
    VELMORA_TRY(db.recount());
    std::string now = std::to_string(base::SystemClock().NowMs());
    return db.exec("INSERT INTO meta(k, v) VALUES(?,?) ON CONFLICT(k) DO UPDATE SET v=excluded.v",
                   {"migrated", blobOf(now)});
  });
}

// Checks each room of the State first, then compares table totals, which catches rows in rooms the
// State does not have: one stray line in an unknown room passes every room check but makes rows
// one more than total.
base::Status verifyImport(dbRepo& db, const State& st) {
  // The outbox reads report their failures through the store's hook, not as results.
  base::Status listErr;
  db.setOnErr([&](const base::Error& e) {
    if (listErr.ok()) listErr = e;
  });
  // The callback holds a reference to the local listErr, so it must be gone on every return path.
  // Declared after listErr, this object is destroyed before it.
  struct Unhook {
    dbRepo& db;
    ~Unhook() { db.setOnErr(nullptr); }
  } unhook{db};

  int64_t total = 0;
  for (const auto& [room, lines] : st.History) {
    std::vector<Line> want = sortedHistory(lines);
    // Hidden lines are part of the history too: the store's page reads would leave them out.
    VELMORA_ASSIGN_OR_RETURN(std::vector<Line> got, db.storedLines(room));
    if (want.size() != got.size()) return differ("message counts", room);
    for (size_t i = 0; i < want.size(); ++i) {
      if (EncodeLine(want[i]) != EncodeLine(got[i])) return differ("messages", room);
    }
    total += int64_t(want.size());
  }
  int64_t queued = 0;
  for (const auto& [room, recs] : st.Pending) {
    std::vector<OutboxRecord> got = db.List(room);
    VELMORA_TRY(listErr);
    // With different sizes the loop never runs, so got[i] cannot go out of range.
    bool same = got.size() == recs.size();
    for (size_t i = 0; same && i < recs.size(); ++i) {
      same = got[i].Line.Key == recs[i].Line.Key && got[i].Line.Text == recs[i].Line.Text;
    }
    if (!same) return differ("queued messages", room);
    queued += int64_t(recs.size());
  }
  VELMORA_ASSIGN_OR_RETURN(int64_t outboxRows, db.count("outbox"));
  if (queued != outboxRows) return differ("queued messages", 0);
  VELMORA_ASSIGN_OR_RETURN(auto drafts, db.Drafts());
  for (const auto& [room, d] : st.Drafts) {
    if (d.Empty()) continue;
    auto it = drafts.find(room);
    std::string got = draftJson(it == drafts.end() ? Draft{} : it->second);
    if (draftJson(d) != got) return differ("drafts", room);
  }
  for (const auto& [room, id] : st.Read) {
    VELMORA_ASSIGN_OR_RETURN(uint64_t got, db.ReadCursor(room));
    if (got != id) return differ("read cursors", room);
  }
  VELMORA_ASSIGN_OR_RETURN(int64_t rows, db.count("messages"));
  if (rows != total) return differ("message totals", 0);
  return base::Status::Ok();
}

void Account::removeBackup() { ::unlink((base(path_) + ".v1.bak").c_str()); }

base::Status Account::migrate(base::BytesView old) {
  std::string b = base(path_);
  std::string dbPath = b + ".db", tmp = dbPath + ".tmp";
  // A simulated crash leaves every file as a real one would.
  auto crashed = [](const base::Status& s) { return s.Is(errSimulatedCrash); };
  auto cleanUp = [&](base::Status s) -> base::Status {
    if (!crashed(s)) removeDB(tmp).IgnoreError();
    return s;
  };
  // Lets Close run even after a failed step, while the earliest error in the list is the one
  // reported.
  auto firstOf = [](std::initializer_list<base::Status> all) {
    for (const base::Status& s : all) {
      if (!s.ok()) return s;
    }
    return base::Status::Ok();
  };

  // Until v.Save stores it as DBKey, this key exists only in memory.
  base::Bytes key = base::RandomBytes(32);
  {
    auto t = dbRepo::open(tmp, key, dbLayer(), st_->Username);
    if (!t.ok()) return cleanUp(t.error());
    base::Status imported = importState(**t, *st_);
    base::Status closed = (*t)->Close();
    base::Status s = firstOf({imported, closed});
    if (s.ok()) s = hook("imported");
    if (!s.ok()) return cleanUp(s);
  }
  {
    // A second open makes the check read what reached the file, not what the writing connection
    // still held.
    auto t = dbRepo::open(tmp, key, dbLayer(), st_->Username);
    if (!t.ok()) return cleanUp(t.error());
    base::Status checked = (*t)->check();
    base::Status verified = checked.ok() ? verifyImport(**t, *st_) : base::Status::Ok();
    base::Status closed = (*t)->Close();
    base::Status s = firstOf({checked, verified, closed});
    if (s.ok()) s = hook("verified");
    if (!s.ok()) return cleanUp(s);
  }
  // The rename moves only the main file, and SQLite finds side files by the database's name, so
  // leftovers under the temporary name would be orphaned.
  for (const char* j : {"-wal", "-shm", "-journal"}) ::unlink((tmp + j).c_str());
  if (::rename(tmp.c_str(), dbPath.c_str()) != 0) {
    return cleanUp(base::Errorf("client: rename %s: %s", tmp, std::string(strerror(errno))));
  }
  VELMORA_TRY(hook("renamed"));
  // The copy must exist before v.Save replaces the state file.
  if (base::Status s = writeFileAtomic()(b + ".v1.bak", old); !s.ok()) {
    if (!crashed(s)) removeDB(dbPath).IgnoreError();
    return s;
  }
  VELMORA_TRY(hook("backup"));

  // Working on copies of the State and the vault leaves the account usable in format 1 if the save
  // fails.
  store::State next = *st_;
  next.History.clear();
  next.Pending.clear();
  next.Drafts.clear();
  next.Read.clear();
  next.ReadInit = true;
  next.Format = 2;
  next.DBKey = key;
  Vault v = vault_;
  v.setFormat(2);
  if (base::Status s = v.Save(next); !s.ok()) {
    if (!crashed(s)) {
      removeDB(dbPath).IgnoreError();
      removeBackup();
    }
    return s;
  }
  // An error here returns with the file already in format 2 but st_ and vault_ still in format 1.
  VELMORA_TRY(hook("vault"));

  *st_ = std::move(next);
  st_->init();
  vault_ = v;
  auto store = dbRepo::open(dbPath, key, dbLayer(), st_->Username);
  if (!store.ok()) return store.error();
  if (base::Status s = (*store)->check(); !s.ok()) {
    (*store)->Close().IgnoreError();
    return s;
  }
  // db_ is a plain pointer into the object repo_ owns, and it must be taken before the move
  // empties store.
  db_ = store->get();
  repo_ = std::shared_ptr<store::Repo>(std::move(*store));
  // Last on purpose: every earlier return after the vault save leaves the backup on disk.
  removeBackup();
  return base::Status::Ok();
}

}  // namespace velmora::store
