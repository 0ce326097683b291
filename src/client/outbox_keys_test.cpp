/*
 * Checks the key rules and the repair of left-over records, first on single records through a
 * table of cases and then through a store that counts its saves.
 */
#include "client/outbox_keys.h"

#include <gtest/gtest.h>

#include "store/state_repo.h"

namespace velmora::client {
namespace {

TEST(OutboxKeys, Rule) {
  EXPECT_EQ(NewKey().size(), 16u);
  EXPECT_NE(NewKey(), NewKey());
  EXPECT_EQ(checkKey("").value().size(), 16u);
  EXPECT_EQ(*checkKey(std::string(64, 'a')), std::string(64, 'a'));
  EXPECT_EQ(*checkKey("a-Z_09"), "a-Z_09");
  // 65 characters is one past the limit, and the Cyrillic word fails because its bytes lie outside
  // the accepted ASCII ranges.
  for (std::string bad : {std::string(65, 'a'), std::string("a b"), std::string("ключ"), std::string("a.b")}) {
    EXPECT_TRUE(checkKey(bad).error().Is(errBadKey)) << bad;
  }
}

TEST(OutboxKeys, RecoverRecord) {
  // The cid field says whether the record gets a ClientID, and lineTime becomes Line.Time. Without
  // a ClientID a line time of 5 turns into FirstSent 5, while a line time of 0 turns into 1.
  struct Case {
    const char* name;
    std::string status;
    bool cid;
    int64_t firstSent, lineTime;
    std::string wantStatus;
    int64_t wantFirstSent;
    bool changed;
  } cases[] = {
      {"sending, cid, never sent", "sending", true, 0, 5, "queued", 0, true},
      {"sending, cid, sent before", "sending", true, 9, 5, "unknown", 9, true},
      {"sending, no cid", "sending", false, 0, 5, "unknown", 5, true},
      {"unknown, no cid, no time", "unknown", false, 0, 0, "unknown", 1, true},
      {"unknown, no cid, line time", "unknown", false, 0, 7, "unknown", 7, true},
      {"queued stays", "queued", true, 0, 5, "queued", 0, false},
      {"failed stays", "failed", false, 0, 5, "failed", 0, false},
  };
  for (const auto& c : cases) {
    store::OutboxRecord r{.Room = 1, .Line = store::Line{.Time = c.lineTime, .Status = c.status, .Key = "k"}, .FirstSent = c.firstSent};
    if (c.cid) r.ClientID = base::Bytes(16, 1);
    EXPECT_EQ(recoverRecord(r), c.changed) << c.name;
    EXPECT_EQ(r.Line.Status, c.wantStatus) << c.name;
    EXPECT_EQ(r.FirstSent, c.wantFirstSent) << c.name;
  }
}

TEST(OutboxKeys, RecoverRepoWritesBackChangedRecords) {
  store::State st;
  int saves = 0;
  auto repo = newStateRepo(st, [&](const store::State&) {
    ++saves;
    return base::Status::Ok();
  });
  ASSERT_TRUE(repo->Put(store::OutboxRecord{.Room = 2, .Line = store::Line{.Status = "sending", .Key = "a"}, .ClientID = base::Bytes(16, 1)}).ok());
  ASSERT_TRUE(repo->Put(store::OutboxRecord{.Room = 2, .Line = store::Line{.Status = "queued", .Key = "b"}}).ok());
  // Whatever the two Puts above saved must not count towards the repair.
  saves = 0;
  ASSERT_TRUE(recoverRepo(*repo).ok());
  // Record a goes from sending to queued and is written back. Record b has no ClientID either, but
  // its status is queued, which no repair branch touches, so one save is expected.
  EXPECT_EQ(saves, 1);
  store::OutboxRecord got;
  ASSERT_TRUE(repo->Get(2, "a", got));
  EXPECT_EQ(got.Line.Status, "queued");
}

}  // namespace
}  // namespace velmora::client
