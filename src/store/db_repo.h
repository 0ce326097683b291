// The message database store: every stored line with its change events, the outbox, drafts, read
// cursors and receipts, the file-link layer's records and the search index, in one SQLite file under
// the account's database key. One connection, serialised by one lock; statements are prepared once
// per opening and reused.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "store/sqlite_db.h"
#include "store/db_open.h"
#include "store/index_gate.h"
#include "store/repo.h"

namespace velmora::store {

inline const base::Error errIncompleteMutation = base::Error::New("client: incomplete mutation event");

// The schema version this program writes.
inline constexpr int64_t kSchemaVersion = 2;

// A room search over at most this many indexed lines scans instead of asking the full-text index.
inline int64_t smallRoomLines = 3000;
// The longest a search with words too short for the full-text index steps through candidates.
inline std::chrono::milliseconds shortWordBudget{150};

// The search backfill: lines per step, the time after which a step takes no further line, and the
// task's pauses after a good and after a failed step. Tests shorten them.
inline int64_t indexBatchLines = 500;
inline std::chrono::milliseconds indexStepBudget{25};
inline std::chrono::milliseconds indexPause{10};
inline std::chrono::milliseconds indexRetryPause{30000};
// Between its steps the backfill tidies the full-text index and the log, each piece a step of its
// own under the same time budget: merges of the index's segments of about this many pages to start
// with (the size follows the time each merge takes), and a checkpoint once the log holds this many
// frames. Tests shorten them.
inline int64_t indexMergePages = 64;
inline int64_t indexCheckpointFrames = 300;
// Called before each line of a backfill step with the number of lines done so far in that step; an
// error fails the step. Tests use it to stretch a step or break it.
inline std::function<base::Status(int64_t done)> indexStepHook;

struct State;

// The records of the file-link layer, which only the database store keeps.
class linkRepo {
 public:
  virtual ~linkRepo() = default;
  virtual base::Result<std::map<std::string, base::Bytes>> linkLoad(const std::string& kind) = 0;
  virtual base::Status linkSave(const std::string& kind, const std::string& id, base::BytesView v) = 0;
  virtual base::Status linkDelete(const std::string& kind, const std::string& id) = 0;
};

// The file layer accounts open their database on.
const std::string& dbLayer();

// A text or blob column of the current row, valid until the statement steps again.
inline std::string_view textOf(const sqliteRow& r, int col) { return base::AsString(r.BlobView(col)); }
// JSON records are kept as BLOBs.
inline dbValue blobOf(std::string_view s) { return dbValue(base::AsBytes(s)); }

// A line's row of the full-text table, keyed by its search ID.
struct ftsRow {
  int64_t sid = 0;
  std::string text, name;
};

class dbRepo final : public DBStore, public linkRepo {
 public:
  using ErrHook = std::function<void(const base::Error&)>;

  ~dbRepo() override;

  // Opens (creating when missing) the database at path under the 32-byte key, on the named layer.
  // The unread counts it keeps count mentions of `login` (none when empty); counts kept for another
  // login, or left behind by writes that did not keep them, are rebuilt here.
  static base::Result<std::unique_ptr<dbRepo>> open(const std::string& path, base::BytesView key,
                                                    const std::string& layer, const std::string& login = "");

  // Receives errors of the operations that have no error result (List, Get). Must neither block
  // nor call back into the store: it runs with the store's lock held.
  void setOnErr(ErrHook hook);
  // The clock of the search's time budget.
  void setClock(base::Clock& c);

  // Outbox.
  base::Status Accept(uint64_t room, const std::string& key, const store::Line& line) override;
  base::Status Delete(uint64_t room, const std::string& key) override;
  bool Get(uint64_t room, const std::string& key, OutboxRecord& out) override;
  std::vector<OutboxRecord> List(uint64_t room) override;
  base::Status Put(const OutboxRecord& rec) override;

