/*
 * Tests the move from format 1 to the database at two levels. The first tests call sortedHistory,
 * importState and verifyImport directly and tamper with the tables through a raw connection. The
 * others save a format-1 state with NewVault and let openAccount run the whole move, using
 * migrationHook to stop or fail it at a named step and then opening again. formatOne() supplies
 * the common data and expectEverything() checks that it survived. The hook and the Argon2 cost are
 * process-wide, so guard objects restore them when a test ends.
 */
#include "store/migrate.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "store/account.h"
#include "store/db_repo.h"
#include "store/db_test_fixture.h"

namespace velmora::store {
namespace {

namespace fs = std::filesystem;
using dbtest::DB;

// The initializer of saved runs before the constructor body, so it captures the cost in force
// before the change. The destructor restores it even when an ASSERT leaves the test early.
struct CheapArgon2 {
  Argon2Cost saved = argon2Cost();
  CheapArgon2() { setArgon2CostForTests({1, 64, 2}); }
  ~CheapArgon2() { setArgon2CostForTests(saved); }
};

// The hooks capture locals such as `at` by reference, so one left installed after a failed ASSERT
// would dangle in the next test.
struct HookGuard {
  ~HookGuard() { migrationHook = nullptr; }
};

base::BytesView pass(std::string_view s) { return base::AsBytes(s); }

// Three rooms of 20 lines make 60 messages, with one queued record in room 2, one real draft in
// room 3 and one cursor in room 1. The counts and room numbers expected further down depend on
// this.
State formatOne() {
  State st;
  st.Username = "ann";
  for (uint64_t room : {1, 2, 3}) {
    for (uint64_t id = 1; id <= 20; ++id) {
      st.History[room].push_back(Line{.ID = id, .Time = int64_t(id * 1000), .From = "bob",
                                      .Text = "room " + std::to_string(room) + " line " + std::to_string(id)});
    }
  }
  st.Pending[2] = {OutboxRecord{.Line = Line{.Own = true, .Text = "later", .Status = "queued", .Key = "k1"}}};
  st.Drafts[3] = Draft{.Text = "draft"};
  // An empty draft, which the import has to skip without verification reporting a difference.
  st.Drafts[1] = Draft{};
  st.Read[1] = 5;
  st.ReadInit = true;  // cursors already seeded, so opening keeps them as they are
  return st;
}

// Every line, queued record, draft and cursor of formatOne() is in the opened account's store.
void expectEverything(Account& a) {
  Repo& r = *a.Repo();
  for (uint64_t room : {1, 2, 3}) {
    auto lines = r.Last(room, 0);
    ASSERT_TRUE(lines.ok());
    ASSERT_EQ(lines->size(), 20u) << "room " << room;
    EXPECT_EQ(lines->back().Text, "room " + std::to_string(room) + " line 20");
  }
  // ASSERT rather than EXPECT, because the next line indexes element 0. A failed ASSERT returns
  // only from this helper, so the calling test carries on.
  ASSERT_EQ(r.List(2).size(), 1u);
  EXPECT_EQ(r.List(2)[0].Line.Text, "later");
  EXPECT_EQ(r.Draft(3)->Text, "draft");
  EXPECT_EQ(*r.ReadCursor(1), 5u);
}

TEST(Migrate, SortedHistoryKeepsTheFirstOfEqualIds) {
  // The id ~0 is the largest unsigned value but would be -1 if compared as signed. Expecting "big"
  // at the end therefore pins the unsigned order, while a1 and z1 pin which duplicate stays.
  std::vector<Line> in = {{.ID = 3, .Text = "c"}, {.ID = 0, .Text = "z1"}, {.ID = 1, .Text = "a1"},
                          {.ID = ~uint64_t(0), .Text = "big"}, {.ID = 1, .Text = "a2"}, {.ID = 0, .Text = "z2"}};
  std::vector<Line> out = sortedHistory(in);
  std::vector<std::string> texts;
  for (const Line& l : out) texts.push_back(l.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"z1", "a1", "c", "big"}));
  EXPECT_EQ(in.size(), 6u) << "the input stays as it was";
}

