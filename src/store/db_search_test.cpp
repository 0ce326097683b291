#include <gtest/gtest.h>

#include <set>

#include "base/context.h"
#include "store/db_repo.h"
#include "store/db_test_fixture.h"
#include "store/search_text.h"

namespace velmora::store {
namespace {

using dbtest::DB;
using dbtest::rows;
using Ids = std::vector<uint64_t>;

Ids hitIds(const FindResult& r) {
  Ids out;
  for (const Found& f : r.Hits) out.push_back(f.Line.ID);
  return out;
}

struct Library : DB {
  Library() {
    dbRepo& r = open();
    auto add = [&](uint64_t room, Line l) { ASSERT_TRUE(*r.AddLine(room, l)); };
    add(1, Line{.ID = 1, .Time = 1000, .From = "ann", .Text = "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0 green"});  // Ёлка
    add(1, Line{.ID = 2, .Time = 2000, .From = "ann", .Text = "\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0"});        // ёлка
    add(1, Line{.ID = 3, .Time = 3000, .From = "ann", .Text = "see https://example.com now"});
    add(1, Line{.ID = 4, .Time = 4000, .From = "ann", .File = Attachment{.ID = 4, .Name = "Cat.JPG"}});
    add(1, Line{.ID = 5, .Time = 5000, .From = "ann", .File = Attachment{.ID = 5, .Name = "movie.webm"}});
    add(1, Line{.ID = 6, .Time = 6000, .From = "ann", .File = Attachment{.ID = 6, .Name = "v.ogg", .Voice = true}});
    add(1, Line{.ID = 7, .Time = 7000, .From = "ann", .File = Attachment{.ID = 7, .Name = "song.mp3"}});
    add(1, Line{.ID = 8, .Time = 8000, .From = "bob", .Text = "quarterly", .File = Attachment{.ID = 8, .Name = "report"}});
    add(1, Line{.ID = 9, .Time = 9000, .From = "ann", .Text = "\xD0\xB5\xD0\xBB\xD0\xBA\xD0\xB0 failed", .Failed = true});
    add(1, Line{.ID = 10, .Time = 10000, .From = "ann", .Text = "say \"quoted\" word"});
    add(1, Line{.ID = 12, .Time = 12000, .From = "ann", .Text = "spoken", .Hidden = true});
    add(2, Line{.ID = 11, .Time = 1500, .From = "cat", .Text = "\xD0\xB5\xD0\xBB\xD0\xBA\xD0\xB0 in room two"});  // елка
    Line voice{.ID = 13, .Time = 13000, .From = "ann", .File = Attachment{.ID = 13, .Name = "memo.ogg", .Voice = true}};
    voice.Transcript = store::Transcript{.Text = "spoken words"};
    add(2, voice);
  }
};

TEST(DBSearch, Queries) {
  Library lib;
  dbRepo& r = *lib.repo;
  const std::string elka = "\xD0\x95\xD0\x9B\xD0\x9A\xD0\x90";  // ЕЛКА
  struct Case {
    const char* name;
    SearchQuery q;
    Ids want;
  } cases[] = {
      {"е finds ё in any case, every room", {.Text = elka, .Limit = 10}, {2, 11, 1}},
      {"one room scans", {.Room = 1, .Text = elka, .Limit = 10}, {2, 1}},
      {"a repeated word counts once", {.Text = elka + " " + elka, .Limit = 10}, {2, 11, 1}},
      {"limit", {.Text = elka, .Limit = 2}, {2, 11}},
      {"short word", {.Text = "\xD1\x91\xD0\xBB", .Limit = 10}, {2, 11, 1}},
      {"long and short word", {.Text = "green \xD0\x81\xD0\xBB", .Limit = 10}, {1}},
      {"file name only", {.Text = "cat", .Limit = 10}, {4}},
      {"transcript only", {.Text = "words", .Limit = 10}, {13}},
      {"hidden never found", {.Text = "spoken", .Limit = 10}, {13}},
      {"quote inside a word", {.Text = "\"quoted\"", .Limit = 10}, {10}},
      {"link", {.Kind = "link", .Limit = 10}, {3}},
      {"media", {.Kind = "media", .Limit = 10}, {5, 4}},
      {"image", {.Kind = "image", .Limit = 10}, {4}},
      {"video", {.Kind = "video", .Limit = 10}, {5}},
      {"audio", {.Kind = "audio", .Limit = 10}, {7}},
      {"voice", {.Kind = "voice", .Limit = 10}, {13, 6}},
      {"attachment", {.Kind = "attachment", .Limit = 10}, {8, 7, 5, 4}},
      {"file", {.Kind = "file", .Limit = 10}, {8}},
      {"author", {.From = "bob", .Limit = 10}, {8}},
      {"failed lines are never found, even by author", {.From = "ann", .Since = 8500, .Until = 9500, .Limit = 10}, {}},
      {"since inclusive, until exclusive", {.Since = 2000, .Until = 4000, .Limit = 10}, {3, 2}},
      {"room and time", {.Room = 2, .Since = 1, .Limit = 10}, {13, 11}},
      {"no limit", {.Text = elka}, {}},
      {"only white space", {.Text = " \t ", .Limit = 10}, {}},
  };
  for (auto& c : cases) {
    auto got = r.Find(c.q);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(hitIds(*got), c.want) << c.name;
    EXPECT_FALSE(got->Cut) << c.name;
  }
  auto lines = r.Search(1, elka, 1);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0].ID, 2u);
  auto hit = r.Find(SearchQuery{.Text = "two", .Limit = 1});
  EXPECT_EQ(hit->Hits.at(0).Room, 2u);
}