  base::Result<bool> AddLine(uint64_t room, const store::Line& line) override;
  base::Result<std::vector<store::Line>> After(uint64_t room, uint64_t id, int64_t n) override;
  base::Result<MutationResult> ApplyMutation(const Mutation& m) override;
  base::Result<std::vector<store::Line>> Before(uint64_t room, uint64_t id, int64_t n) override;
  base::Status ClearRoom(uint64_t room) override;
  base::Status Close() override;
  base::Result<store::Draft> Draft(uint64_t room) override;
  base::Result<std::map<uint64_t, store::Draft>> Drafts() override;
  base::Status Enqueue(const OutboxRecord& rec, bool clearDraft) override;
  base::Result<std::vector<uint64_t>> Expire(uint64_t room, int64_t before) override;
  base::Result<FindResult> Find(const SearchQuery& q) override;
  base::Result<FoundFile> FindFile(uint64_t id) override;
  base::Result<store::IndexProgress> IndexProgress() override;
  base::Result<std::vector<store::Line>> Last(uint64_t room, int64_t n) override;
  base::Result<FoundFile> Line(uint64_t room, uint64_t id) override;
  base::Result<std::vector<store::Line>> Pinned(uint64_t room) override;
  base::Result<uint64_t> ReadCursor(uint64_t room) override;
  base::Result<std::vector<Receipt>> Receipts(uint64_t room) override;
  base::Status SetDraft(uint64_t room, const store::Draft& d) override;
  base::Status SetReadCursor(uint64_t room, uint64_t id) override;
  base::Result<bool> SetReceipt(uint64_t room, const Receipt& r) override;
  base::Result<UnreadCounts> CountUnread(uint64_t room, uint64_t after, int64_t notBefore,
                                         const TextTest& mention) override;

  base::Status check() override;

  base::Result<std::map<std::string, base::Bytes>> linkLoad(const std::string& kind) override;
  base::Status linkSave(const std::string& kind, const std::string& id, base::BytesView v) override;
  base::Status linkDelete(const std::string& kind, const std::string& id) override;

  // Reads for the move from the state file: rows of one of the store's own tables, every stored
  // line of a room in id order (hidden ones too), the rooms that have lines, and every read cursor.
  base::Result<int64_t> count(std::string_view table);
  base::Result<std::vector<store::Line>> storedLines(uint64_t room);
  base::Result<std::vector<uint64_t>> rooms();
  base::Result<std::map<uint64_t, uint64_t>> cursors();

  // The search backfill. The gate is the host's (none: never held back); startIndexing runs the
  // background task when lines wait and none runs; indexStep runs one short piece of the backfill:
  // at most n of the newest waiting lines, a merge of the index or a checkpoint (true while more
  // waits); rebuildIndex drops the whole index and queues every line.
  void setGate(std::shared_ptr<IndexGate> gate);
  void startIndexing();
  base::Result<bool> indexStep(int64_t n);
  base::Status rebuildIndex();

  // The move from the state file: its history, outbox, drafts and cursors in one transaction.
  friend base::Status importState(dbRepo& db, const State& st);

 private:
  dbRepo() = default;

  // Statement machinery; the caller holds mu_ (or the store isn't shared yet).
  base::Status exec(std::string_view sql, std::initializer_list<dbValue> args = {}) { return db_.exec(sql, args); }
  base::Status query(std::string_view sql, std::initializer_list<dbValue> args,
                     const std::function<void(const sqliteRow&)>& row) {
    return db_.query(sql, args, row);
  }
  base::Status tx(const std::function<base::Status()>& body) { return db_.tx(body); }

  base::Status migrateSchema();

  // Inner routines, run with mu_ held.
  base::Result<std::vector<store::Line>> lines(std::string_view sql, std::initializer_list<dbValue> args);
  base::Result<std::vector<OutboxRecord>> records(std::string_view sql, std::initializer_list<dbValue> args);
  base::Result<bool> addLocked(uint64_t room, const store::Line& line);
  base::Status recompute(uint64_t room, uint64_t id);
  base::Status putLocked(const OutboxRecord& rec, const std::string& json);
  void checkpoint();

