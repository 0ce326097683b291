/*
 * Tests reading, adding and accepting lines through dbRepo, each test on a database of its own
 * from the fixture. They pin down the limits and order of pages, what hidden lines are left out
 * of, and that the first line stored under an id in a room wins. The last test damages a row
 * through a raw connection, then reopens the store to see that the error comes back to the caller.
 */
#include <gtest/gtest.h>

#include "store/db_repo.h"
#include "store/db_test_fixture.h"

namespace velmora::store {
namespace {

using dbtest::DB;
using dbtest::ids;
using Ids = std::vector<uint64_t>;

// Stores a line that must be new to its room. A failed ASSERT returns from this helper only, so
// the calling test runs on with the failure recorded.
void add(dbRepo& r, uint64_t room, Line l) {
  auto ok = r.AddLine(room, l);
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  ASSERT_TRUE(*ok);
}

TEST(DBLines, PagingSkipsHiddenLines) {
  DB db;
  dbRepo& r = db.open();
  for (uint64_t id : {10, 20, 30, 40}) add(r, 1, Line{.ID = id});
  add(r, 1, Line{.ID = 25, .Hidden = true});
  add(r, 2, Line{.ID = 15});
  // The calls run while the array is being built, so each case holds its finished result before
  // the loop checks it.
  struct Case {
    const char* name;
    base::Result<std::vector<Line>> got;
    Ids want;
  } cases[] = {
      {"Last 0", r.Last(1, 0), {10, 20, 30, 40}},
      {"Last -1", r.Last(1, -1), {10, 20, 30, 40}},
      {"Last 9", r.Last(1, 9), {10, 20, 30, 40}},
      {"Last 2", r.Last(1, 2), {30, 40}},
      {"Before 0", r.Before(1, 40, 0), {}},
      {"Before -3", r.Before(1, 40, -3), {}},
      {"Before held", r.Before(1, 30, 2), {10, 20}},
      {"Before absent", r.Before(1, 35, 1), {30}},
      {"After 0", r.After(1, 10, 0), {20, 30, 40}},
      {"After held", r.After(1, 20, 1), {30}},
      {"After absent", r.After(1, 15, 2), {20, 30}},
      {"no room", r.Last(9, 0), {}},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.got.ok()) << c.name;
    EXPECT_EQ(ids(*c.got), c.want) << c.name;
  }
  auto hidden = r.Line(1, 25);
  ASSERT_TRUE(hidden.ok());
  EXPECT_TRUE(hidden->Found) << "Line returns a hidden line";
  EXPECT_TRUE(hidden->Line.Hidden);
  EXPECT_FALSE(r.Line(1, 26)->Found);
  EXPECT_FALSE(r.Line(2, 10)->Found) << "lines belong to their room";
}

TEST(DBLines, AddingTwiceKeepsTheFirst) {
  DB db;
  dbRepo& r = db.open();
  add(r, 1, Line{.ID = 5, .Text = "first"});
  auto again = r.AddLine(1, Line{.ID = 5, .Text = "second"});
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_EQ(r.Line(1, 5)->Line.Text, "first");
  EXPECT_TRUE(*r.AddLine(2, Line{.ID = 5, .Text = "other room"}));
  auto hits = r.Search(1, "second", 5);
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty()) << "the refused line was not indexed";
}

TEST(DBLines, FindFileSeesHiddenLinesWithAttachments) {
  DB db;
  dbRepo& r = db.open();
  add(r, 2, Line{.ID = 5});
  // Both rooms hold id 5, but only this one has a file, so FindFile must choose by the attachment
  // and not by the id alone.
  add(r, 3, Line{.ID = 5, .File = Attachment{.ID = 1, .Name = "a.pdf"}, .Hidden = true});
  auto found = r.FindFile(5);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->Found);
  EXPECT_EQ(found->Room, 3u);
  EXPECT_EQ(found->Line.File->Name, "a.pdf");
  EXPECT_FALSE(r.FindFile(6)->Found);
}

TEST(DBLines, AcceptStoresTheLineAndEmptiesTheRecord) {
  DB db;
  dbRepo& r = db.open();
  OutboxRecord rec{.Room = 1, .Line = Line{.Own = true, .Status = "queued", .Key = "k1"}};
  ASSERT_TRUE(r.Put(rec).ok());
  EXPECT_TRUE(r.Accept(1, "nope", Line{.ID = 9}).Is(errNoSuchQueued));
  EXPECT_FALSE(r.Line(1, 9)->Found) << "no line is stored for an unknown key";
  ASSERT_TRUE(r.Accept(1, "k1", Line{.ID = 9, .Status = "sent", .Key = "k1"}).ok());
  EXPECT_EQ(ids(*r.Last(1, 0)), Ids{9});
  EXPECT_TRUE(r.List(1).empty());

  // Accepting a record whose line is already stored removes the record and keeps the line.
  ASSERT_TRUE(r.Put(OutboxRecord{.Room = 1, .Line = Line{.Key = "k2"}}).ok());
  ASSERT_TRUE(r.Accept(1, "k2", Line{.ID = 9, .Text = "replacement"}).ok());
  EXPECT_TRUE(r.List(1).empty());
  // The text stays empty because the line first accepted under id 9 had none; the replacement was
  // not written.
  EXPECT_EQ(r.Line(1, 9)->Line.Text, "");
}

TEST(DBLines, BadStoredJsonIsReported) {
  DB db;
  dbRepo& r = db.open();
  add(r, 1, Line{.ID = 1, .File = Attachment{.ID = 1}});
  add(r, 1, Line{.ID = 2});
  db.close();
  {
    sqliteDB c = db.raw();
    // The text is still valid JSON with a file member, so the SQL filters let the row through and
    // the failure comes from decoding the line. The id column keeps its 1, which lets Line and
    // FindFile reach the row.
    ASSERT_TRUE(c.script("UPDATE messages SET line='{\"id\":\"x\",\"file\":{}}' WHERE id=1").ok());
  }
  dbRepo& again = db.open();
  EXPECT_FALSE(again.Last(1, 0).ok());
  EXPECT_FALSE(again.Line(1, 1).ok());
  EXPECT_FALSE(again.FindFile(1).ok());
  // One damaged row fails the page that contains it, but not a lookup of another line.
  EXPECT_TRUE(again.Line(1, 2).ok());
}

}  // namespace
}  // namespace velmora::store
