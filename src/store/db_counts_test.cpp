// The database store's kept unread counts against the walk over the lines: after every kind of
// write, across reopening, and after writes of a build that did not keep them.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "store/account.h"
#include "store/db_test_fixture.h"
#include "store/migrate.h"
#include "store/mention.h"
#include "store/mutations.h"

namespace velmora::store {
namespace {

constexpr int64_t kAnyTime = std::numeric_limits<int64_t>::min();

// The same rule without the login mark: the store must walk the lines to answer it.
TextTest walkedMention(const std::string& login) {
  TextTest t = MentionTest(login);
  t.Login.clear();
  return t;
}

// The kept answer (own rule and no rule) equals the walked one for the room's cursor.
void expectKeptIsWalked(dbRepo& r, uint64_t room, int64_t notBefore, const std::string& where) {
  auto cur = r.ReadCursor(room);
  ASSERT_TRUE(cur.ok()) << where;
  for (bool withMention : {true, false}) {
    TextTest kept = withMention ? MentionTest("alice") : TextTest{};
    TextTest walked = withMention ? walkedMention("alice") : TextTest{};
    auto got = r.CountUnread(room, *cur, notBefore, kept);
    ASSERT_TRUE(got.ok()) << where << ": " << got.error().Text();
    auto want = r.Repo::CountUnread(room, *cur, notBefore, walked);
    ASSERT_TRUE(want.ok()) << where;
    auto walk = r.CountUnread(room, *cur, notBefore, walked);
    ASSERT_TRUE(walk.ok()) << where;
    ASSERT_EQ(*walk, *want) << where;
    ASSERT_EQ(*got, *want) << where << " room " << room << " cursor " << *cur << " notBefore " << notBefore
                           << (withMention ? "" : " (no mention test)") << ": got " << got->Count << "/"
                           << got->Mentions << "/" << got->First << ", want " << want->Count << "/" << want->Mentions
                           << "/" << want->First;
  }
}

const char* const kTexts[] = {"привет", "@alice глянь", "к @Alice.", "bob@alice.example", "@alicex нет",
                              "", "ну и @alice"};

// Random writes of every kind on three rooms, each followed by the comparison: lines in and out of
// id order, with flags and mentions; edits that add and take away a mention, deletions, hides,
// events before their lines; cursors moved by a little, by a lot, backwards and past the end;
// expiry, clearing and queued messages accepted.
TEST(KeptUnread, EveryWriteKeepsTheCountsOfTheWalk) {
  dbtest::DB db;
  dbRepo* r = &db.open();
  std::mt19937 rng(27);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  uint64_t nextID[4] = {0, 1, 1, 1};
  int64_t clock = 1'000'000;
  int events = 0;
  for (int step = 0; step < 1500; ++step) {
    uint64_t room = 1 + uint64_t(pick(3));
    uint64_t top = nextID[room];
    std::string what;
    int op = pick(100);
    if (op < 45) {
      Line l;
      // Mostly the next id; now and then an older id that arrives late.
      l.ID = pick(8) == 0 && top > 3 ? 1 + uint64_t(pick(int(top - 1))) : nextID[room]++;
      l.Time = clock += pick(50);
      if (pick(10) == 0) l.Time -= 5000;
      l.From = pick(3) == 0 ? "alice" : "bob";
      l.Own = l.From == "alice";
      l.Text = kTexts[pick(7)];
      l.Deleted = pick(20) == 0;
      l.Hidden = pick(20) == 0;
      what = "add " + std::to_string(l.ID);
      ASSERT_TRUE(r->AddLine(room, l).ok());
    } else if (op < 65) {
      uint64_t target = 1 + uint64_t(pick(int(top + 2)));
      Mutation m{.ID = "e" + std::to_string(++events), .Room = room, .Target = target, .Author = "bob",
                 .Seq = uint64_t(events)};
      int kind = pick(4);
      if (kind == 0) {
        m.Kind = "edit";
        m.Text = kTexts[pick(7)];
        if (m.Text.empty()) m.Text = "правка";
      } else if (kind == 1) {
        m.Kind = "delete";
      } else if (kind == 2) {
        m.Kind = "hide";
        m.ID = "local:" + m.ID;
        m.Author = "alice";
      } else {
        m.Kind = "react";
        m.Text = std::string(kReactions[0]);
      }
      what = m.Kind + " " + std::to_string(target);
      ASSERT_TRUE(r->ApplyMutation(m).ok());
    } else if (op < 85) {
      auto cur = r->ReadCursor(room);
      ASSERT_TRUE(cur.ok());
      uint64_t to = pick(4) == 0   ? top + 3
                    : pick(3) == 0 ? uint64_t(pick(int(top + 1)))
                                   : std::min<uint64_t>(*cur + uint64_t(pick(4)), top);
      what = "cursor " + std::to_string(*cur) + " to " + std::to_string(to);
      ASSERT_TRUE(r->SetReadCursor(room, to).ok());
    } else if (op < 92) {
      int64_t before = clock - pick(3000);
      what = "expire before " + std::to_string(before);
      ASSERT_TRUE(r->Expire(room, before).ok());
    } else if (op < 94) {
      what = "clear";
      ASSERT_TRUE(r->ClearRoom(room).ok());
    } else if (op < 98) {
      std::string key = "k" + std::to_string(step);
      OutboxRecord rec{.Room = room};
      rec.Line.Key = key;
      ASSERT_TRUE(r->Put(rec).ok());
      Line l{.ID = nextID[room]++, .Time = clock += 10, .From = "alice", .Own = true, .Text = "моё", .Key = key};
      what = "accept " + std::to_string(l.ID);
      ASSERT_TRUE(r->Accept(room, key, l).ok());
    } else {
      what = "reopen";
      db.close();
      r = &db.open();
    }
    for (uint64_t each = 1; each <= 3; ++each) {
      std::string where = "step " + std::to_string(step) + " (" + what + " in room " + std::to_string(room) + ")";
      expectKeptIsWalked(*r, each, kAnyTime, where);
      // Lines past a retention cut-off that moves on with time leave the counts.
      expectKeptIsWalked(*r, each, clock - pick(2000), where + " with retention");
      if (HasFatalFailure()) return;
    }
  }
}

struct rawCase {
  const char* name;
  // Run on the closed file as a build without the counts would write it.
  const char* sql;
};

// Writes of a build that did not keep the counts are found at the next opening and counted.
TEST(KeptUnread, WritesWithoutTheCountsAreCountedAtOpening) {
  const rawCase cases[] = {
      {"tables gone", "DROP TABLE unread; DROP TABLE unread_marks"},
      {"line added",
       "INSERT INTO messages(room, id, t, orig, line) VALUES(1, 50, 5000, '{\"id\":50,\"t\":5000,\"from\":\"bob\","
       "\"text\":\"@alice\"}', '{\"id\":50,\"t\":5000,\"from\":\"bob\",\"text\":\"@alice\"}')"},
      {"line added to a new room",
       "INSERT INTO messages(room, id, t, orig, line) VALUES(9, 1, 5000, '{\"id\":1,\"t\":5000,\"from\":\"bob\"}',"
       " '{\"id\":1,\"t\":5000,\"from\":\"bob\"}')"},
      {"line deleted by a change",
       "INSERT INTO events(eid, room, target, kind, author, seq, text, body, state) VALUES('x', 1, 4, 'delete',"
       " 'bob', 9, '', '{}', 1);"
       " UPDATE messages SET line='{\"id\":4,\"t\":400,\"from\":\"bob\",\"text\":\"\",\"deleted\":true}'"
       " WHERE room=1 AND id=4"},
      {"cursor moved", "UPDATE cursors SET read=5 WHERE room=1"},
      {"cursor set in a room without one", "INSERT INTO cursors(room, read) VALUES(2, 1)"},
      {"cursor removed", "DELETE FROM cursors WHERE room=1"},
      {"lines expired", "DELETE FROM messages WHERE room=1 AND t<300"},
      {"newest line expired", "DELETE FROM messages WHERE room=2"},
      // Opening takes the marks away, so a session that ended without closing leaves none.
      {"no marks", "DELETE FROM unread_marks; UPDATE unread SET n=40"},
  };
  for (const auto& c : cases) {
    dbtest::DB db;
    dbRepo& r = db.open();
    for (uint64_t id = 1; id <= 8; ++id) {
      Line l{.ID = id, .Time = int64_t(id) * 100, .From = "bob", .Text = id % 2 ? "@alice" : "нет"};
      ASSERT_TRUE(*r.AddLine(1, l));
    }
    ASSERT_TRUE(*r.AddLine(2, Line{.ID = 3, .Time = 100, .From = "bob", .Text = "@alice"}));
    ASSERT_TRUE(r.SetReadCursor(1, 2).ok());
    db.close();
    {
      sqliteDB raw = db.raw();
      ASSERT_TRUE(raw.script(c.sql).ok()) << c.name;
    }
    dbRepo& again = db.open();
    for (uint64_t room : {1, 2, 9}) {
      expectKeptIsWalked(again, room, kAnyTime, c.name);
      expectKeptIsWalked(again, room, 350, std::string(c.name) + " with retention");
    }
  }
}

// A file that only this build wrote opens on its counts as they stand, and a file opened for
// another login counts that login's mentions.
TEST(KeptUnread, OpeningTrustsMatchingMarksAndRecountsForAnotherLogin) {
  dbtest::DB db;
  dbRepo& r = db.open();
  ASSERT_TRUE(*r.AddLine(1, Line{.ID = 1, .Time = 10, .From = "bob", .Text = "@alice и @carol"}));
  ASSERT_TRUE(*r.AddLine(1, Line{.ID = 2, .Time = 20, .From = "bob", .Text = "@carol"}));
  ASSERT_TRUE(*r.AddLine(1, Line{.ID = 3, .Time = 30, .From = "carol", .Own = true, .Text = "@carol"}));
  EXPECT_EQ(*r.CountUnread(1, 0, kAnyTime, MentionTest("alice")), (UnreadCounts{2, 1, 1}));
  db.close();
  {
    // A count the walk would never give shows whether the next opening trusted the table.
    sqliteDB raw = db.raw();
    ASSERT_TRUE(raw.exec("UPDATE unread SET n=40 WHERE room=1").ok());
  }
  EXPECT_EQ(db.open().CountUnread(1, 0, kAnyTime, TextTest{})->Count, 40);
  db.close();
  db.login = "carol";
  dbRepo& carol = db.open();
  EXPECT_EQ(*carol.CountUnread(1, 0, kAnyTime, MentionTest("carol")), (UnreadCounts{2, 2, 1}));
  // Another login's rule is still answered, by the walk.
  EXPECT_EQ(*carol.CountUnread(1, 0, kAnyTime, MentionTest("alice")), (UnreadCounts{2, 1, 1}));
  // So is a mark other than the room's cursor.
  EXPECT_EQ(*carol.CountUnread(1, 1, kAnyTime, MentionTest("carol")), (UnreadCounts{1, 1, 2}));
}

// Lines moved from a state file go in before their cursors; the counts start at the cursors.
TEST(KeptUnread, MovedHistoryCountsFromItsCursors) {
  dbtest::DB db;
  dbRepo& r = db.open();
  State st;
  for (uint64_t id = 1; id <= 6; ++id) {
    st.History[1].push_back(Line{.ID = id, .Time = int64_t(id), .From = "bob", .Text = id % 2 ? "@alice" : "."});
    st.History[2].push_back(Line{.ID = id, .Time = int64_t(id), .From = "bob", .Text = "@alice"});
  }
  st.Read[1] = 3;
  st.Read[4] = 9;
  ASSERT_TRUE(importState(r, st).ok());
  EXPECT_EQ(*r.CountUnread(1, 3, kAnyTime, MentionTest("alice")), (UnreadCounts{3, 1, 4}));
  for (uint64_t room : {1, 2, 4}) expectKeptIsWalked(r, room, kAnyTime, "moved");
}

// The account opens its database with its own login, on creation and on every later opening.
TEST(KeptUnread, AnAccountCountsTheMentionsOfItsOwnLogin) {
  struct cheap {
    Argon2Cost saved = argon2Cost();
    cheap() { setArgon2CostForTests({1, 64, 2}); }
    ~cheap() { setArgon2CostForTests(saved); }
  } cheapArgon2;
  dbtest::DB dir;
  std::string path = dir.dir + "/state.bin";
  base::BytesView pass = base::AsBytes(std::string_view("x"));
  base::Bytes key;
  {
    auto a = CreateAccount(path, pass, State{.Username = "Ann"});
    ASSERT_TRUE(a.ok()) << a.error().Text();
    ASSERT_TRUE(*(*a)->Repo()->AddLine(1, Line{.ID = 1, .From = "bob", .Text = "@ann, привет"}));
    ASSERT_TRUE((*a)->Close().ok());
  }
  {
    auto a = openAccount(path, pass);
    ASSERT_TRUE(a.ok()) << a.error().Text();
    ASSERT_TRUE(*(*a)->Repo()->AddLine(1, Line{.ID = 2, .From = "bob", .Text = "и снова @ANN"}));
    key = (*a)->State().DBKey;
    ASSERT_TRUE((*a)->Close().ok());
  }
  auto raw = sqliteDB::Open(dir.dir + "/state.db", key, dbLayer());
  ASSERT_TRUE(raw.ok()) << raw.error().Text();
  EXPECT_EQ(dbtest::rows(*raw, "SELECT n, mentions FROM unread WHERE room=1"),
            (std::vector<std::vector<std::string>>{{"2", "2"}}));
}

}  // namespace
}  // namespace velmora::store