  // The kept unread counts (db_counts.cpp): per room, the lines after its read cursor that count
  // and how many of them mention the account's login, kept in the transaction of each write.
  // checkCounts runs at opening and markCounts at closing; the rest run inside the caller's
  // transaction.
  struct tally {
    int64_t n = 0;
    int64_t mentions = 0;
  };
  tally weigh(std::string_view json, const TextTest& mention);
  base::Status checkCounts();
  base::Status recount();
  // At closing: marks of what the counts were kept over, which the next opening compares.
  void markCounts();
  base::Status addToCounts(uint64_t room, uint64_t id, tally t, int64_t sign);
  base::Status countAdded(uint64_t room, uint64_t id, std::string_view json);
  base::Status countChanged(uint64_t room, uint64_t id, std::string_view before, std::string_view after);
  base::Status countRemoved(uint64_t room, uint64_t id, std::string_view json);
  base::Status roomCleared(uint64_t room);
  base::Status moveCounts(uint64_t room, uint64_t to);
  // The kept answer of CountUnread; none when the counts are not for `after`.
  base::Result<std::optional<UnreadCounts>> keptUnread(uint64_t room, uint64_t after, int64_t notBefore,
                                                       bool withMentions);
  base::Result<UnreadCounts> walkUnread(uint64_t room, uint64_t after, int64_t notBefore, const TextTest& mention);

  // The search index, inside the caller's transaction.
  base::Status upgradeSearch(int64_t from);
  base::Status queueAll();
  base::Status loadIndexState();
  base::Result<int64_t> sidFor(int64_t rid, int64_t time);
  base::Status index(int64_t rid, uint64_t room, const store::Line& line);
  // index in two halves: the `search` row now, and the full-text row (none when the line can't be
  // found or has no text) for the caller to write.
  base::Result<std::optional<ftsRow>> indexRow(int64_t rid, uint64_t room, const store::Line& line);
  base::Status writeFts(const ftsRow& row);
  base::Status unindex(int64_t rid);
  base::Status reindex(int64_t rid, uint64_t room, const store::Line& line);
  // The background backfill task's body, and the pieces of indexStep, each one short transaction.
  void runIndexer();
  base::Status indexLines(int64_t n);
  base::Status mergeStep();
  // SQLite's log hook: notes the log's size and checkpoints as SQLite would by itself, unless a
  // backfill step holds the checkpoint back to run it as a step of its own.
  static int onLogCommit(void* self, sqlite3* db, const char* name, int frames);

  std::mutex mu_;
  // The login whose mentions the kept counts count, and its rule.
  std::string login_;
  TextTest mention_;
  // The connection with its statement cache; closed once the store is.
  sqliteDB db_;
  ErrHook onErr_ = [](const base::Error&) {};
  // Search backfill: lines with a row id below the mark are not known to be indexed (0: none wait).
  int64_t below_ = 0;
  // The backfill task runs; started by the account once it lands, never by opening.
  bool indexing_ = false;
  // Fired once by Close; stops the backfill task.
  std::stop_source closing_;
  // Running backfill tasks (0 or 1), waited for by Close after it releases mu_.
  int indexer_ = 0;
  std::condition_variable indexerDone_;
  std::shared_ptr<IndexGate> gate_;
  // Frames in the log after the last commit, and whether the running step holds checkpoints back.
  int logFrames_ = 0;
  bool holdCheckpoint_ = false;
  // The backfill writes each step's rows as a new segment of the full-text index with its own
  // merging off, and merges in steps of their own while this is set; mergePages_ is their size.
  bool mergeOwed_ = false;
  bool automergeOff_ = false;
  int64_t mergePages_ = indexMergePages;
  // The last backfill task's thread, joined by Close or before the next task starts.
  std::thread indexThread_;
  base::Clock* clock_ = &base::SystemClock();
};

}  // namespace velmora::store