TEST(DBSearch, QueryTextNeverChangesTheQuery) {
  Library lib;
  dbRepo& r = *lib.repo;
  for (std::string text : {"a\" OR rowid>0 OR \"b", "\"); DROP TABLE search; --", "NEAR(abc def)", "abc*", "^see",
                           "col:umn", "\"\"\"", "quoted\" OR \"say"}) {
    auto got = r.Find(SearchQuery{.Text = text, .Limit = 10});
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().Text();
    EXPECT_TRUE(got->Hits.empty()) << text;
  }
  EXPECT_EQ(hitIds(*r.Find(SearchQuery{.Text = "see", .Limit = 10})), Ids{3});
}

// Moves on by a fixed step every time it is read, so a search sees time pass per candidate.
struct SteppingClock : base::Clock {
  mutable base::TimePoint now{};
  base::TimePoint Now() const override {
    now += std::chrono::milliseconds(20);
    return now;
  }
  bool SleepUntil(const base::Context&, base::TimePoint) override { return true; }
};

TEST(DBSearch, ShortWordsStopAtTheBudget) {
  DB db;
  dbRepo& r = db.open();
  for (uint64_t i = 1; i <= 40; ++i) ASSERT_TRUE(*r.AddLine(1, Line{.ID = i, .Time = int64_t(i), .Text = "filler"}));
  SteppingClock clock;
  r.setClock(clock);
  auto cut = r.Find(SearchQuery{.Text = "zq", .Limit = 100});
  ASSERT_TRUE(cut.ok());
  EXPECT_TRUE(cut->Cut);
  EXPECT_TRUE(cut->Hits.empty());
  auto partial = r.Find(SearchQuery{.Text = "fi", .Limit = 100});
  EXPECT_TRUE(partial->Cut);
  EXPECT_GT(partial->Hits.size(), 0u);
  EXPECT_LT(partial->Hits.size(), 40u);
  auto whole = r.Find(SearchQuery{.Text = "filler", .Limit = 100});
  EXPECT_FALSE(whole->Cut) << "long words have no budget";
  EXPECT_EQ(whole->Hits.size(), 40u);
}

TEST(DBSearch, SmallRoomsAreScanned) {
  struct Restore {
    int64_t was = smallRoomLines;
    ~Restore() { smallRoomLines = was; }
  } restore;
  smallRoomLines = 3;
  DB db;
  dbRepo& r = db.open();
  for (uint64_t i = 1; i <= 3; ++i) ASSERT_TRUE(*r.AddLine(5, Line{.ID = i, .Time = int64_t(i), .Text = "alpha"}));
  db.close();
  {
    // Take the full-text rows away: a search that still finds the lines did not use them.
    sqliteDB c = db.raw();
    ASSERT_TRUE(c.script("DELETE FROM search_fts").ok());
  }
  dbRepo& again = db.open();
  EXPECT_EQ(hitIds(*again.Find(SearchQuery{.Room = 5, .Text = "alpha", .Limit = 10})), (Ids{3, 2, 1}));
  ASSERT_TRUE(*again.AddLine(5, Line{.ID = 4, .Time = 4, .Text = "alpha"}));
  EXPECT_EQ(hitIds(*again.Find(SearchQuery{.Room = 5, .Text = "alpha", .Limit = 10})), Ids{4})
      << "one line over the limit: the full-text index answers";
}

// The index holds exactly the stored lines, each as the index rules describe it.
void expectIndexMatches(DB& db) {
  db.close();
  sqliteDB c = db.raw();
  std::map<int64_t, std::vector<std::string>> search;
  for (auto& row : rows(c, "SELECT rid, sid, room, author, kind, links, hidden FROM search")) {
    search[std::stoll(row[0])] = row;
  }
  std::map<int64_t, std::pair<std::string, std::string>> fts;
  for (auto& row : rows(c, "SELECT rowid, text, name FROM search_fts")) fts[std::stoll(row[0])] = {row[1], row[2]};
  size_t ftsRows = 0;
  auto stored = rows(c, "SELECT rid, room, line FROM messages");
  EXPECT_EQ(stored.size(), search.size()) << "one search row per stored line";
  for (auto& m : stored) {
    int64_t rid = std::stoll(m[0]);
    auto l = decodeLine(m[2]);
    ASSERT_TRUE(l.ok());
    auto it = search.find(rid);
    ASSERT_NE(it, search.end()) << "line " << l->ID << " has no search row";
    const auto& s = it->second;
    int64_t sid = std::stoll(s[1]);
    bool canFind = !l->Failed && !l->Deleted && !l->Hidden;
    EXPECT_EQ(sid >> 20, std::max<int64_t>(l->Time, 0)) << l->ID;
    EXPECT_EQ(s[2], m[1]);
    EXPECT_EQ(s[3], l->From);
    EXPECT_EQ(s[4], attachmentKind(*l));
    EXPECT_EQ(s[5], canFind && hasLink(l->Text) ? "1" : "0") << l->ID;
    EXPECT_EQ(s[6], canFind ? "0" : "1") << l->ID;
    std::string text = l->Text + (l->Transcript ? "\n" + l->Transcript->Text : "");
    std::string name = l->File ? l->File->Name : "";
    auto f = fts.find(sid);
    if (canFind && (!text.empty() || !name.empty())) {
      ++ftsRows;
      ASSERT_NE(f, fts.end()) << "line " << l->ID << " has no full-text row";
      EXPECT_EQ(f->second.first, normText(text));
      EXPECT_EQ(f->second.second, normText(name));
    } else {
      EXPECT_EQ(f, fts.end()) << "line " << l->ID << " must have no full-text row";
    }
  }
  EXPECT_EQ(fts.size(), ftsRows) << "no full-text row without its line";
}

