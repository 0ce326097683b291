// The search backfill of the database store: lines stored before the index existed (or before a
// rebuild) are indexed newest first, in steps that hold the store's lock for at most one short
// transaction, by one background task per open store. The mark moves down with each committed step,
// so a restart goes on where the last one ended.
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

base::Result<bool> dbRepo::indexStep(int64_t n) {
  std::lock_guard lock(mu_);
  if (db_.closed()) return errAccountClosed;
  if (below_ <= 0) return false;
  int64_t mark = below_;
  int64_t skipped = 0;
  base::Error firstSkip;
  VELMORA_TRY(tx([&]() -> base::Status {
    base::TimePoint start = clock_->Now();
    VELMORA_ASSIGN_OR_RETURN(sqliteStmt rows,
                             db_.prepare("SELECT rid, room, line FROM messages WHERE rid<? ORDER BY rid DESC LIMIT ?"));
    dbValue args[] = {below_, n};
    VELMORA_TRY(rows.Bind(args));
    int64_t done = 0;
    while (true) {
      if (done > 0 && clock_->Now() - start > indexStepBudget) break;
      VELMORA_ASSIGN_OR_RETURN(bool more, rows.Step());
      if (!more) break;
      sqliteRow r = rows.Row();
      int64_t rid = r.Int64(0);
      uint64_t room = r.Uint64(1);
      base::Result<store::Line> line = decodeLine(textOf(r, 2));
      if (line.ok()) {
        VELMORA_TRY(reindex(rid, room, *line));
      } else {
        // One damaged row must not keep every older line out of search: it stays unindexed, is
        // counted in the report, and the backfill goes on past it.
        if (skipped++ == 0) firstSkip = line.error();
      }
      if (indexStepHook) VELMORA_TRY(indexStepHook(done));
      mark = rid;
      ++done;
    }
    if (done > 0 && mark > 1) {
      std::string text = std::to_string(mark);
      return exec(kStoreMark, {"index_below", blobOf(text)});
    }
    mark = 0;
    return exec("DELETE FROM meta WHERE k='index_below'");
  }));
  below_ = mark;
  if (skipped > 0) {
    onErr_(base::Errorf("client: %d stored lines could not be read and stay out of search: %v", skipped, firstSkip));
  }
  return below_ > 0;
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
