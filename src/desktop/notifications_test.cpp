#include <gtest/gtest.h>

#include <date/date.h>

#include "desktop/conversation_test.h"
#include "desktop/reminders.h"

namespace velmora::desktop {
namespace {

constexpr int64_t kMinute = 60'000;

int64_t utcMs(int y, unsigned mo, unsigned d, int h, int mi) {
  date::sys_days day{date::year(y) / mo / d};
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             (day + std::chrono::hours(h) + std::chrono::minutes(mi)).time_since_epoch())
      .count();
}

// Alice's App on a fake clock, in UTC, with every notice handed to the shell recorded; bob writes
// to her from an App of his own.
class NotifyTest : public ConversationTest {
 protected:
  base::FakeClock clock_{base::TimePoint(std::chrono::milliseconds(utcMs(2026, 1, 15, 12, 0)))};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Notice> notices_;
  std::unique_ptr<peer> bob_;
  uint64_t room_ = 0;

  App& alice(const std::string& login = "alice", bool summarize = false) {
    App& app = makeApp([&](AppOptions& o) {
      o.Clock = &clock_;
      o.Sound = true;
      o.Summarize = summarize;
      o.Notify = [this](const Notice& n) {
        std::lock_guard l(mu_);
        notices_.push_back(n);
        cv_.notify_all();
      };
    });
    joined(login);
    local([](store::LocalSettings& l) { l.DeviceZone = "Etc/UTC"; });
    app.SetFocused(false);
    bob_ = otherUser("bob");
    room_ = room("общая", {"bob"});
    return app;
  }
  void local(const std::function<void(store::LocalSettings&)>& edit) { cl()->UpdateLocalSettings(edit); }
  void quietNight() {
    local([](store::LocalSettings& l) {
      l.QuietHours = true;
      l.QuietFrom = 1320;
      l.QuietTo = 420;
    });
  }
  // Bob's line as alice's "message" event shows it.
  base::Json says(const std::string& text, uint64_t replyTo = 0) {
    size_t from = rec_.size();
    EXPECT_TRUE(bob_->app->SendMessage(room_, text, replyTo, "").ok());
    int got = rec_.wait("message", [&](const base::Json& m) { return m["line"].value("text", "") == text; }, from);
    EXPECT_GE(got, 0) << text;
    return got >= 0 ? rec_.all()[size_t(got)].second : base::Json();
  }
  size_t notices() {
    std::lock_guard l(mu_);
    return notices_.size();
  }
  // Waits (bounded) until `n` notices were handed over; returns the last.
  Notice waitNotices(size_t n) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, std::chrono::seconds(20), [&] { return notices_.size() >= n; });
    EXPECT_EQ(notices_.size(), n);
    return notices_.empty() ? Notice{} : notices_.back();
  }
  store::RoomAlert alert() {
    auto all = cl()->RoomAlerts();
    auto it = all.find(room_);
    return it == all.end() ? store::RoomAlert{} : it->second;
  }
  // Moves the clock and waits for the reminder loop's pass at the new time.
  void advance(std::chrono::milliseconds d) {
    ASSERT_TRUE(clock_.WaitForSleepers(2));
    clock_.Advance(d);
  }
};

