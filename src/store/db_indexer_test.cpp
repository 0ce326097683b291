/*
 * Drives the search backfill both by hand, one indexStep at a time, and through its background
 * task. Most tests turn a new database back into the version 1 layout, so that the next opening
 * queues all its lines, and then watch IndexProgress, search hits and the tables. Step size,
 * budget and pauses are globals that a guard object changes and restores. Fake clocks and a hook
 * called once per line let the tests end, fail or hold a step at a chosen point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.h"
#include "store/account.h"
#include "store/db_repo.h"
#include "store/db_test_fixture.h"
#include "store/index_gate.h"

namespace velmora::store {
namespace {

using dbtest::DB;
using dbtest::rows;

// Short pauses and small steps for the tests; put back afterwards.
struct Tunables {
  // These initialisers run before the constructor's body, so they hold the values from before the
  // test.
  int64_t lines = indexBatchLines;
  std::chrono::milliseconds budget = indexStepBudget, pause = indexPause, retry = indexRetryPause;
  Tunables(int64_t batch = 7) {
    indexBatchLines = batch;
    indexPause = std::chrono::milliseconds(0);
  }
  // Tests declare this object ahead of their DB, so it is destroyed after it. The hook is cleared
  // because it may capture a test's locals, which mustn't be reached by a later test.
  ~Tunables() {
    indexBatchLines = lines;
    indexStepBudget = budget;
    indexPause = pause;
    indexRetryPause = retry;
    indexStepHook = nullptr;
  }
};

// A database of the earlier layout with `n` lines in room 1, so opening queues them all.
void makeVersion1(DB& db, int n) {
  // Opening once creates the current tables; they are then turned back. messages_fts has to be
  // there because the upgrade from version 1 drops it.
  db.open();
  db.close();
  sqliteDB c = db.raw();
  ASSERT_TRUE(c.script("DROP TABLE search; DROP TABLE search_fts; CREATE VIRTUAL TABLE messages_fts USING fts5(text);"
                       "PRAGMA user_version=1;")
                  .ok());
  // One transaction for the whole batch, so SQLite needn't commit line by line.
  ASSERT_TRUE(c.script("BEGIN").ok());
  for (int i = 1; i <= n; ++i) {
    // The same JSON serves as orig and line, as for a line no event has changed.
    std::string json = EncodeLine(Line{.ID = uint64_t(i), .Time = i * 1000, .From = "ann", .Text = "old line"});
    ASSERT_TRUE(c.exec("INSERT INTO messages(room, id, t, orig, line) VALUES(1, ?, ?, ?, ?)",
                       {i, i * 1000, blobOf(json), blobOf(json)})
                    .ok());
  }
  ASSERT_TRUE(c.script("COMMIT").ok());
}

// Polls (for real, briefly) until the backfill has finished.
bool waitDone(Repo& r) {
  // Gives up after 20000 rounds of at least 1 ms, so a stuck backfill fails the test after some 20
  // seconds instead of hanging it.
  for (int i = 0; i < 20000; ++i) {
    auto p = r.IndexProgress();
    if (p.ok() && !p->Building) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The limit lies well above the number of lines used here, so the count is complete. A failed
// search counts as 0.
size_t hits(Repo& r, const std::string& text) {
  auto f = r.Find(SearchQuery{.Text = text, .Limit = 1000});
  return f.ok() ? f->Hits.size() : 0;
}

TEST(IndexGate, OpensAndClosesInEitherOrderAndReleasesEveryWaiter) {
  IndexGate g;
  EXPECT_FALSE(g.Open()) << "a new gate starts closed";
  g.Set(false);
  std::stop_source closing;
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  // Each waiter adds to `through` when wait returns true, so it stays 0 while the gate is closed.
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] { through += wait(&g, closing.get_token()) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(through, 0);
  g.Set(true);
  // Joined before the count is read, so that every waiter has added its part.
  for (auto& w : waiters) w.join();
  EXPECT_EQ(through, 4);
  EXPECT_TRUE(wait(&g, closing.get_token()));
  g.Set(false);
  // With the gate closed again, the stop request alone can end this wait, and it must then answer
  // false. That holds whether the stop comes before or after the wait begins.
  std::thread stopped([&] { EXPECT_FALSE(wait(&g, closing.get_token())) << "closing the store stops the wait"; });
  closing.request_stop();
  stopped.join();
  EXPECT_TRUE(wait(nullptr, closing.get_token())) << "no gate never holds back";
}

TEST(Indexer, UpgradeFromVersion1BackfillsDownToMarkZero) {
  Tunables t;
  DB db;
  makeVersion1(db, 50);
  dbRepo& r = db.open();
  // The highest rid is 50, so the mark starts at 51 and all 50 lines lie below it.
  EXPECT_EQ(*r.IndexProgress(), (IndexProgress{.Building = true, .Done = 0, .Total = 50}));
  EXPECT_EQ(hits(r, "old"), 0u) << "nothing indexed yet";
  r.startIndexing();
  ASSERT_TRUE(waitDone(r));
  EXPECT_EQ(hits(r, "old"), 50u);
  // Added after the backfill has ended, so its hit shows that AddLine indexes a line by itself.
  ASSERT_TRUE(*r.AddLine(1, Line{.ID = 51, .Time = 51000, .Text = "old and new"}));
  EXPECT_EQ(hits(r, "old"), 51u);
  db.close();
  sqliteDB c = db.raw();
  // The finished backfill removes its mark, so the next opening finds nothing to do.
  EXPECT_EQ(rows(c, "SELECT count(*) FROM meta WHERE k='index_below'")[0][0], "0");
  EXPECT_EQ(rows(c, "SELECT count(*) FROM search")[0][0], "51");
}

TEST(Indexer, StepStopsAtItsBudgetButAlwaysDoesOneLine) {
  // A batch of 500 is far more than the 10 lines, which leaves the time budget as the limit of the
  // first step.
  Tunables t(500);
  DB db;
  makeVersion1(db, 10);
  dbRepo& r = db.open();
  base::FakeClock clock;
  r.setClock(clock);
  // The clock jumps 30 ms during the first line. The budget is checked before each further line
  // but not before the first, so the step ends with exactly one line done.
  indexStepHook = [&](int64_t done) {
    if (done == 0) clock.Advance(std::chrono::milliseconds(30));
    return base::Status::Ok();
  };
  EXPECT_TRUE(*r.indexStep(500));
  EXPECT_EQ(*r.IndexProgress(), (IndexProgress{.Building = true, .Done = 1, .Total = 10}));
  indexStepHook = nullptr;
  // A merge of the index's segments comes between two steps of lines.
  EXPECT_TRUE(*r.indexStep(500));
  EXPECT_EQ(r.IndexProgress()->Done, 1);
  while (r.IndexProgress()->Done == 1) ASSERT_TRUE(r.indexStep(500).ok());
  // Without the hook the fake clock stands still, so no budget runs out and one step takes the
  // remaining nine lines.
  EXPECT_EQ(*r.IndexProgress(), IndexProgress{}) << "the step that reaches rid 1 ends the backfill";
  EXPECT_EQ(hits(r, "old"), 10u);
}

// Each step of lines adds one segment to the full-text index, with the index's own merging off
// (which could rewrite much of it inside one commit); steps of their own merge the segments, and the
// end of the backfill gives the index SQLite's own merging back. The index stays exact throughout,
// across a restart in the middle too.
TEST(Indexer, BackfillMergesTheIndexInStepsOfItsOwnAndRestoresItsMerging) {
  // 120 lines in steps of at most 5 make 24 or more segments, enough to give the merge steps work.
  Tunables t(5);
  DB db;
  makeVersion1(db, 120);
  // Reads the merge settings stored in the index and has FTS5 check the index against its content.
  // It closes the store to do so, which invalidates any dbRepo pointer: the caller must open the
  // database again before going on.
  auto config = [&] {
    db.close();
    sqliteDB c = db.raw();
    auto v = rows(c, "SELECT group_concat(k || '=' || v, ' ') FROM search_fts_config WHERE k LIKE '%merge'");
    EXPECT_TRUE(c.exec("INSERT INTO search_fts(search_fts, rank) VALUES('integrity-check', 0)").ok());
    return v.empty() ? std::string() : v[0][0];
  };
  db.open();
  EXPECT_EQ(config(), "") << "a new index keeps SQLite's defaults";
  dbRepo* r = &db.open();
  int steps = 0, merges = 0;
  bool more = true;
  while (more) {
    int64_t done = r->IndexProgress()->Done;
    auto m = r->indexStep(indexBatchLines);
    ASSERT_TRUE(m.ok()) << m.error().Text();
    more = *m;
    // A step that leaves Done as it was took no lines, so it was one of the steps between them.
    if (more && r->IndexProgress()->Done == done) ++merges;
    if (++steps == 3) {
      EXPECT_EQ(config(), "automerge=0 usermerge=15") << "while lines wait";
      r = &db.open();  // as a restart in the middle leaves it: the backfill goes on from there
    }
    // Keeps a backfill that never reports its end from looping for good.
    ASSERT_LT(steps, 1000);
  }
  EXPECT_GT(merges, 0);
  EXPECT_EQ(hits(*r, "old"), 120u);
  // The last step writes the value 4 explicitly, so the settings now show up, unlike in the new
  // index above, where none were stored.
  EXPECT_EQ(config(), "automerge=4 usermerge=4");
}

TEST(Indexer, UndecodableLineIsSkippedAndCounted) {
  Tunables t(4);
  DB db;
  makeVersion1(db, 10);
  {
    sqliteDB c = db.raw();
    // The id is a string where a number belongs, so decoding fails. `line` is damaged because that
    // is the column the backfill reads; orig stays as it was.
    ASSERT_TRUE(c.script(R"(UPDATE messages SET line='{"id":"five"}' WHERE id=5)").ok());
  }
  dbRepo& r = db.open();
  std::vector<std::string> reported;
  // indexStep is called on this thread, so the list needs no lock here, unlike in the test of the
  // failing task.
  r.setOnErr([&](const base::Error& e) { reported.push_back(e.Text()); });
  int steps = 0;
  while (true) {
    auto more = r.indexStep(indexBatchLines);
    ASSERT_TRUE(more.ok()) << more.error().Text();
    ++steps;
    if (!*more) break;
  }
  // Ten lines in batches of 4 take a few steps plus merges. A step stuck on the damaged row would
  // come nowhere near the end.
  EXPECT_LT(steps, 20);
  ASSERT_EQ(reported.size(), 1u);
  // Only the start is compared, as the decoder's own message follows it.
  EXPECT_EQ(reported[0].rfind("client: 1 stored lines could not be read and stay out of search: ", 0), 0u)
      << reported[0];
  EXPECT_EQ(hits(r, "old"), 9u) << "the lines older than the damaged one are indexed too";
}

TEST(Indexer, FailedStepIsReportedAndRetriedAfterItsPause) {
  Tunables t;
  // Runs on the fake clock, so the test doesn't really wait 30 seconds.
  indexRetryPause = std::chrono::milliseconds(30000);
  DB db;
  makeVersion1(db, 3);
  dbRepo& r = db.open();
  base::FakeClock clock;
  r.setClock(clock);
  // The callback runs on the indexer's thread while the test reads the list on its own.
  std::mutex mu;
  std::vector<std::string> reported;
  r.setOnErr([&](const base::Error& e) {
    std::lock_guard lock(mu);
    reported.push_back(e.Text());
  });
  // Fails at the first line, so the transaction is undone and the mark doesn't move: the retry
  // starts with the same lines.
  indexStepHook = [](int64_t) -> base::Status { return base::Error::New("disk I/O error"); };
  r.startIndexing();
  // The task reports an error before it sleeps, so once it is asleep the report is in the list.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // One millisecond short of the pause: the task must still be asleep, with no second attempt
  // reported.
  clock.Advance(std::chrono::milliseconds(29999));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(reported, std::vector<std::string>{"disk I/O error"});
  }
  // Cleared while the task sleeps, so no step is running that could be using the hook.
  indexStepHook = nullptr;
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(waitDone(r));
  EXPECT_EQ(hits(r, "old"), 3u);
  db.close();
  std::lock_guard lock(mu);
  EXPECT_EQ(reported.size(), 1u);
}

TEST(Indexer, ClosedGateHoldsTheTaskAndClosingTheStoreEndsIt) {
  Tunables t;
  DB db;
  makeVersion1(db, 20);
  dbRepo& r = db.open();
  auto gate = std::make_shared<IndexGate>();
  // Set before the task starts, so its first look at the gate already finds it closed.
  r.setGate(gate);
  r.startIndexing();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(r.IndexProgress()->Done, 0) << "held at the gate";
  gate->Set(true);
  ASSERT_TRUE(waitDone(r));
  EXPECT_EQ(hits(r, "old"), 20u);
  db.close();

  // Held again from the start, the store closes without waiting for the gate.
  {
    sqliteDB c = db.raw();
    // A mark of 21 puts rids 1 to 20 back in the queue, although their index rows exist. The
    // backfill would remove each line's old rows before writing new ones.
    ASSERT_TRUE(c.script("INSERT INTO meta(k, v) VALUES('index_below', CAST('21' AS BLOB))").ok());
  }
  dbRepo& again = db.open();
  EXPECT_TRUE(again.IndexProgress()->Building);
  again.setGate(std::make_shared<IndexGate>());
  again.startIndexing();
  // The task is waiting at a closed gate here; closing asks it to stop, which ends the wait.
  db.close();
}

TEST(Indexer, CloseDuringAStepLetsItFinishWithoutAWarning) {
  Tunables t(500);
  indexStepBudget = std::chrono::seconds(10);  // the step takes every line, however slow
  DB db;
  makeVersion1(db, 5);
  dbRepo& r = db.open();
  std::atomic<int> warnings{0};
  r.setOnErr([&](const base::Error&) { ++warnings; });
  std::thread closer;
  std::atomic<bool> started{false};
  indexStepHook = [&](int64_t done) {
    if (done == 0) {
      // Close has to come from another thread: the hook runs on the indexer's thread while its
      // step holds the store's lock.
      closer = std::thread([&] { EXPECT_TRUE(r.Close().ok()); });
      started = true;  // publishes `closer`
      // Give the closer time to queue on the store's lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return base::Status::Ok();
  };
  r.startIndexing();
  while (!started) std::this_thread::yield();
  // `closer` is assigned on the indexer's thread, so it may be touched only once `started` has
  // been seen as true.
  closer.join();
  // If the task meets the closed store at its next step, it takes that error as its end and
  // doesn't report it.
  EXPECT_EQ(warnings, 0);
  // Close was called on the store directly, so the object is dropped here before the file is
  // opened raw.
  db.repo.reset();
  sqliteDB c = db.raw();
  EXPECT_EQ(rows(c, "SELECT count(*) FROM search")[0][0], "5") << "the step in progress committed";
}

// Makes deriving the key cheap, so that creating and opening accounts doesn't slow the test, and
// puts the saved cost back at the end.
struct CheapArgon2 {
  Argon2Cost saved = argon2Cost();
  CheapArgon2() { setArgon2CostForTests({1, 64, 2}); }
  ~CheapArgon2() { setArgon2CostForTests(saved); }
};

TEST(Indexer, ReindexAndTheGatedOpen) {
  CheapArgon2 cheap;
  Tunables t(3);
  DB dir;
  std::string p = dir.dir + "/state.bin";
  {
    auto a = CreateAccount(p, base::AsBytes(std::string_view("x")), State{});
    ASSERT_TRUE(a.ok()) << a.error().Text();
    for (uint64_t i = 1; i <= 10; ++i) {
      // A double dereference: the account's pointer, then its Repo. The outer star reads AddLine's
      // own answer.
      ASSERT_TRUE(*(*a)->Repo()->AddLine(2, Line{.ID = i, .Time = int64_t(i), .Text = "needle " + std::to_string(i)}));
    }
    std::vector<IndexProgress> seen;
    base::Status re = (*a)->Reindex([&](const IndexProgress& pr) { seen.push_back(pr); });
    ASSERT_TRUE(re.ok()) << re.Text();
    // Ten lines in batches of 3 take four steps of lines at the least.
    ASSERT_GE(seen.size(), 4u) << "steps of lines, and merges of the index between them";
    EXPECT_EQ(seen[0], (IndexProgress{.Building = true, .Done = 3, .Total = 10}));
    // Merge steps repeat the same Done, so it may stand still but never fall. The loop stops at
    // the final report, whose Done is 0 again.
    for (size_t i = 1; i < seen.size() && seen[i].Building; ++i) EXPECT_GE(seen[i].Done, seen[i - 1].Done);
    EXPECT_EQ(seen.back(), IndexProgress{});
    EXPECT_EQ(hits(*(*a)->Repo(), "needle"), 10u);
    // Drop the index behind the store's back, as an interrupted rebuild leaves it.
    auto* db = dynamic_cast<dbRepo*>((*a)->Repo());
    ASSERT_NE(db, nullptr);
    // Empties the index and queues the lines without starting the task, so the search below finds
    // nothing and the work is left to the next opening.
    ASSERT_TRUE(db->rebuildIndex().ok());
    EXPECT_EQ(hits(*db, "needle"), 0u);
    ASSERT_TRUE((*a)->Close().ok());
  }
  auto gate = std::make_shared<IndexGate>();
  // Opened before the account is, so the backfill isn't held up at the gate.
  gate->Set(true);
  auto a = OpenAccountGated(p, base::AsBytes(std::string_view("x")), gate);
  ASSERT_TRUE(a.ok()) << a.error().Text();
  ASSERT_TRUE(waitDone(*(*a)->Repo()));
  EXPECT_EQ(hits(*(*a)->Repo(), "needle"), 10u) << "the opening started the backfill";
  ASSERT_TRUE((*a)->Close().ok());
}

}  // namespace
}  // namespace velmora::store
