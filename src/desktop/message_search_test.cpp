/*
 * Checks message search at two levels. The first test calls the parser and normalSearch directly,
 * with no App. The second puts lines straight into the repository of a joined client, searches
 * them through the App, then clears one room after the other and reads the recorded events.
 */
#include <gtest/gtest.h>

#include "desktop/conversation_test.h"
#include "desktop/message_search.h"

namespace velmora::desktop {
namespace {

// The first row breaks two rules at once, which pins the order of the checks: the kind is judged
// before the period.
TEST(SearchChecks, OrderAndNormalForm) {
  struct {
    SearchRequest q;
    std::string err;
  } bad[] = {
      {{.Since = -1, .Kind = "photo"}, "неизвестный тип вложения"},
      {{.Since = 5, .Until = 5}, "неверный период"},
      {{.Since = 10, .Until = 5}, "неверный период"},
      {{.Until = -1}, "неверный период"},
      {{.Text = std::string(1001, 'a')}, "слишком длинный запрос"},
  };
  for (const auto& c : bad) EXPECT_EQ(normalSearch(c.q).error().Text(), c.err);

  // Exactly 1000 bytes is still accepted, against the 1001 refused above, and Since without Until
  // is a valid period.
  auto q = normalSearch({.Text = std::string(1000, 'a'), .From = "  @bob ", .Since = 5, .Kind = "voice"});
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->From, "bob");
  EXPECT_EQ(q->Limit, 50);
  // Zero, negative and too large limits all take the default; 500 itself is kept.
  for (int64_t limit : {0, -5, 501}) EXPECT_EQ(normalSearch({.Limit = limit})->Limit, 50) << limit;
  EXPECT_EQ(normalSearch({.Limit = 500})->Limit, 500);

  auto fromJson = ParseSearchRequest(base::Json::parse(R"({"room":7,"text":"x","limit":3,"kind":"file"})"));
  ASSERT_TRUE(fromJson.ok());
  EXPECT_EQ(fromJson->Room, 7u);
  EXPECT_EQ(fromJson->Limit, 3);
  EXPECT_FALSE(ParseSearchRequest(base::Json::parse(R"({"room":"seven"})")).ok());
}

TEST_F(ConversationTest, SearchAcrossRoomsAndClearingHistory) {
  App& app = makeApp();
  // No account is open before joined(), so there is no client to ask.
  EXPECT_EQ(app.SearchIndex().error().Text(), "аккаунт закрыт");
  joined("alice");
  uint64_t r = room("сад", {});
  {
    // The repository is used directly here, so the test takes the client's lock itself. The scope
    // must end before SearchMessages, which locks the same mutex.
    auto c = cl();
    std::lock_guard l(c->mu);
    int64_t t = base::SystemClock().NowMs();
    store::Line a{.ID = 1, .Time = t, .From = "bob", .Text = "красное яблоко"};
    store::Line b{.ID = 2, .Time = t + 1, .From = "alice", .Own = true, .Text = "зелёное яблоко"};
    store::Line d{.ID = 3, .Time = t + 2, .From = "bob", .Text = "груша"};
    ASSERT_TRUE(c->Repo().AddLine(r, a).ok());
    ASSERT_TRUE(c->Repo().AddLine(r, d).ok());
    // Room 77 exists only as stored history, so a hit there shows that the search covers rooms the
    // client has not joined.
    ASSERT_TRUE(c->Repo().AddLine(77, b).ok());
  }
  auto got = app.SearchMessages({.Text = "яблоко"});
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ(got->Hits.size(), 2u);
  // Compared as a set, since the order of the hits is not under test.
  std::set<uint64_t> rooms{got->Hits[0].Room, got->Hits[1].Room};
  EXPECT_EQ(rooms, (std::set<uint64_t>{r, 77}));
  auto j = base::Json(got->ToJson());
  EXPECT_TRUE(j["index"].contains("building"));
  EXPECT_EQ(j["cut"], false);

  // Both apple lines match the text; the author, cleaned to "bob", leaves only the first.
  auto byAuthor = app.SearchMessages({.Text = "яблоко", .From = " @bob"});
  ASSERT_TRUE(byAuthor.ok());
  ASSERT_EQ(byAuthor->Hits.size(), 1u);
  EXPECT_EQ(byAuthor->Hits[0].Line.Text, "красное яблоко");

  // A room outside the cache: "cleared" and no "room". (The connection's own "room" events of the
  // cached room may come at any time, so only the cleared rooms' events count.)
  auto roomsNamed = [&](size_t from, uint64_t id) {
    std::vector<std::string> out;
    auto all = rec_.all();
    for (size_t i = from; i < all.size(); ++i) {
      const auto& [name, p] = all[i];
      // The two events name their room under different keys, "id" and "room".
      if ((name == "room" && p["id"] == id) || (name == "cleared" && p["room"] == id)) out.push_back(name);
    }
    return out;
  };
  size_t from = rec_.size();
  ASSERT_TRUE(app.ClearHistory(77).ok());
  EXPECT_EQ(roomsNamed(from, 77), (std::vector<std::string>{"cleared"}));
  EXPECT_EQ(payloads(rec_, from, "cleared")[0], base::Json({{"room", 77}}));
  // Taken anew, so events from before this call do not count.
  from = rec_.size();
  ASSERT_TRUE(app.ClearHistory(r).ok());
  std::vector<std::string> seen = roomsNamed(from, r);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "cleared");
  EXPECT_EQ(seen.back(), "room");
  // Both rooms with a matching line are cleared by now, so nothing may be found.
  auto after = app.SearchMessages({.Text = "яблоко"});
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->Hits.empty());
}

}  // namespace
}  // namespace velmora::desktop