TEST(Migrate, VerificationNamesTheFirstDifference) {
  struct Case {
    const char* name;
    const char* tamper;
    const char* want;
  } cases[] = {
      {"nothing changed", "", ""},
      {"a line missing", "DELETE FROM messages WHERE room=2 AND id=7", "message counts of room 2 differ"},
      {"a line changed", "UPDATE messages SET line=json_set(line, '$.text', 'x') WHERE room=3 AND id=4",
       "messages of room 3 differ"},
      {"a queued text changed", "UPDATE outbox SET rec=json_set(rec, '$.text', 'x')", "queued messages of room 2 differ"},
      {"an extra queued record", "INSERT INTO outbox(room, key, rec) VALUES(9, 'z', '{\"room\":9,\"key\":\"z\"}')",
       "queued messages of room 0 differ"},
      {"a draft lost", "DELETE FROM drafts", "drafts of room 3 differ"},
      {"a cursor moved", "UPDATE cursors SET read=6", "read cursors of room 1 differ"},
      {"a stray line", "INSERT INTO messages(room, id, t, orig, line) VALUES(8, 1, 0, '{}', '{\"id\":1}')",
       "message totals of room 0 differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DB db;
    State st = formatOne();
    ASSERT_TRUE(importState(db.open(), st).ok());
    // The store is closed so the raw connection has the file to itself, then opened again for the
    // verification.
    db.close();
    if (*c.tamper) {
      sqliteDB raw = db.raw();
      ASSERT_TRUE(raw.script(c.tamper).ok());
    }
    base::Status got = verifyImport(db.open(), st);
    if (*c.want == 0) {
      EXPECT_TRUE(got.ok()) << got.Text();
    } else {
      EXPECT_EQ(got.Text(), std::string("client: migration check failed: ") + c.want);
    }
  }
}

TEST(Migrate, ImportSkipsDuplicatesAndEmptyDraftsAndIndexesLines) {
  DB db;
  State st;
  // Both copies have id 1, so a single row is expected, and verification must count one line too,
  // not two.
  st.History[4] = {Line{.ID = 1, .Text = "first copy"}, Line{.ID = 1, .Text = "second copy"}};
  st.Drafts[4] = Draft{};
  dbRepo& r = db.open();
  ASSERT_TRUE(importState(r, st).ok());
  ASSERT_TRUE(verifyImport(r, st).ok());
  ASSERT_EQ(r.Last(4, 0)->size(), 1u);
  EXPECT_EQ(r.Last(4, 0)->at(0).Text, "first copy");
  EXPECT_TRUE(r.Drafts()->empty());
  EXPECT_EQ(r.Search(4, "copy", 10)->size(), 1u) << "imported lines are searchable at once";
  db.close();
  sqliteDB c = db.raw();
  EXPECT_EQ(dbtest::rows(c, "SELECT count(*) FROM meta WHERE k='migrated'")[0][0], "1");
}

struct Dir {
  std::string dir;
  Dir() {
    // mkdtemp writes the generated name over the X's, so it needs this writable string and not a
    // literal.
    std::string tmpl = dbtest::tempRoot() + "/migrate-XXXXXX";
    dir = ::mkdtemp(tmpl.data());
  }
  ~Dir() { fs::remove_all(dir); }
  std::string state() const { return dir + "/state.bin"; }
};

// The stored set must match exactly, hidden lines included, though no page read returns them.
TEST(Migrate, AHistoryWithHiddenLinesMovesAndVerifies) {
  State st = formatOne();
  // Index 3 holds id 4 and index 19 holds id 20, since ids start at 1. The deletion and the lookup
  // below use id 4.
  st.History[2][3].Hidden = true;
  st.History[2][19].Hidden = true;
  {
    DB db;
    dbRepo& r = db.open();
    ASSERT_TRUE(importState(r, st).ok());
    base::Status verified = verifyImport(r, st);
    EXPECT_TRUE(verified.ok()) << verified.Text();
    // A hidden line the move lost is still a difference.
    db.close();
    {
      sqliteDB raw = db.raw();
      ASSERT_TRUE(raw.script("DELETE FROM messages WHERE room=2 AND id=4").ok());
    }
    EXPECT_EQ(verifyImport(db.open(), st).Text(), "client: migration check failed: message counts of room 2 differ");
  }
  // Opened, the account moves at once and keeps the hidden lines as they were.
  CheapArgon2 cheap;
  Dir d;
  ASSERT_TRUE(NewVault(d.state(), pass("x"))->Save(st).ok());
  auto a = openAccount(d.state(), pass("x"));
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_EQ((*a)->Format(), 2);
  EXPECT_TRUE((*a)->Warning().empty()) << (*a)->Warning();
  auto hidden = (*a)->Repo()->Line(2, 4);
  ASSERT_TRUE(hidden.ok() && hidden->Found);
  EXPECT_TRUE(hidden->Line.Hidden);
  // Of the 20 lines in room 2, the two hidden ones are left out of the page.
  EXPECT_EQ((*a)->Repo()->Last(2, 0)->size(), 18u);
}

// A stop at each step, simulated (the step returns the sentinel) or real (the process ends there),
// always leaves an account that opens, moved, with all its history.
TEST(Migrate, StopAtAnyStepLeavesAnAccountThatOpens) {
  CheapArgon2 cheap;
  HookGuard guard;
  // These must match the names the move passes to its hook: with a misspelt one the simulated run
  // would find the account opened, and the child process would exit with 3.
  const char* steps[] = {"importing", "imported", "verified", "renamed", "backup", "vault"};
  for (bool real : {false, true}) {
    for (const char* step : steps) {
      SCOPED_TRACE(std::string(step) + (real ? " (process ended)" : " (simulated)"));
      Dir d;
      auto v = NewVault(d.state(), pass("x"));
      ASSERT_TRUE(v->Save(formatOne()).ok());
      std::string at = step;
      if (real) {
        // The child shares the directory with the parent and always leaves through _exit, which
        // runs no destructors, so its copy of Dir does not delete the files the parent is about to
        // open.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          migrationHook = [&](std::string_view s) -> base::Status {
            // Only the hook exits with 0. If openAccount returns at all, the child exits with 3 or
            // 4 and the parent's check fails.
            if (s == at) ::_exit(0);
            return base::Status::Ok();
          };
          auto a = openAccount(d.state(), pass("x"));
          ::_exit(a.ok() ? 3 : 4);  // the hook should have ended it first
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
      } else {
        migrationHook = [&](std::string_view s) -> base::Status {
          return s == at ? base::Status(errSimulatedCrash) : base::Status::Ok();
        };
        auto a = openAccount(d.state(), pass("x"));
        ASSERT_FALSE(a.ok());
        EXPECT_TRUE(a.error().Is(errSimulatedCrash));
        migrationHook = nullptr;
      }
      // After "vault" the state file is already in format 2, so this open finds a finished layout;
      // after the earlier steps it still finds format 1 and has to move the account again.
      auto a = openAccount(d.state(), pass("x"));
      ASSERT_TRUE(a.ok()) << a.error().Text();
      EXPECT_EQ((*a)->Format(), 2);
      EXPECT_TRUE((*a)->Warning().empty()) << (*a)->Warning();
      expectEverything(**a);
      EXPECT_FALSE(fs::exists(d.dir + "/state.v1.bak")) << "the backup goes once the new layout is proven";
      EXPECT_FALSE(fs::exists(d.dir + "/state.db.tmp"));
    }
  }
}