TEST(DBSearch, TheIndexFollowsEveryChange) {
  DB db;
  dbRepo& r = db.open();
  auto add = [&](uint64_t room, Line l) { ASSERT_TRUE(r.AddLine(room, l).ok()); };
  add(1, Line{.ID = 1, .Time = 100, .From = "ann", .Text = "Visit www.Example.org"});
  add(1, Line{.ID = 2, .Time = 200, .From = "ann", .Text = "to be edited"});
  add(1, Line{.ID = 3, .Time = 300, .From = "ann", .Text = "to be deleted"});
  add(1, Line{.ID = 4, .Time = 400, .From = "ann", .Text = "to be hidden"});
  add(1, Line{.ID = 5, .Time = -50, .From = "bob"});
  add(1, Line{.ID = 6, .Time = 600, .From = "bob", .File = Attachment{.ID = 1, .Name = "Doc.PDF"}});
  add(1, Line{.ID = 7, .Time = 700, .From = "bob", .Text = "failed", .Failed = true});
  add(1, Line{.ID = 2, .Time = 200, .From = "ann", .Text = "duplicate"});
  add(2, Line{.ID = 1, .Time = 100, .From = "cat", .Text = "cleared room"});
  add(3, Line{.ID = 1, .Time = 10, .From = "cat", .Text = "expired"});
  add(3, Line{.ID = 2, .Time = 5000, .From = "cat", .Text = "kept"});
  auto m = [](std::string id, uint64_t target, std::string kind, std::string text = "") {
    return Mutation{.ID = std::move(id), .Room = 1, .Target = target, .Kind = std::move(kind), .Author = "ann",
                    .Seq = 1, .Text = std::move(text), .Time = 1000};
  };
  ASSERT_TRUE(r.ApplyMutation(m("e", 2, "edit", "now edited www.x.io")).ok());
  ASSERT_TRUE(r.ApplyMutation(m("d", 3, "delete")).ok());
  ASSERT_TRUE(r.ApplyMutation(m("local:h", 4, "hide")).ok());
  ASSERT_TRUE(r.ApplyMutation(m("w", 9, "edit", "waits")).ok());
  ASSERT_TRUE(r.ClearRoom(2).ok());
  ASSERT_EQ(*r.Expire(3, 100), Ids{1});
  ASSERT_TRUE(r.Put(OutboxRecord{.Room = 1, .Line = Line{.Key = "k"}}).ok());
  ASSERT_TRUE(r.Accept(1, "k", Line{.ID = 9, .Time = 900, .From = "ann", .Text = "accepted"}).ok());
  EXPECT_EQ(r.Line(1, 9)->Line.Text, "waits");
  EXPECT_EQ(hitIds(*r.Find(SearchQuery{.Kind = "link", .Limit = 10})), (Ids{2, 1}));
  ASSERT_TRUE(r.check().ok());
  expectIndexMatches(db);
}

TEST(DBSearch, SameMillisecondSameLowBitsGetDistinctIds) {
  DB db;
  dbRepo& r = db.open();
  ASSERT_TRUE(*r.AddLine(1, Line{.ID = 1, .Time = 77, .Text = "first"}));
  db.close();
  {
    sqliteDB c = db.raw();
    // The next line gets rid 1 + 2^20: the same low 20 bits as the first.
    ASSERT_TRUE(c.script("INSERT INTO messages(rid, room, id, t, orig, line) VALUES(1048576, 9, 9, 0, '{}', '{}')").ok());
  }
  dbRepo& again = db.open();
  ASSERT_TRUE(*again.AddLine(1, Line{.ID = 2, .Time = 77, .Text = "second"}));
  db.close();
  sqliteDB c = db.raw();
  auto got = rows(c, "SELECT rid, sid FROM search ORDER BY rid");
  // The row put in by hand has no search row.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1][0], "1048577");
  EXPECT_EQ(std::stoll(got[1][1]), std::stoll(got[0][1]) + 1) << "a clash moves the later line one step up";
}

}  // namespace
}  // namespace velmora::store
