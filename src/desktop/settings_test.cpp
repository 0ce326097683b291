// Settings: the checks of a save, the view over the device's and the server's settings, saving
// online and offline, and the shared time zone that follows the computer's.
#include "desktop/settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop/conversation_test.h"

namespace velmora::desktop {
namespace {

// A form that passes checkSettings and serves as the starting point for the tests. Theme, Notify,
// SendKey and Density are filled because an empty value is refused there, while the appearance
// fields stay empty. The quiet bounds are minutes after midnight: 1380 is 23:00 and 480 is 08:00.
Settings valid() {
  Settings s;
  s.Theme = "system";
  s.Notify = "all";
  s.AutoLockMinutes = 15;
  s.SendKey = "enter";
  s.Density = "normal";
  s.QuietFrom = 1380;
  s.QuietTo = 480;
  return s;
}

// Most cases break one field of a valid form, so the text can only come from that check. The last
// two break two fields and fix the order: the theme is reported before the reminders, and the
// palette before the auto-lock. Moving a check inside checkSettings can therefore fail here.
TEST(SettingsChecks, TheFirstFailingCheckIsTheText) {
  struct {
    std::function<void(Settings&)> edit;
    const char* want;
  } cases[] = {
      {[](Settings& s) { s.Theme = "blue"; }, "тема: system, light или dark"},
      {[](Settings& s) { s.Theme = ""; }, "тема: system, light или dark"},
      {[](Settings& s) { s.Notify = "some"; }, "уведомления: all, mentions или off"},
      {[](Settings& s) { s.SendKey = ""; }, "неизвестное значение настройки"},
      {[](Settings& s) { s.Density = ""; }, "неизвестное значение настройки"},
      {[](Settings& s) { s.Palette = "neon"; }, "неизвестное значение настройки"},
      {[](Settings& s) { s.ChatPattern = "stars"; }, "неизвестное значение настройки"},
      {[](Settings& s) { s.MySide = "middle"; }, "неизвестное значение настройки"},
      {[](Settings& s) { s.MarkPhones = "all"; }, "неизвестное значение настройки"},
      {[](Settings& s) { s.AgentColor = "red"; }, "неизвестное значение настройки"},
      {[](Settings& s) { s.ReadReceipts = "maybe"; }, "неизвестное значение настройки"},
      {[](Settings& s) { s.TimeZoneMode = "local"; }, "часовой пояс: auto, manual или hidden"},
      {[](Settings& s) { s.AutoLockMinutes = 1441; }, "автоблокировка: от 0 до 1440 минут или -1 (сразу)"},
      {[](Settings& s) { s.AutoLockMinutes = -2; }, "автоблокировка: от 0 до 1440 минут или -1 (сразу)"},
      {[](Settings& s) { s.QuietFrom = 1440; }, "тихий режим: время от 00:00 до 23:59"},
      {[](Settings& s) { s.QuietTo = -1; }, "тихий режим: время от 00:00 до 23:59"},
      {[](Settings& s) { s.QuietUntil = -2; }, "тихий режим: время от 00:00 до 23:59"},
      {[](Settings& s) { s.RemindEvery = 61; }, "напоминания: через 1–60 минут"},
      {[](Settings& s) { s.RemindTimes = 11; }, "напоминания: от 1 до 10 раз"},
      // Order: the theme is checked before anything else.
      {[](Settings& s) { s.RemindTimes = 11; s.Theme = "x"; }, "тема: system, light или dark"},
      {[](Settings& s) { s.AutoLockMinutes = 5000; s.Palette = "x"; }, "неизвестное значение настройки"},
  };
  for (const auto& c : cases) {
    Settings s = valid();
    c.edit(s);
    base::Status st = checkSettings(s);
    // Stops on an accepted form, since the text comparison below needs a failed status. The wanted
    // text names the case in the output.
    ASSERT_FALSE(st.ok()) << c.want;
    EXPECT_EQ(st.Text(), c.want);
  }
  // Special values that must pass: -1 is accepted for the lock and for QuietUntil, where -2 is
  // refused above. A zero reminder passes although the text asks for 1–60, as it stands for the
  // default. Mode "manual" passes with no zone set, because the zone itself is tested by
  // SaveSettings.
  Settings edges = valid();
  edges.AutoLockMinutes = -1;
  edges.QuietUntil = -1;
  edges.RemindEvery = 0;
  edges.RemindTimes = 0;
  edges.TimeZoneMode = "manual";
  EXPECT_TRUE(checkSettings(edges).ok());
}

// storeDevicePart merges into the stored record instead of replacing it. The form leaves Palette
// and MySide empty, so "forest" and "right" stay, while the filled ChatPattern is written. A
// stored field that the form does not set has to survive too.
TEST(SettingsChecks, EmptyAppearanceChoicesKeepWhatIsStored) {
  store::LocalSettings l;
  l.Palette = "forest";
  l.MySide = "right";
  l.GeminiKey = "kept";
  Settings s = valid();
  s.ChatPattern = "rain";
  s.NotifyReplies = false;
  storeDevicePart(s, l);
  EXPECT_EQ(l.Palette, "forest");
  EXPECT_EQ(l.MySide, "right");
  EXPECT_EQ(l.ChatPattern, "rain");
  // Stored inverted: NotifyReplies false in the form becomes NoReplyNotify true on the device.
  EXPECT_TRUE(l.NoReplyNotify);
  // Storing sets both marks itself; neither was set on the record beforehand.
  EXPECT_TRUE(l.AutoLockChosen);
  EXPECT_TRUE(l.SoundChosen);
  EXPECT_EQ(l.GeminiKey, "kept");
}

// Adds direct access to the signed-in user's settings in the test server's model, so a test can
// compare what the app shows with what the server really holds.
class SettingsTest : public ConversationTest {
 protected:
  // Returns a copy, so the caller can compare it after the model's lock is gone. Each call reads
  // the model anew; a result kept from before a save stays old.
  proto::MySettings serverSettings() {
    proto::MySettings out;
    uint64_t id;
    {
      // The client first: the App's lock is never taken under the client's.
      auto c = cl();
      std::lock_guard l(c->mu);
      id = c->State().UserID;
    }
    // The block above has already released the client's mutex, so it is not held while the model
    // is locked.
    srv_->model().Locked([&](testserver::World& w) { out = w.admin.users[id].Settings; });
    return out;
  }
  // Changes the model directly, not through the app. Tests that need the app to see the change
  // call refetch() afterwards.
  void editServer(const std::function<void(proto::MySettings&)>& edit) {
    uint64_t id;
    {
      // The client first: the App's lock is never taken under the client's.
      auto c = cl();
      std::lock_guard l(c->mu);
      id = c->State().UserID;
    }
    srv_->model().Locked([&](testserver::World& w) { edit(w.admin.users[id].Settings); });
  }
  // Goes offline and back, and returns the "settings" event of the fetch that follows the connect.
  base::Json refetch() {
    goOffline();
    // Taken after going offline and before connecting, so a synced event of an earlier connect
    // cannot satisfy the wait.
    size_t from = rec_.size();
    goOnline();
    int at = rec_.wait("settings", [](const base::Json& s) { return s["synced"] == true; }, from);
    EXPECT_GE(at, 0);
    // EXPECT_GE lets the function go on, so a failed wait must not be used as an index; the caller
    // gets a null value.
    return at < 0 ? base::Json() : rec_.all()[at].second;
  }
};

TEST_F(SettingsTest, TheViewOfAFreshAccount) {
  makeApp();
  joined();
  // The view is complete only after the server's part has been fetched, so the checks wait for the
  // first synced event.
  ASSERT_GE(rec_.wait("settings", [](const base::Json& s) { return s["synced"] == true; }), 0);
  auto s = app_->GetSettings();
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(s->Theme, "system");
  EXPECT_EQ(s->Notify, "all");
  EXPECT_EQ(s->AutoLockMinutes, 15);
  EXPECT_EQ(s->SendKey, "enter");
  EXPECT_EQ(s->Density, "normal");
  EXPECT_EQ(s->QuietFrom, 1380);
  EXPECT_EQ(s->QuietTo, 480);
  EXPECT_EQ(s->RemindEvery, 5);
  EXPECT_EQ(s->RemindTimes, 3);
  EXPECT_EQ(s->Palette, "velmora");
  EXPECT_EQ(s->ChatPattern, "on");
  EXPECT_EQ(s->MySide, "left");
  EXPECT_EQ(s->MarkAgents, "both");
  EXPECT_EQ(s->AgentColor, "auto");
  EXPECT_EQ(s->ReadReceipts, "on");
  // This server was not given the time zone feature, so the view says the zone is not shared. The
  // last test turns the feature on and expects TimeZoneShared to be true.
  EXPECT_EQ(s->TimeZoneMode, "hidden");
  EXPECT_FALSE(s->TimeZoneShared);
  EXPECT_TRUE(s->Synced);
  EXPECT_TRUE(s->NotifyReplies);
  // Pins the shape of the JSON: its first key, its last key and 32 keys in all. A field added to
  // Settings::ToJson must be counted here.
  auto keys = s->ToJson();
  std::vector<std::string> order;
  for (auto it = keys.begin(); it != keys.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order.front(), "theme");
  EXPECT_EQ(order.back(), "timeZoneShared");
  EXPECT_EQ(order.size(), 32u);

  // Theme() still answers after the lock, while reading the settings or changing the theme fails
  // with the closed account text.
  app_->Lock();
  EXPECT_EQ(app_->Theme(), "system");
  EXPECT_EQ(app_->GetSettings().error().Text(), "аккаунт закрыт");
  EXPECT_EQ(app_->SetTheme("dark").Text(), "аккаунт закрыт");
}

TEST_F(SettingsTest, SavingOnlineWritesTheServerPartAndKeepsItsOtherFields) {
  makeApp();
  joined();
  ASSERT_GE(rec_.wait("settings", [](const base::Json& s) { return s["synced"] == true; }), 0);
  // VideoQuality and Unknown are not touched by the save below, so they show whether it builds on
  // the server's record or overwrites it. Notify 3 is shown as "off", and the save writes "off"
  // back as 2.
  editServer([](proto::MySettings& m) {
    m.Notify = 3;
    m.VideoQuality = 2;
    m.Unknown = {0x13, 0x01, 0x07};  // field 9: one byte, a field this client does not know
  });
  base::Json view = refetch();
  EXPECT_EQ(view["notify"], "off");

  auto s = app_->GetSettings();
  ASSERT_TRUE(s.ok());
  s->Theme = "dark";
  s->ReadReceipts = "off";
  s->QuietHours = false;
  // Marked before the save, because its event may arrive before SaveSettings returns.
  size_t from = rec_.size();
  ASSERT_TRUE(app_->SaveSettings(*s).ok());
  proto::MySettings m = serverSettings();
  EXPECT_EQ(m.Theme, "dark");
  EXPECT_EQ(m.Notify, 2u);
  EXPECT_TRUE(m.HideReadReceipts);
  EXPECT_EQ(m.VideoQuality, 2u);
  EXPECT_EQ(m.Unknown, (base::Bytes{0x13, 0x01, 0x07}));
  EXPECT_GE(rec_.wait("settings", [](const base::Json& v) { return v["theme"] == "dark"; }, from), 0);
  // The quiet bounds shown for unset hours are what the save stores.
  store::LocalSettings local = cl()->LocalSettings();
  // Both hours are stored even though QuietHours was saved as off.
  EXPECT_EQ(local.QuietFrom, 1380);
  EXPECT_EQ(local.QuietTo, 480);

  // The default theme has two forms: the server holds an empty string, and the app reads it back
  // as "system".
  ASSERT_TRUE(app_->SetTheme("system").ok());
  EXPECT_EQ(serverSettings().Theme, "");
  EXPECT_EQ(app_->Theme(), "system");
}

TEST_F(SettingsTest, QuietUntilAndReminderDefaultsReadBack) {
  makeApp();
  joined();
  auto s = app_->GetSettings();
  ASSERT_TRUE(s.ok());
  // One minute in the past, in milliseconds. A quiet period that has ended reads back as 0 and
  // Quiet is false, so an old end time never reaches the form.
  s->QuietUntil = base::SystemClock().NowMs() - 60'000;
  s->RemindEvery = 0;
  s->RemindTimes = 0;
  ASSERT_TRUE(app_->SaveSettings(*s).ok());
  s = app_->GetSettings();
  EXPECT_EQ(s->QuietUntil, 0);
  EXPECT_EQ(s->RemindEvery, 5);
  EXPECT_EQ(s->RemindTimes, 3);
  EXPECT_FALSE(s->Quiet);

  // -1 is a quiet period without an end: it is not treated as a past time, so it reads back
  // unchanged and Quiet is on.
  s->QuietUntil = -1;
  ASSERT_TRUE(app_->SaveSettings(*s).ok());
  s = app_->GetSettings();
  EXPECT_EQ(s->QuietUntil, -1);
  EXPECT_TRUE(s->Quiet);
}

TEST_F(SettingsTest, OfflineTheDevicePartIsStoredAndTheServerPartWaits) {
  makeApp();
  joined();
  ASSERT_GE(rec_.wait("settings", [](const base::Json& s) { return s["synced"] == true; }), 0);
  goOffline();
  auto s = app_->GetSettings();
  ASSERT_TRUE(s.ok());
  s->Density = "compact";
  // Only Density differs from the view, so there is nothing to send and the save succeeds without
  // a connection.
  ASSERT_TRUE(app_->SaveSettings(*s).ok()) << "device settings alone need no server";

  // One server field and one device field change together. The save returns an error, yet SendKey
  // is already stored: a failed status here does not mean that nothing was saved.
  s->Theme = "dark";
  s->SendKey = "mod-enter";
  size_t from = rec_.size();
  base::Status st = app_->SaveSettings(*s);
  EXPECT_EQ(st.Text(),
            "нет связи: тема, уведомления, отметки о прочтении и часовой пояс сохранятся, когда появится связь с сервером");
  EXPECT_EQ(cl()->LocalSettings().SendKey, "mod-enter");
  EXPECT_EQ(cl()->LocalSettings().Density, "compact");
  // With no condition the first settings event after the mark is taken. It is sent although the
  // save failed, and brings the page back to the theme still in force.
  int at = rec_.wait("settings", nullptr, from);
  ASSERT_GE(at, 0);
  EXPECT_EQ(rec_.all()[at].second["theme"], "system");
  EXPECT_EQ(serverSettings().Theme, "");
}

// Both threads change the same device record. Each write must read, change and store it as one
// step; a writer that stored an older whole copy would undo the other's key. Both loops end at i =
// 49, an odd number, hence "Asia/Tokyo" and "compact".
TEST_F(SettingsTest, WritersOfDifferentDeviceKeysKeepEachOthersChanges) {
  makeApp();
  joined();
  std::thread zones([&] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(app_->SetDeviceTimeZone(i % 2 ? "Asia/Tokyo" : "Europe/Riga").ok());
  });
  // Read once for all fifty saves, so the form grows stale while the other thread changes the
  // zone. Saving it must not bring an old DeviceZone back.
  auto s = app_->GetSettings();
  ASSERT_TRUE(s.ok());
  for (int i = 0; i < 50; ++i) {
    s->Density = i % 2 ? "compact" : "normal";
    ASSERT_TRUE(app_->SaveSettings(*s).ok());
  }
  zones.join();
  store::LocalSettings l = cl()->LocalSettings();
  EXPECT_EQ(l.DeviceZone, "Asia/Tokyo");
  EXPECT_EQ(l.Density, "compact");
}

TEST_F(SettingsTest, TheSharedZoneFollowsTheComputer) {
  serverWith(proto::FeatureTimeZones);
  makeApp();
  joined();
  ASSERT_GE(rec_.wait("settings", [](const base::Json& s) { return s["synced"] == true; }), 0);
  // "Local" is refused just like a made-up name, both as the computer's zone and, further down, as
  // a manual one.
  EXPECT_EQ(app_->SetDeviceTimeZone("Local").Text(), "неизвестный часовой пояс");
  EXPECT_EQ(app_->SetDeviceTimeZone("Mars/Base").Text(), "неизвестный часовой пояс");

  auto s = app_->GetSettings();
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->TimeZoneShared);
  // Auto without a zone from the computer keeps the shared one.
  editServer([](proto::MySettings& m) {
    m.TimeZoneMode = 2;
    m.TimeZone = "Asia/Tokyo";
  });
  refetch();
  s = app_->GetSettings();
  // Both zones offered so far were refused, so auto has none to send. The save writes mode 1 and
  // leaves "Asia/Tokyo" in place instead of clearing it.
  s->TimeZoneMode = "auto";
  ASSERT_TRUE(app_->SaveSettings(*s).ok());
  EXPECT_EQ(serverSettings().TimeZoneMode, 1u);
  EXPECT_EQ(serverSettings().TimeZone, "Asia/Tokyo");

