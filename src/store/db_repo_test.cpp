/*
 * Tests how the store opens, upgrades, refuses, closes and checks its database file. The usual
 * path is to open a store through the fixture, close it, inspect or alter the file over a raw
 * connection, and open it again. Raw connections used for altering sit in their own scope or
 * helper, so they are gone before the store reopens. Expected values follow the schema and version
 * constants, so a schema change has to be carried over here.
 */
#include "store/db_repo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "store/account.h"
#include "store/db_test_fixture.h"

namespace velmora::store {
namespace {

using dbtest::DB;
using dbtest::rows;

// First column of the first row; the marker text keeps a query without rows apart from one that
// returns an empty value.
std::string one(sqliteDB& c, const std::string& sql) {
  auto r = rows(c, sql);
  return r.empty() || r[0].empty() ? "<none>" : r[0][0];
}

// Binary mode keeps the bytes as stored. A file that cannot be opened yields an empty string, not
// an error.
std::string fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(DBRepoOpen, NewFileGetsTheWholeSchema) {
  DB db;
  dbRepo& r = db.open();
  EXPECT_EQ(*r.IndexProgress(), IndexProgress{});
  db.close();
  sqliteDB c = db.raw();
  EXPECT_EQ(one(c, "PRAGMA user_version"), "2");
  // Leaves out SQLite's automatic indexes for UNIQUE and PRIMARY KEY, and the shadow tables FTS5
  // makes for search_fts. The name search_fts itself stays, since the pattern asks for at least
  // one more character.
  auto names = rows(c, "SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%'"
                       " AND name NOT LIKE 'search_fts_%' ORDER BY name");
  std::vector<std::string> got;
  for (auto& n : names) got.push_back(n[0]);
  // Sorted by name, tables and indexes mixed. A table or index added to the schema has to be
  // entered here in its place.
  EXPECT_EQ(got, (std::vector<std::string>{"cursors", "drafts", "events", "events_target", "links", "messages",
                                           "messages_file", "messages_time", "meta", "outbox", "receipts", "search",
                                           "search_author", "search_fts", "search_room", "unread", "unread_marks"}));
  EXPECT_EQ(one(c, "SELECT count(*) FROM meta"), "0") << "a new database has no backfill mark";
}

TEST(DBRepoOpen, KeyMustBe32Bytes) {
  DB db;
  // 16 bytes instead of 32: the length is refused before SQLite creates the file.
  auto r = dbRepo::open(db.path, base::Bytes(16, 1), dbLayer());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(errBadDBKey));
  EXPECT_EQ(r.error().Text(), "client: bad database key");
  EXPECT_FALSE(std::filesystem::exists(db.path)) << "no file is made";
}

// A database of the earlier layout: the same core tables and an older full-text table.
void makeVersion1(DB& db, int lines) {
  // Starts from a current file under the fixture's key, then takes it back to the older layout by
  // hand.
  db.open();
  db.close();
  sqliteDB c = db.raw();
  // The core tables stay, as version 1 already had them. Setting user_version to 1 sends the next
  // opening through the search upgrade without the core script.
  ASSERT_TRUE(c.script("DROP TABLE search; DROP TABLE search_fts; DROP TABLE receipts; DROP TABLE links;"
                       "CREATE VIRTUAL TABLE messages_fts USING fts5(text);"
                       "PRAGMA user_version=1;")
                  .ok());
  for (int i = 1; i <= lines; ++i) {
    // The JSON goes into the SQL between single quotes without escaping, so the sample text must
    // not contain an apostrophe.
    std::string json = EncodeLine(Line{.ID = uint64_t(i), .Time = i * 1000, .From = "ann", .Text = "old line"});
    ASSERT_TRUE(c.script("INSERT INTO messages(room, id, t, orig, line) VALUES(1, " + std::to_string(i) + ", " +
                         std::to_string(i * 1000) + ", '" + json + "', '" + json + "')")
                    .ok());
  }
}

TEST(DBRepoOpen, Version1IsUpgradedAndQueuedForIndexing) {
  DB db;
  makeVersion1(db, 3);
  dbRepo& r = db.open();
  // Opening queues the lines but does not start the backfill, so Done is still 0 of 3.
  EXPECT_EQ(*r.IndexProgress(), (IndexProgress{.Building = true, .Done = 0, .Total = 3}));
  EXPECT_EQ(dbtest::ids(*r.Last(1, 0)), (std::vector<uint64_t>{1, 2, 3})) << "the core tables keep their rows";
  db.close();
  sqliteDB c = db.raw();
  EXPECT_EQ(one(c, "PRAGMA user_version"), "2");
  EXPECT_EQ(one(c, "SELECT count(*) FROM sqlite_master WHERE name='messages_fts'"), "0");
  EXPECT_EQ(one(c, "SELECT count(*) FROM sqlite_master WHERE name IN ('search','search_fts','receipts','links')"),
            "4");
  // The mark is exclusive: rows inserted without a rid into the empty table get 1, 2 and 3, and a
  // mark of 4 covers them all.
  EXPECT_EQ(one(c, "SELECT CAST(v AS TEXT) FROM meta WHERE k='index_below'"), "4") << "the greatest rid plus one";
}

TEST(DBRepoOpen, NewerVersionIsRefusedAndLeftAlone) {
  DB db;
  db.open();
  db.close();
  {
    sqliteDB c = db.raw();
    // One above kSchemaVersion, which is 2; raising the constant means raising this number and the
    // expected one below.
    ASSERT_TRUE(c.script("PRAGMA user_version=3").ok());
  }
  auto r = dbRepo::open(db.path, db.key, dbLayer());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(errNewerDatabase));
  EXPECT_EQ(r.error().Text(), "client: the message database is from a newer version of Velmora");
  sqliteDB c = db.raw();
  EXPECT_EQ(one(c, "PRAGMA user_version"), "3");
}

