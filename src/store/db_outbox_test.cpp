/*
 * Tests the outbox, and with it drafts, read cursors, receipts, link records, clearing a room and
 * the table counts. Each test works through dbRepo on a database of its own. Where the public
 * methods can't show or cause a state, the test closes the store and opens the same database with
 * a raw connection, to damage a record or to count rows in tables. Several calls are dereferenced
 * without checking for an error first, since the test expects them to succeed.
 */
#include <gtest/gtest.h>

#include "store/db_repo.h"
#include "store/db_test_fixture.h"

namespace velmora::store {
namespace {

using dbtest::DB;
using dbtest::rows;

// Builds the smallest queued record; room and key together identify it in the outbox.
OutboxRecord rec(uint64_t room, std::string key) {
  return OutboxRecord{.Room = room, .Line = Line{.Own = true, .Status = "queued", .Key = std::move(key)}};
}

// Joins room and key into one string, so a single comparison checks content and order: room 10
// with key a becomes 10a.
std::vector<std::string> keys(const std::vector<OutboxRecord>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(std::to_string(r.Room) + r.Line.Key);
  return out;
}

TEST(DBOutbox, QueueOrderAcrossRooms) {
  DB db;
  dbRepo& r = db.open();
  // Room 10 is put before room 3 and the two alternate, so sorting by room would give a different
  // list from the queue order.
  ASSERT_TRUE(r.Put(rec(10, "a")).ok());
  ASSERT_TRUE(r.Put(rec(3, "b")).ok());
  ASSERT_TRUE(r.Put(rec(10, "c")).ok());
  ASSERT_TRUE(r.Put(rec(3, "d")).ok());
  OutboxRecord changed = rec(10, "a");
  changed.Tries = 2;
  changed.Body = base::Bytes{1, 2, 3};
  ASSERT_TRUE(r.Put(changed).ok());
  EXPECT_EQ(keys(r.List(0)), (std::vector<std::string>{"10a", "3b", "10c", "3d"}))
      << "one queue order across rooms; a record put again keeps its place";
  EXPECT_EQ(keys(r.List(3)), (std::vector<std::string>{"3b", "3d"}));
  EXPECT_TRUE(r.List(4).empty());
  OutboxRecord got;
  ASSERT_TRUE(r.Get(10, "a", got));
  EXPECT_EQ(got, changed) << "the record is kept whole";
  EXPECT_FALSE(r.Get(10, "zz", got));
  // got still held the record from the successful Get, so this shows that a miss clears it.
  EXPECT_EQ(got, OutboxRecord{});
  EXPECT_FALSE(r.Get(3, "a", got)) << "keys belong to their room";
}

TEST(DBOutbox, DeleteAndEnqueue) {
  DB db;
  dbRepo& r = db.open();
  ASSERT_TRUE(r.Put(rec(1, "a")).ok());
  EXPECT_TRUE(r.Delete(1, "zz").Is(errNoSuchQueued));
  // The key exists, but in room 1, so the room must be part of the match.
  EXPECT_TRUE(r.Delete(2, "a").Is(errNoSuchQueued));
  ASSERT_TRUE(r.Delete(1, "a").ok());
  EXPECT_TRUE(r.Delete(1, "a").Is(errNoSuchQueued));

  ASSERT_TRUE(r.SetDraft(1, Draft{.Text = "typing"}).ok());
  ASSERT_TRUE(r.SetDraft(2, Draft{.Text = "other"}).ok());
  ASSERT_TRUE(r.Enqueue(rec(1, "f"), false).ok());
  EXPECT_EQ(r.Draft(1)->Text, "typing") << "a forward or a shared file leaves the draft alone";
  ASSERT_TRUE(r.Enqueue(rec(1, "e"), true).ok());
  EXPECT_EQ(*r.Draft(1), Draft{}) << "the draft being sent goes with its message";
  EXPECT_EQ(r.Draft(2)->Text, "other");
  // The record with key f was queued first and stays ahead of e, though e sorts before it by name.
  EXPECT_EQ(keys(r.List(1)), (std::vector<std::string>{"1f", "1e"}));
}

TEST(DBOutbox, ReadFailuresGoToTheHook) {
  DB db;
  dbRepo& r = db.open();
  ASSERT_TRUE(r.Put(rec(1, "good")).ok());
  ASSERT_TRUE(r.Put(rec(1, "bad")).ok());
  db.close();
  {
    sqliteDB c = db.raw();
    // The store is closed first, and the row is damaged through a separate connection because Put
    // can only write well-formed records.
    ASSERT_TRUE(c.script("UPDATE outbox SET rec='not json' WHERE key='bad'").ok());
  }
  dbRepo& again = db.open();
  std::vector<std::string> errs;
  again.setOnErr([&](const base::Error& e) { errs.push_back(e.Text()); });
  EXPECT_EQ(keys(again.List(1)), std::vector<std::string>{"1good"}) << "what decodes is still returned";
  OutboxRecord got;
  EXPECT_FALSE(again.Get(1, "bad", got));
  // One error comes from List, which still returned the good record, and one from Get.
  EXPECT_EQ(errs.size(), 2u);
}

TEST(DBMisc, DraftsAndCursors) {
  DB db;
  dbRepo& r = db.open();
  EXPECT_EQ(*r.Draft(1), Draft{});
  EXPECT_EQ(*r.ReadCursor(1), 0u);
  Draft full{.Text = "hi", .Cursor = 2, .ReplyTo = 9, .Files = {DraftFile{.Path = "/p", .Name = "n", .Size = 3}}};
  ASSERT_TRUE(r.SetDraft(1, full).ok());
  ASSERT_TRUE(r.SetDraft(2, Draft{.ReplyTo = 4}).ok());
  EXPECT_EQ(*r.Draft(1), full);
  // This replaces a full draft, so the check below shows that the stored row is removed and not
  // merely left unwritten.
  ASSERT_TRUE(r.SetDraft(1, Draft{.Cursor = 3}).ok());
  EXPECT_EQ(*r.Draft(1), Draft{}) << "a cursor position alone removes the draft";
  auto all = r.Drafts();
  ASSERT_TRUE(all.ok());
  // Room 1 is absent from the map altogether; room 2 stays because a reply target alone is enough
  // to keep a draft.
  EXPECT_EQ(*all, (std::map<uint64_t, Draft>{{2, Draft{.ReplyTo = 4}}}));

  ASSERT_TRUE(r.SetReadCursor(1, 50).ok());
  ASSERT_TRUE(r.SetReadCursor(1, 20).ok());
  EXPECT_EQ(*r.ReadCursor(1), 20u) << "the cursor may move back";
  EXPECT_EQ(*r.cursors(), (std::map<uint64_t, uint64_t>{{1, 20}}));
}

TEST(DBMisc, Receipts) {
  DB db;
  dbRepo& r = db.open();
  EXPECT_TRUE(*r.SetReceipt(1, Receipt{.Name = "bob", .UpTo = 5, .Time = 100}));
  EXPECT_FALSE(*r.SetReceipt(1, Receipt{.Name = "bob", .UpTo = 5, .Time = 200})) << "the same UpTo keeps the stored one";
  EXPECT_FALSE(*r.SetReceipt(1, Receipt{.Name = "bob", .UpTo = 4, .Time = 300}));
  EXPECT_TRUE(*r.SetReceipt(1, Receipt{.Name = "ann", .UpTo = 5, .Time = 1, .Agent = true}));
  // As a signed 64-bit number this value would be negative and sort last; the expected list has it
  // first.
  EXPECT_TRUE(*r.SetReceipt(1, Receipt{.Name = "cat", .UpTo = uint64_t(1) << 63, .Time = 2}));
  EXPECT_TRUE(*r.SetReceipt(2, Receipt{.Name = "bob", .UpTo = 1}));
  auto got = r.Receipts(1);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (std::vector<Receipt>{{"cat", uint64_t(1) << 63, 2, false},
                                        {"ann", 5, 1, true},
                                        {"bob", 5, 100, false}}))
      << "greatest UpTo first (unsigned), then by name";
  EXPECT_TRUE(*r.SetReceipt(1, Receipt{.Name = "bob", .UpTo = 6, .Time = 400}));
  // Moving from 5 to 6 lifts bob past ann, to index 1 just behind cat.
  EXPECT_EQ(r.Receipts(1)->at(1), (Receipt{"bob", 6, 400, false}));
}

TEST(DBMisc, ClearRoomKeepsDraftCursorAndQueue) {
  DB db;
  dbRepo& r = db.open();
  ASSERT_TRUE(*r.AddLine(1, Line{.ID = 1, .Text = "gone soon"}));
  ASSERT_TRUE(*r.AddLine(2, Line{.ID = 1, .Text = "stays here"}));
  ASSERT_TRUE(r.SetDraft(1, Draft{.Text = "hi"}).ok());
  ASSERT_TRUE(r.SetReadCursor(1, 1).ok());
  ASSERT_TRUE(r.Put(rec(1, "k")).ok());
  ASSERT_TRUE(*r.SetReceipt(1, Receipt{.Name = "bob", .UpTo = 1}));
  ASSERT_EQ(*r.ApplyMutation(Mutation{.ID = "e", .Room = 1, .Target = 1, .Kind = "react", .Author = "b",
                                      .Text = "\xF0\x9F\x91\x8D"}),
            MutationResult::MutationApplied);
  ASSERT_TRUE(r.ClearRoom(1).ok());
  EXPECT_TRUE(r.Last(1, 0)->empty());
  EXPECT_EQ(r.Last(2, 0)->size(), 1u);
  EXPECT_EQ(r.Draft(1)->Text, "hi");
  EXPECT_EQ(*r.ReadCursor(1), 1u);
  EXPECT_EQ(r.List(1).size(), 1u);
  EXPECT_TRUE(r.Receipts(1)->empty());
  db.close();
  sqliteDB c = db.raw();
  // The only event belonged to room 1, so the whole table must be empty.
  EXPECT_EQ(rows(c, "SELECT count(*) FROM events")[0][0], "0");
  EXPECT_EQ(rows(c, "SELECT count(*) FROM search WHERE room=1")[0][0], "0");
  // The full-text table is counted without a room, and the one entry left belongs to the line in
  // room 2.
  EXPECT_EQ(rows(c, "SELECT count(*) FROM search_fts")[0][0], "1");
}

TEST(DBMisc, Links) {
  DB db;
  dbRepo& r = db.open();
  ASSERT_TRUE(r.linkSave("offer", "a", base::ToBytes("one")).ok());
  // An empty value is a record of its own and must come back from linkLoad, not be taken for a
  // missing one.
  ASSERT_TRUE(r.linkSave("offer", "b", base::Bytes{}).ok());
  // Uses the id a again under another kind; the replacement and the deletion under offer must
  // leave it alone.
  ASSERT_TRUE(r.linkSave("get", "a", base::ToBytes("other kind")).ok());
  ASSERT_TRUE(r.linkSave("offer", "a", base::ToBytes("replaced")).ok());
  EXPECT_EQ(*r.linkLoad("offer"),
            (std::map<std::string, base::Bytes>{{"a", base::ToBytes("replaced")}, {"b", base::Bytes{}}}));
  ASSERT_TRUE(r.linkDelete("offer", "a").ok());
  ASSERT_TRUE(r.linkDelete("offer", "never there").ok());
  EXPECT_EQ(r.linkLoad("offer")->size(), 1u);
  EXPECT_EQ(r.linkLoad("get")->size(), 1u);
  EXPECT_TRUE(r.linkLoad("none")->empty());
}

TEST(DBMisc, CountsForTheMove) {
  DB db;
  dbRepo& r = db.open();
  ASSERT_TRUE(*r.AddLine(5, Line{.ID = 1}));
  ASSERT_TRUE(*r.AddLine(2, Line{.ID = 1}));
  ASSERT_TRUE(*r.AddLine(5, Line{.ID = 2}));
  EXPECT_EQ(*r.count("messages"), 3);
  // Room 5 got its line first, so the expected list shows ascending room order and lists a room
  // with two lines once.
  EXPECT_EQ(*r.rooms(), (std::vector<uint64_t>{2, 5}));
  // A table name can't be bound as an SQL parameter, so count has to refuse names it doesn't know.
  EXPECT_FALSE(r.count("messages; DROP TABLE messages").ok()) << "only the store's own table names";
}

}  // namespace
}  // namespace velmora::store
