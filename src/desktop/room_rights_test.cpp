#include <gtest/gtest.h>

#include "desktop/conversation_test.h"
#include "desktop/message_actions.h"

namespace velmora::desktop {
namespace {

const RoomView* named(const std::vector<RoomView>& rooms, uint64_t id) {
  for (const auto& v : rooms) {
    if (v.ID == id) return &v;
  }
  return nullptr;
}

// The room view says what message actions the room allows, and each line view what the user
// may do with that line; the page offers editing only where these say so.
TEST_F(ConversationTest, RoomAndLineViewsCarryTheActionsAndRights) {
  serverWith(proto::FeatureMutations);
  App& app = makeApp();
  joined("alice");
  auto bob = otherUser("bob");
  uint64_t r = room("общая", {"bob"});
  ASSERT_TRUE(app.SendMessage(r, "моё", 0, "k1").ok());
  ASSERT_TRUE(bob->app->SendMessage(r, "бобово", 0, "k2").ok());
  ASSERT_GE(rec_.wait("message", [](const base::Json& m) { return m["line"].value("text", "") == "бобово"; }), 0);

  auto rooms = app.Rooms();
  ASSERT_TRUE(rooms.ok());
  const RoomView* v = named(*rooms, r);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->Actions.Mutations);
  EXPECT_EQ(v->Actions.Reason, "");
  EXPECT_TRUE(v->Actions.Admin);  // the room's creator
  EXPECT_EQ(v->Actions.Reactions.size(), 16u);
  EXPECT_TRUE(v->Actions.ReactionsWait.empty());
  EXPECT_EQ(v->Actions.EditHours, 48);
  ASSERT_TRUE(v->Last.has_value());
  EXPECT_FALSE(v->Last->CanEdit);  // bob's line

  // Bob is no admin in alice's room: he may change only his own line.
  auto bobs = bob->app->Rooms();
  ASSERT_TRUE(bobs.ok());
  ASSERT_NE(named(*bobs, r), nullptr);
  EXPECT_FALSE(named(*bobs, r)->Actions.Admin);

  auto page = app.ShowRoom(r, 10);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->Lines.size(), 2u);
  struct {
    std::string text;
    bool edit, del;
  } want[] = {{"моё", true, true}, {"бобово", false, true}};  // an admin deletes anybody's line
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(page->Lines[i].Text, want[i].text);
    EXPECT_EQ(page->Lines[i].CanEdit, want[i].edit) << want[i].text;
    EXPECT_EQ(page->Lines[i].CanDelete, want[i].del) << want[i].text;
  }
  auto bobPage = bob->app->ShowRoom(r, 10);
  ASSERT_TRUE(bobPage.ok());
  ASSERT_EQ(bobPage->Lines.size(), 2u);
  EXPECT_FALSE(bobPage->Lines[0].CanEdit);
  EXPECT_FALSE(bobPage->Lines[0].CanDelete);
  EXPECT_TRUE(bobPage->Lines[1].CanEdit);
}

TEST_F(ConversationTest, AServerWithoutMessageChangesOffersNoneAndQueuedLinesRetrySafely) {
  App& app = makeApp();
  joined("alice");
  auto bob = otherUser("bob");
  uint64_t r = room("общая", {"bob"});
  ASSERT_TRUE(app.SendMessage(r, "моё", 0, "k1").ok());
  auto rooms = app.Rooms();
  ASSERT_TRUE(rooms.ok());
  const RoomView* v = named(*rooms, r);
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(v->Actions.Mutations);
  EXPECT_EQ(v->Actions.Reason, mutationsReason("server", {}));
  // The line's own rights stay as the author rule gives them; the page shows them disabled with
  // the room's reason.
  auto page = app.ShowRoom(r, 10);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->Lines.size(), 1u);
  EXPECT_TRUE(page->Lines[0].CanEdit);

  // A message queued offline was never sent, so sending it again cannot make a duplicate.
  goOffline();
  ASSERT_TRUE(app.SendMessage(r, "в очереди", 0, "k2").ok());
  page = app.ShowRoom(r, 10);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->Lines.size(), 2u);
  EXPECT_EQ(page->Lines[1].Key, "k2");
  EXPECT_EQ(page->Lines[1].Status, "queued");
  EXPECT_TRUE(page->Lines[1].SafeRetry);
}

}  // namespace
}  // namespace velmora::desktop