TEST(DBRepoOpen, Version2GetsMissingReceiptsAndLinks) {
  DB db;
  db.open();
  db.close();
  {
    sqliteDB c = db.raw();
    // The file stays at version 2, so migrateSchema returns early and the tables can come back
    // just from the statements open runs after it.
    ASSERT_TRUE(c.script("DROP TABLE receipts; DROP TABLE links;").ok());
  }
  dbRepo& r = db.open();
  EXPECT_TRUE(r.SetReceipt(1, Receipt{.Name = "ann", .UpTo = 3}).ok());
  EXPECT_TRUE(r.linkSave("offer", "x", base::ToBytes("v")).ok());
}

TEST(DBRepoOpen, FailedUpgradeRollsBack) {
  DB db;
  makeVersion1(db, 1);
  {
    sqliteDB c = db.raw();
    ASSERT_TRUE(c.script("DROP TABLE messages_fts").ok());  // the upgrade's first statement now fails
  }
  EXPECT_FALSE(dbRepo::open(db.path, db.key, dbLayer()).ok());
  sqliteDB c = db.raw();
  // The version is set in the same transaction as the tables, so both checks show one rollback:
  // still 1, and no search table.
  EXPECT_EQ(one(c, "PRAGMA user_version"), "1");
  EXPECT_EQ(one(c, "SELECT count(*) FROM sqlite_master WHERE name='search'"), "0");
}

TEST(DBRepoOpen, WrongKeyAndNoPlaintext) {
  // The markers below are absent just when pages are encrypted; on another layer they would be
  // found.
  if (dbLayer() != "velmora") GTEST_SKIP() << "the page-encryption layer is not in this build";
  DB db;
  dbRepo& r = db.open();
  ASSERT_TRUE(r.AddLine(1, Line{.ID = 1, .From = "plainauthor", .Text = "plaintext marker words"}).ok());
  ASSERT_TRUE(r.SetDraft(1, Draft{.Text = "draftmarker"}).ok());
  // Read before closing, because SQLite normally removes the log when the last connection closes.
  std::string wal = fileBytes(db.path + "-wal");
  db.close();
  for (const std::string& bytes : {fileBytes(db.path), wal}) {
    // Covers line text, author and draft, as well as the header string and schema text that an
    // unencrypted SQLite file contains.
    for (std::string_view marker : {"plaintext marker", "plainauthor", "draftmarker", "SQLite format 3", "CREATE TABLE"}) {
      EXPECT_EQ(bytes.find(marker), std::string::npos) << marker;
    }
  }
  auto wrong = dbRepo::open(db.path, dbtest::testKey(8), dbLayer());
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Text(), "client: the message database does not open with the vault's key: file is not a database");
}

TEST(DBRepoOpen, WrongKeyErrorNeverShowsTheKey) {
  DB db;
  db.open();
  db.close();
  {
    sqliteDB c = db.raw();
    // Makes the opening fail on either kind of layer: with page encryption the key is wrong,
    // without it version 9 is too new.
    ASSERT_TRUE(c.script("PRAGMA user_version=9").ok());
  }
  // In hex this key is a run of "ab", so a message that printed even two of its bytes that way
  // would contain "abab".
  auto r = dbRepo::open(db.path, base::Bytes(32, 0xab), dbLayer());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().find("abab"), std::string::npos);
}

