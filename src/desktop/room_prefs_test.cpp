/*
 * Drives the App's room preference setters and checks three results: the stored record, the events
 * sent to the page and the error text. Events collect in `rec_`, so a test notes its size before a
 * call and looks only at what came later. An account must be joined first, as the setters fail
 * without one. Closing a room also needs the server, which is why the connection is dropped only
 * at the end of that test.
 */
#include <gtest/gtest.h>

#include "desktop/conversation_test.h"

namespace velmora::desktop {
namespace {

class PrefsTest : public ConversationTest {
 protected:
  // A room without an entry reads as zero values here, so this cannot tell a dropped entry from a
  // zeroed one; `stored` can.
  store::RoomPrefs prefsOf(uint64_t r) {
    HistoryReads h{*cl(), 0};
    return h.prefs(r);
  }
  // Uses count, since indexing the map would create the very entry being looked for. The lock
  // guards the state while it is read.
  bool stored(uint64_t r) {
    auto c = cl();
    std::lock_guard l(c->mu);
    return c->State().RoomPrefs.count(r) != 0;
  }
  // Counts only events recorded from position `from` on, so those of earlier steps do not disturb
  // the result.
  int roomEvents(size_t from, uint64_t r) {
    int n = 0;
    for (const auto& p : payloads(rec_, from, "room")) n += p.value("id", uint64_t(0)) == r;
    return n;
  }
};

TEST_F(PrefsTest, PinningOrderAndTheRoomList) {
  App& app = makeApp();
  joined("alice");
  uint64_t a = room("альфа", {}), b = room("бета", {}), c = room("гамма", {});
  ASSERT_TRUE(app.SetPinned(b, true).ok());
  ASSERT_TRUE(app.SetPinned(c, true).ok());
  EXPECT_EQ(prefsOf(b).PinOrder, 1);
  EXPECT_EQ(prefsOf(c).PinOrder, 2);
  ASSERT_TRUE(app.SetPinned(b, true).ok());  // already pinned: keeps its place
  EXPECT_EQ(prefsOf(b).PinOrder, 1);
  ASSERT_TRUE(app.SetPinned(b, false).ok());
  EXPECT_EQ(prefsOf(b).PinOrder, 0);
  EXPECT_FALSE(stored(b));  // all zero again: the entry is gone
  ASSERT_TRUE(app.SetPinned(b, true).ok());
  // Room c still holds 2, so b comes back behind it with 3 and does not regain its old place 1.
  EXPECT_EQ(prefsOf(b).PinOrder, 3);

  size_t from = rec_.size();
  // With no rooms to announce, no event of any kind may appear.
  ASSERT_TRUE(app.SetPinOrder({}).ok());
  EXPECT_EQ(rec_.size(), from);
  ASSERT_TRUE(app.SetPinOrder({b, c}).ok());
  EXPECT_EQ(roomEvents(from, b), 1);
  EXPECT_EQ(roomEvents(from, c), 1);
  auto rooms = app.Rooms();
  ASSERT_TRUE(rooms.ok());
  ASSERT_EQ(rooms->size(), 3u);
  // Pins come first by their new orders, b with 1 and c with 2; the unpinned a follows.
  EXPECT_EQ((*rooms)[0].ID, b);
  EXPECT_EQ((*rooms)[1].ID, c);
  EXPECT_EQ((*rooms)[2].ID, a);

  // A room the cache does not know keeps its preferences but gets no event.
  from = rec_.size();
  ASSERT_TRUE(app.SetArchived(999, true).ok());
  EXPECT_TRUE(prefsOf(999).Archived);
  EXPECT_EQ(names(rec_, from, {"room"}).size(), 0u);
}

TEST_F(PrefsTest, MutesAndTheirEnd) {
  App& app = makeApp();
  // No account is joined yet, so the setter fails at client() before it touches any preference.
  EXPECT_EQ(app.SetMuted(1, true).Text(), "аккаунт закрыт");
  joined("alice");
  uint64_t r = room("тихая", {});
  struct {
    int64_t minutes;
    bool ok;
  } cases[] = {{0, true}, {1, true}, {527040, true}, {527041, false}, {-1, false}};
  for (const auto& c : cases) {
    base::Status st = app.MuteFor(r, c.minutes);
    EXPECT_EQ(st.ok(), c.ok) << c.minutes;
    if (!c.ok) {
      EXPECT_EQ(st.Text(), "срок: от минуты до года");
    }
  }
  ASSERT_TRUE(app.MuteFor(r, 0).ok());
  EXPECT_TRUE(prefsOf(r).Muted);
  EXPECT_EQ(prefsOf(r).MutedUntil, 0);

  // Read before the call, so the App's own clock reading can only be the same or later; hence the
  // check for at least 600000 ms, not equality.
  int64_t now = base::SystemClock().NowMs();
  ASSERT_TRUE(app.MuteFor(r, 10).ok());
  EXPECT_GE(prefsOf(r).MutedUntil, now + 600'000);
  size_t from = rec_.size();
  app.unmuteExpired(*cl(), now + 60'000);  // not yet
  EXPECT_EQ(roomEvents(from, r), 0);
  // The time is passed in, so an hour can go by without waiting. The ten-minute mute has ended,
  // and clearing it leaves the entry all zero.
  app.unmuteExpired(*cl(), now + 3'600'000);
  EXPECT_EQ(roomEvents(from, r), 1);
  EXPECT_FALSE(stored(r));

  ASSERT_TRUE(app.MuteFor(r, 10).ok());
  ASSERT_TRUE(app.SetMuted(r, false).ok());
  EXPECT_FALSE(stored(r));
  from = rec_.size();
  // The early unmute also cleared the end time, so nothing is left to expire and no second event
  // comes.
  app.unmuteExpired(*cl(), now + 3'600'000);
  EXPECT_EQ(roomEvents(from, r), 0);
}

TEST_F(PrefsTest, NotifyModesAndSounds) {
  App& app = makeApp();
  joined("alice");
  uint64_t r = room("звонкая", {});
  for (std::string m : {"", "all", "mentions", "off"}) EXPECT_TRUE(app.SetRoomNotify(r, m).ok()) << m;
  EXPECT_EQ(app.SetRoomNotify(r, "loud").Text(), "режим уведомлений: all, mentions или off");
  for (std::string s : {"", "off", "knock", "chime"}) EXPECT_TRUE(app.SetRoomSound(r, s).ok()) << s;
  // The last accepted value of the loop is the one that stays.
  EXPECT_EQ(prefsOf(r).Sound, "chime");
  EXPECT_EQ(app.SetRoomSound(r, "Knock").Text(), "звук уведомлений: такого нет");
}

TEST_F(PrefsTest, ClosingARoomOnTheServer) {
  App& app = makeApp();
  joined("alice");
  uint64_t r = room("закроем", {});
  EXPECT_EQ(app.SetRoomClosed(12345, true).Text(), "комната не найдена");
  size_t from = rec_.size();
  base::Status st = app.SetRoomClosed(r, true);
  ASSERT_TRUE(st.ok()) << st.Text();
  auto rooms = payloads(rec_, from, "room");
  ASSERT_FALSE(rooms.empty());
  // More than one "room" event may arrive after the call, so the newest one is checked.
  EXPECT_EQ(rooms.back()["readOnly"], true);
  goOffline();
  EXPECT_EQ(app.SetRoomClosed(r, false).Text(), "нет связи с сервером, попробуйте через минуту");
}

}  // namespace
}  // namespace velmora::desktop
