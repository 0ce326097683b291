// Unread counts of both stores over one history: the database store (from its kept counts) and the
// state-file store must give the same answers as each other and as the plain form that reads every
// line.
#include <gtest/gtest.h>

#include <limits>

#include "store/account.h"
#include "store/db_test_fixture.h"
#include "store/mention.h"
#include "store/state_repo.h"

namespace velmora::store {
namespace {

constexpr int64_t kAnyTime = std::numeric_limits<int64_t>::min();

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// The application's rule, which the database store also keeps its mention counts by.
TextTest mentionOf(const std::string& login) { return MentionTest(login); }

// Room 1's history; the texts and names that look like stored flags must not pass for them.
std::vector<Line> history() {
  return {
      {.ID = 1, .Time = 100, .From = "bob", .Text = "привет"},
      {.ID = 2, .Time = 200, .From = "alice", .Own = true, .Text = "мой ответ @alice"},
      {.ID = 3, .Time = 300, .From = "bob", .Text = "@alice стёрто", .Deleted = true},
      {.ID = 4, .Time = 400, .From = "bob", .Text = "@alice скрыто", .Hidden = true},
      {.ID = 5, .Time = 500, .From = "bob", .Text = "смотри, @ALICE"},
      {.ID = 6, .Time = 600, .From = "bob", .Text = "почта bob@alice.example"},
      {.ID = 7, .Time = 700, .From = "bob", .Failed = true},
      {.ID = 8, .Time = 800, .From = "\"own", .Text = "\"own\":true \"deleted\":true \"hidden\":true"},
      {.ID = 9, .Time = 900, .From = "carol", .Agent = true, .Text = "@alicex не то",
       .Reactions = {{.Emoji = "👍", .By = {{.Name = "own", .Agent = true}}}}},
      {.ID = 10, .Time = 1000, .From = "bob", .Text = "ещё раз\n@alice: сюда", .Edited = true},
  };
}

struct unreadCase {
  const char* name;
  uint64_t room;
  uint64_t after;
  int64_t notBefore;
  bool withMention;
  UnreadCounts want;
};

const unreadCase kCases[] = {
    {"everything", 1, 0, kAnyTime, true, {7, 2, 1}},
    {"no mention test", 1, 0, kAnyTime, false, {7, 0, 1}},
    {"after a mention", 1, 5, kAnyTime, true, {5, 1, 6}},
    {"mark on a hidden line", 1, 4, kAnyTime, true, {6, 2, 5}},
    {"mark on a deleted line", 1, 3, kAnyTime, true, {6, 2, 5}},
    {"mark on the newest", 1, 10, kAnyTime, true, {0, 0, 0}},
    {"mark beyond the newest", 1, 99, kAnyTime, true, {0, 0, 0}},
    {"time bound counts its own line", 1, 0, 500, true, {6, 2, 5}},
    {"time bound past the newest", 1, 0, 1001, true, {0, 0, 0}},
    {"room without lines", 2, 0, kAnyTime, true, {0, 0, 0}},
};

void fill(Repo& r) {
  for (const Line& l : history()) ASSERT_TRUE(*r.AddLine(1, l));
}

void expectCases(Repo& r) {
  for (const auto& c : kCases) {
    TextTest t = c.withMention ? mentionOf("alice") : TextTest{};
    auto got = r.CountUnread(c.room, c.after, c.notBefore, t);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name << ": " << got->Count << " " << got->Mentions << " " << got->First;
    auto plain = r.Repo::CountUnread(c.room, c.after, c.notBefore, t);
    ASSERT_TRUE(plain.ok()) << c.name;
    EXPECT_EQ(*plain, c.want) << c.name << " (plain form)";
  }
}

TEST(CountUnread, DatabaseStore) {
  dbtest::DB db;
  dbRepo& r = db.open();
  fill(r);
  expectCases(r);
}

TEST(CountUnread, StateFileStore) {
  State st;
  auto r = newStateRepo(st, [](const State&) { return base::Status::Ok(); });
  fill(*r);
  expectCases(*r);
}

// Needles whose bytes the stored JSON writes escaped, or that start with a letter, take the slow
// way in the database store and must still find their texts.
TEST(CountUnread, NeedlesOfEveryShape) {
  dbtest::DB db;
  dbRepo& r = db.open();
  State st;
  auto s = newStateRepo(st, [](const State&) { return base::Status::Ok(); });
  std::vector<Line> lines = {
      {.ID = 1, .From = "bob", .Text = "зовём @q\"x и @back\\slash"},
      {.ID = 2, .From = "bob", .Text = "табуляция\t@tab"},
      {.ID = 3, .From = "bob", .Text = "Ёлка и NAME_x%"},
      {.ID = 4, .From = "bob", .Text = "nameYx"},
  };
  for (const Line& l : lines) {
    ASSERT_TRUE(*r.AddLine(1, l));
    ASSERT_TRUE(*s->AddLine(1, l));
  }
  auto contains = [](std::string needle) {
    return TextTest{needle, [n = lower(needle)](std::string_view text) {
                      return lower(text).find(n) != std::string::npos;
                    }};
  };
  struct {
    const char* needle;
    int64_t want;
  } cases[] = {
      {"@q\"x", 1}, {"@back\\slash", 1}, {"\t@tab", 1}, {"name_x%", 1},
      {"ёлка", 0},  // only ASCII letters lose their case
      {"Ёлка", 1}, {"@nobody", 0},
  };
  for (const auto& c : cases) {
    for (Repo* repo : {static_cast<Repo*>(&r), s.get()}) {
      auto got = repo->CountUnread(1, 0, kAnyTime, contains(c.needle));
      ASSERT_TRUE(got.ok()) << c.needle;
      EXPECT_EQ(got->Count, 4) << c.needle;
      EXPECT_EQ(got->Mentions, c.want) << c.needle << (repo == s.get() ? " (state file)" : " (database)");
    }
  }
}

// A mention counts only in the line's own text, not in a transcript, a file name or a reaction.
TEST(CountUnread, MentionsOnlyInTheLineText) {
  dbtest::DB db;
  dbRepo& r = db.open();
  State st;
  auto s = newStateRepo(st, [](const State&) { return base::Status::Ok(); });
  Line spoken{.ID = 1, .From = "bob", .Text = "голосовое", .File = Attachment{.ID = 5, .Name = "@alice.ogg"}};
  spoken.Transcript = Transcript{.Text = "скажи @alice", .By = "@alice"};
  Line reacted{.ID = 2, .From = "@alice", .Text = "без имени", .Reactions = {{.Emoji = "👍", .By = {{.Name = "@alice"}}}}};
  Line quoted{.ID = 3, .From = "bob", .Text = "он сказал: \"@alice\" \\ и ушёл"};
  for (const Line& l : {spoken, reacted, quoted}) {
    ASSERT_TRUE(*r.AddLine(1, l));
    ASSERT_TRUE(*s->AddLine(1, l));
  }
  for (Repo* repo : {static_cast<Repo*>(&r), s.get()}) {
    auto got = repo->CountUnread(1, 0, kAnyTime, mentionOf("alice"));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, (UnreadCounts{3, 1, 1})) << (repo == s.get() ? "state file" : "database");
  }
}

TEST(CountUnread, ClosedDatabaseFails) {
  dbtest::DB db;
  dbRepo& r = db.open();
  ASSERT_TRUE(r.Close().ok());
  EXPECT_TRUE(r.CountUnread(1, 0, kAnyTime, mentionOf("alice")).error().Is(errAccountClosed));
}

}  // namespace
}  // namespace velmora::store