  s->TimeZoneMode = "manual";
  s->TimeZone = "Local";
  EXPECT_EQ(app_->SaveSettings(*s).Text(), "неизвестный часовой пояс");

  // Offline the zone is only stored; the next connect brings the server in line.
  s->TimeZoneMode = "auto";
  ASSERT_TRUE(app_->SaveSettings(*s).ok());
  goOffline();
  ASSERT_TRUE(app_->SetDeviceTimeZone("Europe/Moscow").ok());
  EXPECT_EQ(cl()->LocalSettings().DeviceZone, "Europe/Moscow");
  EXPECT_EQ(serverSettings().TimeZone, "Asia/Tokyo");
  // Marked before the connect, since the zone is sent as part of it and the event may come at
  // once.
  size_t from = rec_.size();
  goOnline();
  ASSERT_GE(rec_.wait("settings", [](const base::Json& v) { return v["timeZone"] == "Europe/Moscow"; }, from), 0);
  EXPECT_EQ(serverSettings().TimeZone, "Europe/Moscow");

  // Online a new zone follows at once; hidden sends no zone.
  from = rec_.size();
  ASSERT_TRUE(app_->SetDeviceTimeZone("Asia/Kolkata").ok());
  ASSERT_GE(rec_.wait("settings", [](const base::Json& v) { return v["timeZone"] == "Asia/Kolkata"; }, from), 0);
  s = app_->GetSettings();
  // Hiding clears the zone as well as the mode, so the server keeps neither: mode 0 and an empty
  // name.
  s->TimeZoneMode = "hidden";
  ASSERT_TRUE(app_->SaveSettings(*s).ok());
  EXPECT_EQ(serverSettings().TimeZoneMode, 0u);
  EXPECT_EQ(serverSettings().TimeZone, "");

  auto zones = app_->TimeZones({"Asia/Kolkata", "America/Caracas"});
  EXPECT_EQ(zones.size(), 52u);
}

}  // namespace
}  // namespace velmora::desktop