TEST_F(NotifyTest, DecisionsForOwnMutedRepliesQuietAndFocus) {
  App& app = alice("kate");
  // An own line: nothing is decided, and the counts are the room's.
  ASSERT_TRUE(app.SendMessage(room_, "моё", 0, "own1").ok());
  int own = rec_.wait("message", [](const base::Json& m) { return m["line"].value("text", "") == "моё"; });
  ASSERT_GE(own, 0);
  base::Json e = rec_.all()[size_t(own)].second;
  EXPECT_FALSE(e["mention"].get<bool>());
  EXPECT_FALSE(e.contains("reply"));
  EXPECT_FALSE(e["notified"].get<bool>());
  EXPECT_FALSE(e["sound"].get<bool>());
  uint64_t mine = e["line"]["id"];

  // A mention through the Kelvin sign counts, in the event and in the room's unread mentions.
  e = says("@\u212Aate, глянь");
  EXPECT_TRUE(e["mention"].get<bool>());
  EXPECT_EQ(e["mentions"], 1);
  EXPECT_TRUE(e["notified"].get<bool>());
  EXPECT_TRUE(e["sound"].get<bool>());
  EXPECT_EQ(waitNotices(1).Text, "@\u212Aate, глянь");

  // Muted without end: never, even a mention.
  ASSERT_TRUE(app.SetMuted(room_, true).ok());
  e = says("@kate срочно");
  EXPECT_TRUE(e["mention"].get<bool>());
  EXPECT_FALSE(e["notified"].get<bool>());
  ASSERT_TRUE(app.SetMuted(room_, false).ok());

  // Mentions only, replies not counted as addressed: a reply is flagged but not notified.
  ASSERT_TRUE(app.SetRoomNotify(room_, "mentions").ok());
  local([](store::LocalSettings& l) { l.NoReplyNotify = true; });
  e = says("ответ", mine);
  EXPECT_TRUE(e.value("reply", false));
  EXPECT_FALSE(e["notified"].get<bool>());
  local([](store::LocalSettings& l) { l.NoReplyNotify = false; });
  e = says("ответ снова", mine);
  EXPECT_TRUE(e["notified"].get<bool>());
  Notice n = waitNotices(2);
  EXPECT_TRUE(n.Reply);
  EXPECT_FALSE(n.Mention);
  ASSERT_TRUE(app.SetRoomNotify(room_, "").ok());

  // Quiet hours: a mention gets through with quiet_mentions on, and is held with it off.
  clock_.Set(base::TimePoint(std::chrono::milliseconds(utcMs(2026, 1, 15, 23, 0))));
  quietNight();
  local([](store::LocalSettings& l) { l.QuietMentions = true; });
  e = says("@kate ночью");
  EXPECT_TRUE(e["notified"].get<bool>());
  waitNotices(3);
  local([](store::LocalSettings& l) { l.QuietMentions = false; });
  e = says("@kate ещё ночью");
  EXPECT_FALSE(e["notified"].get<bool>());
  EXPECT_EQ(alert().HeldCount, 1);
  EXPECT_TRUE(alert().HeldMention);
  local([](store::LocalSettings& l) { l.QuietHours = false; });

  // At the window nothing is notified, whatever the mode.
  app.SetFocused(true);
  e = says("@kate при тебе");
  EXPECT_FALSE(e["notified"].get<bool>());
  EXPECT_EQ(notices(), 3u);
}

TEST(NoticeText, VoiceMessageWithoutText) {
  store::Line l;
  l.File = store::Attachment{};
  l.File->Voice = true;
  EXPECT_EQ(noticeText(l), "🎤 Голосовое сообщение");
  l.Text = "подпись";
  EXPECT_EQ(noticeText(l), "подпись");
  l.File->Voice = false;
  l.Text = "";
  EXPECT_EQ(noticeText(l), "");
}

