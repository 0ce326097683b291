// The search backfill of the database store: lines stored before the index existed (or before a
// rebuild) are indexed newest first, in steps that hold the store's lock for at most one short
// transaction, by one background task per open store. The mark moves down with each committed step,
// so a restart goes on where the last one ended.
#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "store/account.h"
#include "store/db_repo.h"

namespace velmora::store {
namespace {

constexpr std::string_view kStoreMark =
    "INSERT INTO meta(k, v) VALUES(?,?) ON CONFLICT(k) DO UPDATE SET v=excluded.v";

}  // namespace

void dbRepo::setGate(std::shared_ptr<IndexGate> gate) {
  std::lock_guard lock(mu_);
  gate_ = std::move(gate);
}

int dbRepo::onLogCommit(void* self, sqlite3* db, const char* name, int frames) {
  auto* r = static_cast<dbRepo*>(self);
  r->logFrames_ = frames;
  // SQLite's own rule, which this hook replaces: a passive checkpoint once the log passes 1000 frames.
  constexpr int kAutoCheckpoint = 1000;
  if (!r->holdCheckpoint_ && frames >= kAutoCheckpoint) sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}

// A backfill step is one of three pieces, each a short hold of the store's lock: a checkpoint of the
// log once it has grown, a merge of the full-text index's segments while one is owed, or else the
// next waiting lines. The lines' step leaves the index's own merging (which could rewrite much of
// the index inside one commit) to the merge steps.
base::Result<bool> dbRepo::indexStep(int64_t n) {
  std::lock_guard lock(mu_);
  if (db_.closed()) return errAccountClosed;
  if (below_ <= 0 && !mergeOwed_) return false;
  if (logFrames_ >= indexCheckpointFrames) {
    logFrames_ = 0;
    // Best effort, as SQLite's own checkpoints: what is left stays in the log for the next one.
    sqlite3_wal_checkpoint_v2(db_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return true;
  }
  holdCheckpoint_ = true;
  base::Status st = mergeOwed_ ? mergeStep() : indexLines(n);
  holdCheckpoint_ = false;
  VELMORA_TRY(st);
  return below_ > 0 || mergeOwed_;
}

base::Status dbRepo::mergeStep() {
  base::TimePoint start = clock_->Now();
  int64_t before = sqlite3_total_changes64(db_.handle());
  VELMORA_TRY(tx([&] { return exec("INSERT INTO search_fts(search_fts, rank) VALUES('merge', ?)", {mergePages_}); }));
  // A merge that found nothing to do changes at most one row.
  if (sqlite3_total_changes64(db_.handle()) - before < 2) {
    mergeOwed_ = false;
    return base::Status::Ok();
  }
  // The next merge's size follows this one's time, aiming at a sixth of the budget: how much one
  // merge writes varies severalfold, as it never stops inside a term's list. It changes at most
  // twofold a step.
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(clock_->Now() - start).count();
  int64_t aim = std::chrono::duration_cast<std::chrono::microseconds>(indexStepBudget).count() / 6;
  if (took > 0) {
    int64_t next = std::clamp<int64_t>(mergePages_ * aim / took, mergePages_ / 2, mergePages_ * 2);
    mergePages_ = std::clamp<int64_t>(next, 8, 512);
  }
  return base::Status::Ok();
}

base::Status dbRepo::indexLines(int64_t n) {
  int64_t mark = below_;
  int64_t skipped = 0;
  base::Error firstSkip;
  VELMORA_TRY(tx([&]() -> base::Status {
    base::TimePoint start = clock_->Now();
    if (!automergeOff_) {
      // The merge steps fold a level once it holds 15 segments (one short of SQLite's crisis merge,
      // which would run inside a commit). A merge writes each term's whole list in one go, so with
      // fewer, wider levels the longest list one step writes stays short.
      VELMORA_TRY(exec("INSERT INTO search_fts(search_fts, rank) VALUES('automerge', 0)"));
      VELMORA_TRY(exec("INSERT INTO search_fts(search_fts, rank) VALUES('usermerge', 15)"));
    }
    VELMORA_ASSIGN_OR_RETURN(sqliteStmt rows,
                             db_.prepare("SELECT rid, room, line FROM messages WHERE rid<? ORDER BY rid DESC LIMIT ?"));
    dbValue args[] = {below_, n};
    VELMORA_TRY(rows.Bind(args));
    // The rows are taken in a fifth of the budget: their full-text rows and the commit, which
    // writes them out as the index's new segment, take about three times as long again.
    auto budget = indexStepBudget / 5;
    int64_t done = 0;
    std::vector<ftsRow> fts;
    while (true) {
      if (done > 0 && clock_->Now() - start > budget) break;
      VELMORA_ASSIGN_OR_RETURN(bool more, rows.Step());
      if (!more) break;
      sqliteRow r = rows.Row();
      int64_t rid = r.Int64(0);
      uint64_t room = r.Uint64(1);
      base::Result<store::Line> line = decodeLine(textOf(r, 2));
      if (line.ok()) {
        VELMORA_TRY(unindex(rid));
        VELMORA_ASSIGN_OR_RETURN(std::optional<ftsRow> row, indexRow(rid, room, *line));
        if (row) fts.push_back(std::move(*row));
      } else {
        // One damaged row must not keep every older line out of search: it stays unindexed, is
        // counted in the report, and the backfill goes on past it.
        if (skipped++ == 0) firstSkip = line.error();
      }
      if (indexStepHook) VELMORA_TRY(indexStepHook(done));
      mark = rid;
      ++done;
    }
    // The full-text table takes its rows in rising row id: an id below the last one written
    // makes it write out everything pending as a segment of its own, so rows taken newest first
    // would leave one tiny segment per line and a merge every few dozen of them.
    std::sort(fts.begin(), fts.end(), [](const ftsRow& a, const ftsRow& b) { return a.sid < b.sid; });
    for (const ftsRow& row : fts) VELMORA_TRY(writeFts(row));
    if (done > 0 && mark > 1) {
      std::string text = std::to_string(mark);
      return exec(kStoreMark, {"index_below", blobOf(text)});
    }
    mark = 0;
    // The last step gives the index SQLite's own merging back (its defaults) for the lines that
    // arrive from now on; that merging goes on folding the backfill's wider levels as they do.
    VELMORA_TRY(exec("INSERT INTO search_fts(search_fts, rank) VALUES('automerge', 4)"));
    VELMORA_TRY(exec("INSERT INTO search_fts(search_fts, rank) VALUES('usermerge', 4)"));
    return exec("DELETE FROM meta WHERE k='index_below'");
  }));
  automergeOff_ = mark > 0;
  below_ = mark;
  mergeOwed_ = mark > 0;
  if (skipped > 0) {
    onErr_(base::Errorf("client: %d stored lines could not be read and stay out of search: %v", skipped, firstSkip));
  }
  return base::Status::Ok();
}

void dbRepo::startIndexing() {
  std::lock_guard lock(mu_);
  if (db_.closed() || below_ <= 0 || indexing_) return;
  // The last task has left its final locked section, so this join only waits for its return.
  if (indexThread_.joinable()) indexThread_.join();
  indexing_ = true;
  ++indexer_;
  indexThread_ = std::thread([this] { runIndexer(); });
}

void dbRepo::runIndexer() {
  std::stop_token closing;
  std::shared_ptr<IndexGate> gate;
  base::Clock* clock = nullptr;
  {
    std::lock_guard lock(mu_);
    closing = closing_.get_token();
    clock = clock_;
  }
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::stop_callback onClose(closing, [cancel = cancel] { cancel(); });
  while (true) {
    {
      std::lock_guard lock(mu_);
      gate = gate_;
    }
    if (!wait(gate.get(), closing)) break;
    base::Result<bool> more = indexStep(indexBatchLines);
    std::chrono::milliseconds pause = indexPause;
    if (!more.ok()) {
      if (more.error().Is(errAccountClosed)) break;
      {
        std::lock_guard lock(mu_);
        onErr_(more.error());
      }
      pause = indexRetryPause;
    } else if (!*more) {
      break;
    }
    if (closing.stop_requested() || !clock->Sleep(ctx, pause) || closing.stop_requested()) break;
  }
  std::lock_guard lock(mu_);
  indexing_ = false;
  --indexer_;
  indexerDone_.notify_all();
}

base::Status dbRepo::rebuildIndex() {
  std::lock_guard lock(mu_);
  if (db_.closed()) return errAccountClosed;
  int64_t was = below_;
  base::Status st = tx([&]() -> base::Status {
    VELMORA_TRY(exec("DELETE FROM search"));
    // The full-text table keeps its own copy of the text here (no contentless tables on this
    // engine), so it is emptied row by row rather than with 'delete-all'.
    VELMORA_TRY(exec("DELETE FROM search_fts"));
    return queueAll();
  });
  if (!st.ok()) below_ = was;  // rolled back with the rows
  return st;
}

}  // namespace velmora::store