// Any other failure at a step opens on the state file with the warning, and the next open moves it.
TEST(Migrate, FailureAtAnyStepFallsBackAndTheNextOpenMoves) {
  CheapArgon2 cheap;
  HookGuard guard;
  for (const char* step : {"importing", "imported", "verified", "renamed", "backup", "vault"}) {
    SCOPED_TRACE(step);
    Dir d;
    auto v = NewVault(d.state(), pass("x"));
    ASSERT_TRUE(v->Save(formatOne()).ok());
    std::string at = step;
    // Unlike the sentinel, an ordinary error lets the move remove its temporary database, which is
    // why state.db.tmp must be gone below.
    migrationHook = [&](std::string_view s) -> base::Status {
      return s == at ? base::Status(base::Error::New("no room on disk")) : base::Status::Ok();
    };
    {
      auto a = openAccount(d.state(), pass("x"));
      // Cleared before the checks so that the second open, after this block has released the
      // account, can complete the move.
      migrationHook = nullptr;
      ASSERT_TRUE(a.ok()) << a.error().Text();
      // Holds for "vault" too: the file on disk is then in format 2, but the State and vault in
      // memory were not yet switched.
      EXPECT_EQ((*a)->Format(), 1);
      EXPECT_EQ((*a)->Warning(),
                "Перенос истории в новое хранилище не удался, повторим при следующем входе: no room on disk");
      expectEverything(**a);
      EXPECT_FALSE(fs::exists(d.dir + "/state.db.tmp"));
      // The fallback store saves the format-1 State in format 1.
      ASSERT_TRUE((*a)->Save((*a)->State()).ok());
    }
    auto a = openAccount(d.state(), pass("x"));
    ASSERT_TRUE(a.ok()) << a.error().Text();
    EXPECT_EQ((*a)->Format(), 2);
    expectEverything(**a);
  }
}

TEST(Migrate, DamagedDatabaseAfterTheVaultKeepsTheBackup) {
  CheapArgon2 cheap;
  HookGuard guard;
  Dir d;
  auto v = NewVault(d.state(), pass("x"));
  ASSERT_TRUE(v->Save(formatOne()).ok());
  // Stopping at "vault" leaves a format-2 state file, the renamed database and the backup side by
  // side.
  migrationHook = [&](std::string_view s) -> base::Status {
    return s == "vault" ? base::Status(errSimulatedCrash) : base::Status::Ok();
  };
  ASSERT_TRUE(openAccount(d.state(), pass("x")).error().Is(errSimulatedCrash));
  migrationHook = nullptr;
  // Damage the database's pages: the format-2 open must refuse it and keep the backup.
  {
    // Mode "r+b" overwrites in place without truncating. The 8192 bytes written from offset 4096
    // replace bytes 4096 to 12287 and leave the start of the file as it was.
    FILE* f = ::fopen((d.dir + "/state.db").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::vector<char> junk(8192, 0x5a);
    ::fseek(f, 4096, SEEK_SET);
    ::fwrite(junk.data(), 1, junk.size(), f);
    ::fclose(f);
  }
  auto a = openAccount(d.state(), pass("x"));
  EXPECT_FALSE(a.ok());
  EXPECT_TRUE(fs::exists(d.dir + "/state.v1.bak"));
  EXPECT_TRUE(acquire(d.state()).ok()) << "the failed open released the lock";
}

}  // namespace
}  // namespace velmora::store