TEST_F(NotifyTest, HeldLinesBecomeOneNoticeThenRemindersUntilRead) {
  App& app = alice();
  clock_.Set(base::TimePoint(std::chrono::milliseconds(utcMs(2026, 1, 15, 23, 0))));
  quietNight();
  local([](store::LocalSettings& l) {
    l.Remind = true;
    l.RemindEvery = 5;
    l.RemindTimes = 2;
  });
  uint64_t last = 0;
  for (const char* t : {"раз", "два", "три"}) {
    base::Json e = says(t);
    EXPECT_FALSE(e["notified"].get<bool>());
    last = e["line"]["id"];
  }
  EXPECT_EQ(alert().HeldCount, 3);
  EXPECT_EQ(alert().HeldLast, last);
  int64_t seven = utcMs(2026, 1, 16, 7, 0);
  ASSERT_GE(rec_.wait("alarm", [&](const base::Json& a) { return a["at"] == seven; }), 0);

  // Quiet time ends at 07:00: one count notice.
  advance(std::chrono::milliseconds(seven - clock_.NowMs()));
  Notice n = waitNotices(1);
  EXPECT_EQ(n.Count, 3);
  EXPECT_EQ(n.Rooms, 1);
  EXPECT_EQ(n.Room, room_);
  EXPECT_EQ(n.Line, last);
  EXPECT_EQ(n.RoomName, "общая");
  EXPECT_FALSE(n.Remind);
  EXPECT_EQ(n.Compose(true), std::make_pair(std::string("#общая"), std::string("3 новых сообщения")));
  ASSERT_GE(rec_.wait("chime"), 0);
  EXPECT_EQ(alert().HeldCount, 0);
  EXPECT_EQ(alert().RemindLine, last);
  EXPECT_EQ(alert().RemindLeft, 2);

  // Two reminders, one interval apart, then none.
  advance(std::chrono::minutes(5));
  n = waitNotices(2);
  EXPECT_TRUE(n.Remind);
  EXPECT_EQ(n.Count, 3);
  advance(std::chrono::minutes(5));
  n = waitNotices(3);
  EXPECT_TRUE(n.Remind);
  EXPECT_EQ(alert(), store::RoomAlert{});
  advance(std::chrono::minutes(5));
  ASSERT_TRUE(app.RunReminders().ok());
  EXPECT_EQ(notices(), 3u);

  // A shown line arms a reminder; reading the room stops it with "unnotify".
  base::Json e = says("днём");
  EXPECT_TRUE(e["notified"].get<bool>());
  waitNotices(4);
  EXPECT_EQ(alert().RemindLeft, 2);
  ASSERT_TRUE(app.MarkRead(room_, e["line"]["id"]).ok());
  size_t from = rec_.size();
  advance(std::chrono::minutes(5));
  ASSERT_GE(rec_.wait("unnotify", [&](const base::Json& r) { return r == room_; }, from), 0);
  EXPECT_EQ(alert(), store::RoomAlert{});
  EXPECT_EQ(notices(), 4u);

  // Held lines read meanwhile: nothing is shown and the held state is gone.
  local([&](store::LocalSettings& l) { l.QuietUntil = clock_.NowMs() + 10 * kMinute; });
  e = says("тихо");
  EXPECT_FALSE(e["notified"].get<bool>());
  EXPECT_EQ(alert().HeldCount, 1);
  ASSERT_TRUE(app.MarkRead(room_, e["line"]["id"]).ok());
  advance(std::chrono::minutes(11));
  for (int i = 0; i < 2000 && alert().HeldCount != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(alert(), store::RoomAlert{});
  EXPECT_EQ(notices(), 4u);

  // The wake-up time is told only when it changes.
  ASSERT_TRUE(app.RunReminders().ok());
  int alarms = rec_.count("alarm");
  ASSERT_TRUE(app.RunReminders().ok());
  ASSERT_TRUE(app.RunReminders().ok());
  EXPECT_EQ(rec_.count("alarm"), alarms);
}

TEST_F(NotifyTest, HeldNoticesSurviveARestart) {
  App& app = alice();
  local([&](store::LocalSettings& l) { l.QuietUntil = clock_.NowMs() + 30 * kMinute; });
  base::Json e = says("пока тихо");
  EXPECT_FALSE(e["notified"].get<bool>());
  ASSERT_EQ(alert().HeldCount, 1);

  app.Lock();
  size_t from = rec_.size();
  ASSERT_TRUE(app.Unlock(kPass).ok());
  // The first pass runs before the connect lists the rooms: it must keep the entry.
  ASSERT_GE(rec_.wait("alarm", nullptr, from), 0);
  ASSERT_GE(rec_.wait("status", online, from), 0);
  EXPECT_EQ(alert().HeldCount, 1);
  app.SetFocused(false);
  advance(std::chrono::minutes(31));
  Notice n = waitNotices(1);
  EXPECT_EQ(n.Count, 0);
  EXPECT_EQ(n.Text, "пока тихо");
  EXPECT_EQ(n.From, "bob");

  // Once the rooms are listed, an entry of a room that is gone is removed at the next pass.
  cl()->UpdateRoomAlerts([](const auto& at) { at(424242).HeldCount = 2; });
  ASSERT_TRUE(app.RunReminders().ok());
  EXPECT_FALSE(cl()->RoomAlerts().contains(424242));
}

TEST_F(NotifyTest, RoomSettersCheckTheirValues) {
  App& app = alice();
  struct C {
    std::string mode;
    int64_t a, b;
    std::string want;
  } quiet[] = {
      {"", 5, 6, ""},
      {"off", 5, 6, ""},
      {"own", 1320, 420, ""},
      {"own", 600, 600, "тихие часы: время от 00:00 до 23:59, начало и конец разные"},
      {"own", 0, 1440, "тихие часы: время от 00:00 до 23:59, начало и конец разные"},
      {"own", -1, 5, "тихие часы: время от 00:00 до 23:59, начало и конец разные"},
      {"loud", 0, 1, "тихие часы: как в настройках, свои или нет"},
  };
  for (const auto& c : quiet) EXPECT_EQ(app.SetRoomQuiet(room_, c.mode, c.a, c.b).Text(), c.want) << c.mode;
  auto prefs = [&] { return HistoryReads{*cl(), clock_.NowMs()}.prefs(room_); };
  EXPECT_EQ(prefs().Quiet, "own");
  EXPECT_EQ(prefs().QuietFrom, 1320);
  ASSERT_TRUE(app.SetRoomQuiet(room_, "off", 5, 6).ok());
  EXPECT_EQ(prefs().QuietFrom, 0);

  C remind[] = {
      {"on", 61, 1, "напоминания: через 1–60 минут"},
      {"on", -1, 1, "напоминания: через 1–60 минут"},
      {"on", 5, 11, "напоминания: от 1 до 10 раз"},
      {"sometimes", 5, 1, "напоминания: как в настройках, свои или нет"},
      {"off", 99, 99, ""},
      {"on", 0, 0, ""},
  };
  for (const auto& c : remind) EXPECT_EQ(app.SetRoomRemind(room_, c.mode, c.a, c.b).Text(), c.want) << c.mode << c.a;
  // Every 0 and times 0 take the device's values.
  store::LocalSettings s;
  s.RemindEvery = 7;
  s.RemindTimes = 4;
  remindRule r = remindRuleOf(s, prefs());
  EXPECT_TRUE(r.on);
  EXPECT_EQ(r.every * 100 + r.times, 704);
  s = {};
  r = remindRuleOf(s, prefs());
  EXPECT_EQ(r.every * 100 + r.times, 503);
  ASSERT_TRUE(app.SetRoomRemind(room_, "off", 9, 9).ok());
  EXPECT_FALSE(remindRuleOf(s, prefs()).on);
  EXPECT_EQ(prefs().RemindEvery, 0);

  app.Lock();
  EXPECT_EQ(app.SetRoomQuiet(room_, "", 0, 0).Text(), "аккаунт закрыт");
  EXPECT_EQ(app.SetRoomRemind(room_, "", 0, 0).Text(), "аккаунт закрыт");
  EXPECT_EQ(app.RunReminders().Text(), "аккаунт закрыт");
}

TEST_F(NotifyTest, AReconnectBurstIsOneSummaryWithOneChime) {
  App& app = alice("alice", true);
  local([](store::LocalSettings& l) {
    l.SoundChosen = true;
    l.NotifySound = true;
  });
  goOffline();
  for (const char* t : {"раз", "два", "три"}) ASSERT_TRUE(bob_->app->SendMessage(room_, t, 0, "").ok());
  size_t from = rec_.size();
  goOnline();
  ASSERT_GE(rec_.wait("message", [](const base::Json& m) { return m["line"].value("text", "") == "три"; }, from), 0);
  Notice n = waitNotices(1);
  EXPECT_EQ(n.Count, 3);
  EXPECT_EQ(n.Rooms, 1);
  EXPECT_EQ(n.Line, 0u);
  ASSERT_GE(rec_.wait("chime", nullptr, from), 0);
  EXPECT_EQ(rec_.count("chime"), 1);
  (void)app;
}

}  // namespace
}  // namespace velmora::desktop
