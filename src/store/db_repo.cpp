/*
 * Brings the message database up and takes it down. Opening wraps a keyed connection in a
 * repository, migrates the schema, adds the side tables and restores the count and backfill state;
 * a failure in any of these closes the connection again. Closing works under the same lock, then
 * waits for the backfill thread. Between them sit maintenance and a few plain reads.
 */
#include "store/db_repo.h"

#include <sqlite3.h>

#include <algorithm>

#include "base/format.h"
#include "store/account.h"
#include "store/mention.h"

namespace velmora::store {
namespace {
// Run just for a file at version 0, so an edit here does not reach an existing database; that
// takes an upgrade step and a higher kSchemaVersion.
constexpr std::string_view kCoreSchema =
    "CREATE TABLE meta(k TEXT PRIMARY KEY, v BLOB);"
    "CREATE TABLE messages(rid INTEGER PRIMARY KEY, room INTEGER NOT NULL, id INTEGER NOT NULL,"
    " t INTEGER NOT NULL, orig BLOB NOT NULL, line BLOB NOT NULL, UNIQUE(room, id));"
    "CREATE INDEX messages_time ON messages(room, t);"
    "CREATE INDEX messages_file ON messages(id) WHERE json_extract(line, '$.file') IS NOT NULL;"
    "CREATE TABLE events(eid TEXT PRIMARY KEY, room INTEGER NOT NULL, target INTEGER NOT NULL,"
    " kind TEXT NOT NULL, author TEXT NOT NULL, seq INTEGER NOT NULL, text TEXT NOT NULL, body BLOB,"
    " state INTEGER NOT NULL);"
    "CREATE INDEX events_target ON events(room, target, state);"
    "CREATE TABLE outbox(seq INTEGER PRIMARY KEY, room INTEGER NOT NULL, key TEXT NOT NULL,"
    " rec BLOB NOT NULL, UNIQUE(room, key));"
    "CREATE TABLE drafts(room INTEGER PRIMARY KEY, d BLOB NOT NULL);"
    "CREATE TABLE cursors(room INTEGER PRIMARY KEY, read INTEGER NOT NULL);";

// Run at each opening, outside the version number, hence IF NOT EXISTS: a version 2 file without
// the table gains it.
constexpr std::string_view kReceiptsTable =
    "CREATE TABLE IF NOT EXISTS receipts(room INTEGER NOT NULL, name TEXT NOT NULL, upto INTEGER NOT NULL,"
    " t INTEGER NOT NULL, agent INTEGER NOT NULL, PRIMARY KEY(room, name))";
constexpr std::string_view kLinksTable =
    "CREATE TABLE IF NOT EXISTS links(kind TEXT NOT NULL, id TEXT NOT NULL, v BLOB NOT NULL,"
    " PRIMARY KEY(kind, id))";

}  // namespace

// Destroying a joinable std::thread ends the process, so Close has to join the backfill thread
// first.
dbRepo::~dbRepo() { Close().IgnoreError(); }

base::Result<std::unique_ptr<dbRepo>> dbRepo::open(const std::string& path, base::BytesView key,
                                                   const std::string& layer, const std::string& login) {
  // Registering the layer, checking the key, the URI and the pragmas (with the key) are the
  // connection's own opening.
  VELMORA_ASSIGN_OR_RETURN(sqliteDB db, sqliteDB::Open(path, key, layer));
  std::unique_ptr<dbRepo> r(new dbRepo());
  r->db_ = std::move(db);
  // The hook keeps a raw pointer. The repository lives on the heap, so returning the unique_ptr
  // leaves that address valid.
  sqlite3_wal_hook(r->db_.handle(), &dbRepo::onLogCommit, r.get());
  r->login_ = login;
  r->mention_ = MentionTest(login);
  base::Status st = [&]() -> base::Status {
    // FTS5 is built into the engine; nothing to load.
    VELMORA_TRY(r->migrateSchema());
    VELMORA_TRY(r->exec(kReceiptsTable));
    VELMORA_TRY(r->exec(kLinksTable));
    VELMORA_TRY(r->checkCounts());
    return r->loadIndexState();
  }();
  if (!st.ok()) {
    // With the connection closed here, the destructor's Close skips markCounts and leaves no marks
    // for a half-opened store.
    r->db_.Close().IgnoreError();
    return openFailure(st.error());
  }
  return r;
}

base::Status dbRepo::migrateSchema() {
  int64_t v = 0;
  VELMORA_TRY(query("PRAGMA user_version", {}, [&](const sqliteRow& s) { v = s.Int64(0); }));
  if (v == kSchemaVersion) return base::Status::Ok();
  if (v > kSchemaVersion) return errNewerDatabase;
  // Tables and version number share one transaction, so after a failure the file keeps its old
  // version and the next opening tries again. Version 0 runs the core script and the search
  // upgrade, version 1 just the latter.
  return tx([&]() -> base::Status {
    if (v == 0) VELMORA_TRY(db_.script(std::string(kCoreSchema)));
    VELMORA_TRY(upgradeSearch(v));
    return db_.script(base::Sprintf("PRAGMA user_version=%d", kSchemaVersion));
  });
}

void dbRepo::setOnErr(ErrHook hook) {
  std::lock_guard lock(mu_);
  onErr_ = hook ? std::move(hook) : [](const base::Error&) {};
}

void dbRepo::setClock(base::Clock& c) {
  std::lock_guard lock(mu_);
  clock_ = &c;
}

void dbRepo::checkpoint() { exec("PRAGMA wal_checkpoint(TRUNCATE)").IgnoreError(); }

base::Status dbRepo::check() {
  std::lock_guard lock(mu_);
  if (db_.closed()) return errAccountClosed;
  VELMORA_TRY(db_.integrityCheck());
  // A command to FTS5, not a row: a damaged index makes the insert fail.
  return exec("INSERT INTO search_fts(search_fts, rank) VALUES('integrity-check', 0)");
}

base::Status dbRepo::Close() {
  base::Status st;
  std::unique_lock lock(mu_);
  if (!db_.closed()) {
    // Needs the open connection, so it comes before db_.Close(). A second Close skips this block,
    // still waits below and returns Ok.
    markCounts();
    closing_.request_stop();
    st = db_.Close();
  }
  // The backfill task needs the lock to finish its step, so the wait releases it.
  indexerDone_.wait(lock, [&] { return indexer_ == 0; });
  // Moved out under the lock, so just one of several closers joins it; the join runs unlocked
  // because the thread may still need mu_.
  std::thread done = std::move(indexThread_);
  lock.unlock();
  if (done.joinable()) done.join();
  return st;
}

base::Result<int64_t> dbRepo::count(std::string_view table) {
  // The table name is part of the SQL text, so only the store's own tables are accepted.
  static constexpr std::string_view known[] = {"messages", "events", "outbox", "drafts", "cursors",
                                               "receipts", "links", "search"};
  bool ok = false;
  for (std::string_view k : known) ok = ok || k == table;
  if (!ok) return base::Errorf("client: no table %q", table);
  std::lock_guard lock(mu_);
  int64_t n = 0;
  VELMORA_TRY(query("SELECT count(*) FROM " + std::string(table), {}, [&](const sqliteRow& s) { n = s.Int64(0); }));
  return n;
}

base::Result<std::vector<uint64_t>> dbRepo::rooms() {
  std::lock_guard lock(mu_);
  std::vector<uint64_t> out;
  // SQLite integers are signed: rooms 5 and 2^64-1 arrive here in the order 2^64-1 (stored as -1),
  // 5, and the sort turns them round.
  VELMORA_TRY(query("SELECT DISTINCT room FROM messages ORDER BY room", {}, [&](const sqliteRow& s) { out.push_back(s.Uint64(0)); }));
  std::sort(out.begin(), out.end());  // ascending as unsigned, whatever the sign of the stored pattern
  return out;
}

base::Result<std::map<uint64_t, uint64_t>> dbRepo::cursors() {
  std::lock_guard lock(mu_);
  std::map<uint64_t, uint64_t> out;
  VELMORA_TRY(query("SELECT room, read FROM cursors", {}, [&](const sqliteRow& s) { out[s.Uint64(0)] = s.Uint64(1); }));
  return out;
}

}  // namespace velmora::store
