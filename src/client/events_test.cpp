/*
 * Checks the event queue at its limit and, separately, the nonce comparison on server replies. The
 * queue tests first fill all slots, then try each way of posting, using helper threads that free a
 * slot or close a signal after a short sleep.
 */
#include "client/events.h"

#include <gtest/gtest.h>

#include <thread>

#include "client/client.h"

namespace velmora::client {
namespace {

void fill(EventQueue& q) {
  while (q.Size() < q.Capacity()) ASSERT_TRUE(q.TryPost(Event{.Kind = EventWarning, .Text = "w"}));
}

TEST(EventQueueTest, FullQueueDropsOrdinaryEventsButKeepsClosedAndWiped) {
  EventQueue q;
  fill(q);
  EXPECT_FALSE(q.TryPost(Event{.Kind = EventWarning, .Text = "dropped"}));
  EXPECT_FALSE(q.TryPost(Event{.Kind = EventLine, .RoomID = 3}));
  EXPECT_TRUE(q.TryPost(Event{.Kind = EventDisconnected}));
  EXPECT_TRUE(q.TryPost(Event{.Kind = EventWiped}));
  EXPECT_FALSE(q.TryPost(Event{.Kind = EventRoom}));

  std::vector<EventKind> kinds;
  while (auto ev = q.TryTake()) {
    kinds.push_back(ev->Kind);
    EXPECT_NE(ev->Text, "dropped");
  }
  // 256 warnings plus the two kept notices make 258; the three refused events leave no trace.
  ASSERT_EQ(kinds.size(), kEventQueueSize + 2);
  // In posting order: the kept notices come after everything posted before them.
  EXPECT_EQ(kinds[kEventQueueSize], EventDisconnected);
  EXPECT_EQ(kinds[kEventQueueSize + 1], EventWiped);
}

TEST(EventQueueTest, WaitingPostsAndTakes) {
  EventQueue q;
  fill(q);
  EXPECT_FALSE(q.PostFor(Event{.Kind = EventPush211}, std::chrono::milliseconds(10)));

  Signal cancel;
  std::thread taker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.TryTake();
  });
  // The taker frees one slot and this post fills it again, so the queue is full for the cancelled
  // wait below.
  EXPECT_TRUE(q.PostWait(Event{.Kind = EventBarrier}, cancel));
  taker.join();

  Signal stop;
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.Close();
  });
  EXPECT_FALSE(q.PostWait(Event{.Kind = EventBarrier}, stop));
  closer.join();

  EventQueue empty;
  // The signal is closed before the call, so an empty queue gives nullopt without a wait.
  EXPECT_FALSE(empty.Take(Signal::Closed()).has_value());
  EXPECT_FALSE(empty.TakeFor(std::chrono::milliseconds(5)).has_value());
}

// Only a reply that carries a different, non-empty nonce is refused, as "abc124" is against
// "abc123". Text that is not JSON, an array, and a missing or empty nonce all pass.
TEST(CheckNonceTest, Cases) {
  struct Case {
    std::string reply;
    bool ok;
  } cases[] = {
      {"not json", true},
      {R"({"answer":1})", true},
      {R"({"nonce":""})", true},
      {R"({"nonce":"abc123"})", true},
      {R"({"nonce":"abc124"})", false},
      {R"(["nonce"])", true},
  };
  for (const auto& c : cases) {
    base::Status st = checkNonce(base::AsBytes(c.reply), "abc123");
    EXPECT_EQ(st.ok(), c.ok) << c.reply;
    if (!c.ok) {
      EXPECT_TRUE(st.Is(ErrReplyMismatch));
    }
  }
}

}  // namespace
}  // namespace velmora::client