TEST(DBRepo, HugeIdsComeBackUnchanged) {
  DB db;
  dbRepo& r = db.open();
  // Both exceed the greatest signed 64-bit integer, so SQLite holds them as negative numbers: the
  // room as -1, the ID as -2^63+5. They must be read back as unsigned.
  const uint64_t big = (uint64_t(1) << 63) + 5, room = ~uint64_t(0);
  ASSERT_TRUE(*r.AddLine(room, Line{.ID = big, .Text = "big"}));
  auto got = r.Line(room, big);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->Found);
  EXPECT_EQ(got->Line.ID, big);
  ASSERT_TRUE(r.SetReadCursor(room, big).ok());
  EXPECT_EQ(*r.ReadCursor(room), big);
  EXPECT_EQ(*r.rooms(), std::vector<uint64_t>{room});
}

TEST(DBRepo, ClosedStoreRefusesEverything) {
  DB db;
  dbRepo& r = db.open();
  std::vector<std::string> hooked;
  r.setOnErr([&](const base::Error& e) { hooked.push_back(e.Text()); });
  ASSERT_TRUE(r.Close().ok());
  EXPECT_TRUE(r.AddLine(1, Line{.ID = 1}).error().Is(errAccountClosed));
  EXPECT_TRUE(r.Last(1, 0).error().Is(errAccountClosed));
  EXPECT_TRUE(r.Put(OutboxRecord{}).Is(errAccountClosed));
  // Text and a positive limit are needed here: Find answers an empty query with an empty result
  // before it looks at whether the store is closed.
  EXPECT_TRUE(r.Find(SearchQuery{.Text = "word", .Limit = 5}).error().Is(errAccountClosed));
  EXPECT_TRUE(r.ClearRoom(1).Is(errAccountClosed));
  EXPECT_TRUE(r.check().Is(errAccountClosed));
  EXPECT_TRUE(r.List(0).empty());
  OutboxRecord rec;
  EXPECT_FALSE(r.Get(1, "k", rec));
  // One entry each from List and Get, which have no error result; the calls above return their
  // error and leave the hook alone.
  EXPECT_EQ(hooked, (std::vector<std::string>{"client: the account is closed", "client: the account is closed"}));
  EXPECT_TRUE(r.Close().ok()) << "closing twice is harmless";
}

TEST(DBRepo, CheckFindsDamage) {
  DB db;
  dbRepo& r = db.open();
  for (uint64_t i = 1; i <= 20; ++i) {
    // Times run 2, 4, 1, 3, 0 and repeat, so time order differs from ID order.
    ASSERT_TRUE(r.AddLine(1, Line{.ID = i, .Time = int64_t(i * 7 % 5), .Text = "line"}).ok());
  }
  EXPECT_TRUE(r.check().ok());
  db.close();
  {
    // The index's entries stop matching its table: damage that every page still reads as sound.
    sqliteDB c = db.raw();
    // Swaps the columns in the index's definition but not in its entries: a line at time 2 in room
    // 1 is stored as (1, 2), while the new definition looks for (2, 1).
    ASSERT_TRUE(c.script("PRAGMA writable_schema=ON;"
                         "UPDATE sqlite_master SET sql='CREATE INDEX messages_time ON messages(t, room)'"
                         " WHERE name='messages_time'")
                    .ok());
  }
  dbRepo& again = db.open();
  base::Status st = again.check();
  ASSERT_FALSE(st.ok());
  // rfind with position 0 matches just at the start, so this tests the prefix; the rest is
  // SQLite's report, which must name the index.
  EXPECT_EQ(st.Text().rfind("client: message database is damaged: ", 0), 0u) << st.Text();
  EXPECT_NE(st.Text().find("messages_time"), std::string::npos) << st.Text();
}

TEST(DBRepo, CheckFindsADamagedFullTextIndex) {
  DB db;
  dbRepo& r = db.open();
  ASSERT_TRUE(r.AddLine(1, Line{.ID = 1, .Text = "some words"}).ok());
  db.close();
  {
    sqliteDB c = db.raw();
    // Removes the index's stored terms from FTS5's own data table and keeps the low-numbered
    // bookkeeping rows, so the store still opens and the damage shows in check().
    ASSERT_TRUE(c.script("DELETE FROM search_fts_data WHERE id>10").ok());
  }
  dbRepo& again = db.open();
  EXPECT_FALSE(again.check().ok());
}

}  // namespace
}  // namespace velmora::store
