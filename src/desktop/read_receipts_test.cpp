#include <gtest/gtest.h>

#include "desktop/conversation_test.h"

namespace velmora::desktop {
namespace {

// What the other member's App shows after this user read the room: the "receipts" event and the
// receipts of the room page, each naming the reader and the line read up to.
TEST_F(ConversationTest, ReadingARoomSendsTheReceiptTheOtherMemberSees) {
  serverWith(proto::FeatureMutations);
  App& app = makeApp();
  joined("alice");
  auto bob = otherUser("bob");
  uint64_t r = room("общая", {"bob"});
  ASSERT_TRUE(bob->app->SendMessage(r, "привет", 0, "k1").ok());
  int got = rec_.wait("message", [](const base::Json& m) { return m["line"].value("text", "") == "привет"; });
  ASSERT_GE(got, 0);
  uint64_t id = rec_.all()[size_t(got)].second["line"]["id"];

  size_t from = bob->rec.size();
  ASSERT_TRUE(app.MarkRead(r, id).ok());
  // The batch would go out after its 2 s; sending it now is the same step without the wait.
  cl()->SendReceipts();
  auto readBy = [&](const base::Json& e) {
    if (e.value("room", uint64_t(0)) != r || !e.contains("receipts")) return false;
    for (const auto& x : e["receipts"]) {
      if (x.value("name", "") == "alice" && x.value("upTo", uint64_t(0)) == id) return true;
    }
    return false;
  };
  ASSERT_GE(bob->rec.wait("receipts", readBy, from), 0);
  auto page = bob->app->ShowRoom(r, 10);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->Receipts.size(), 1u);
  EXPECT_EQ(page->Receipts[0].Name, "alice");
  EXPECT_EQ(page->Receipts[0].UpTo, id);

  // Reading the same line again tells nobody anything new.
  int sends = srv_->Requests(proto::TypeSend);
  ASSERT_TRUE(app.MarkRead(r, id).ok());
  cl()->SendReceipts();
  EXPECT_EQ(srv_->Requests(proto::TypeSend), sends);
}

// A room read while offline: the batch finds no link and keeps the receipt, and the next connect
// sends it without any further read.
TEST_F(ConversationTest, AReadWhileOfflineReachesTheOtherMemberAfterTheReconnect) {
  serverWith(proto::FeatureMutations);
  App& app = makeApp();
  joined("alice");
  auto bob = otherUser("bob");
  uint64_t r = room("общая", {"bob"});
  ASSERT_TRUE(bob->app->SendMessage(r, "привет", 0, "k1").ok());
  int got = rec_.wait("message", [](const base::Json& m) { return m["line"].value("text", "") == "привет"; });
  ASSERT_GE(got, 0);
  uint64_t id = rec_.all()[size_t(got)].second["line"]["id"];

  goOffline();
  int sends = srv_->Requests(proto::TypeSend);
  ASSERT_TRUE(app.MarkRead(r, id).ok());
  // The batch's 2 s are up while offline.
  cl()->SendReceipts();
  EXPECT_EQ(srv_->Requests(proto::TypeSend), sends);

  size_t from = bob->rec.size();
  goOnline();
  auto readBy = [&](const base::Json& e) {
    if (e.value("room", uint64_t(0)) != r || !e.contains("receipts")) return false;
    for (const auto& x : e["receipts"]) {
      if (x.value("name", "") == "alice" && x.value("upTo", uint64_t(0)) == id) return true;
    }
    return false;
  };
  EXPECT_GE(bob->rec.wait("receipts", readBy, from, std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace velmora::desktop
