// The weekly support summary through the test server: the owner's App on a fake clock, the
// support service's account as a real client writing a visitor's message into a channel room.
#include <date/tz.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "desktop/conversation_test.h"
#include "desktop/support_count.h"
#include "server/service_handlers.h"

namespace velmora::desktop {
namespace {

const char* const kZone = "Europe/Moscow";
const char* const kReportRoom = "Сводки обращений";
const char* const kWarningTail = ". Попробую ещё раз через минуту.";

class SupportReportTest : public ConversationTest {
 protected:
  void SetUp() override {
    ConversationTest::SetUp();
    clock_ = std::make_unique<base::FakeClock>(base::SystemClock().Now());
    start_ = clock_->NowMs();
  }

  // The owner's App on the fake clock, online for over a minute with its rooms listed.
  void ownerOnline() {
    serverWith(proto::FeatureSupport);
    makeApp([&](AppOptions& o) { o.Clock = clock_.get(); });
    std::string link = "velmora://" + srv_->Address() + "?invite=" + srv_->AddInvite(proto::RoleOwner) + "&pin=" + pin();
    base::Status st = app_->Join(link, "owner", "ноутбук", kPass);
    ASSERT_TRUE(st.ok()) << st.Text();
    ASSERT_GE(rec_.wait("status", online), 0);
    ASSERT_TRUE(app_->SetDeviceTimeZone(kZone).ok());
    ASSERT_TRUE(until([&] { return app_->GetStatus().RoomsLoaded; }));
    clock_->Advance(std::chrono::seconds(61));
  }

  // The App's own reminder loop also runs the summary after each 15-second tick of the fake clock:
  // a direct run waits until that loop, the expiry loop and the hourly family check sleep again, so
  // the loop's run (which may do the work itself) is over and the direct one runs alone.
  void runReport() {
    ASSERT_TRUE(clock_->WaitForSleepers(kAppClockLoops));
    app_->runSupportReport();
  }
  static constexpr int kAppClockLoops = 3;

  // Waits (really, bounded) for a condition that other threads make true.
  static bool until(const std::function<bool()>& ok) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!ok()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  int64_t now() const { return clock_->NowMs(); }
  const date::time_zone* zone() const { return date::locate_zone(kZone); }

  // The slot of the hour the test began in, as the page gives day and hour: every line the test
  // writes is at or after it.
  SupportReportSettings slotJustPassed() {
    auto lt = zone()->to_local(date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(start_)));
    auto day = date::floor<date::days>(lt);
    SupportReportSettings s;
    s.On = true;
    s.Day = int64_t(date::weekday{day}.iso_encoding());
    s.Hour = date::floor<std::chrono::hours>(lt - day).count();
    s.Gap = 4;
    s.File = true;
    return s;
  }

  std::vector<proto::Room> reportRooms() {
    std::vector<proto::Room> out;
    for (const auto& r : cl()->CachedRooms()) {
      if (r.Name == kReportRoom) out.push_back(r);
    }
    return out;
  }
  // The texts stored in the report room (empty without one).
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const auto& r : reportRooms()) {
      for (const auto& l : cl()->History(r.ID)) out.push_back(l.Text);
    }
    return out;
  }
  store::SupportReportPrefs prefs() { return cl()->LocalSettings().SupportReport.value_or(store::SupportReportPrefs{}); }

  // A channel room "Клиника" where the service's account has written one visitor's message that
  // the owner answered with its tag.
  uint64_t channelWithOneTicket() {
    // The service's device exists before its account joins the room, as on a real server.
    AppOptions o = options();
    std::filesystem::create_directories(dir_ / "service");
    o.StatePath = (dir_ / "service" / "state.bin").string();
    service_ = std::make_unique<peer>();
    o.Emit = service_->rec.emitter();
    service_->app = std::make_unique<App>(std::move(o));
    std::string link = "velmora://" + srv_->Address() + "?invite=" + testserver::ServiceAccountInvite(*srv_, "support") + "&pin=" + pin();
    base::Status st = service_->app->Join(link, "obrashcheniya", "служба", kPass);
    EXPECT_TRUE(st.ok()) << st.Text();
    EXPECT_GE(service_->rec.wait("status", online), 0);
    SupportSettings s = supportDefaults("org");
    s.Name = "Клиника";
    auto ch = app_->CreateSupportChannel(s, 0, "Поддержка — Клиника");
    EXPECT_TRUE(ch.ok()) << ch.error().Text();
    if (!ch.ok()) return 0;
    uint64_t room = ch->Room;
    EXPECT_TRUE(until([&] { return service_->app->client().ok() && (*service_->app->client())->Room(room) != nullptr; }));
    EXPECT_TRUE(service_->app->SendMessage(room, "Анна #a1b2\nЗдравствуйте, запишите меня", 0, "").ok());
    EXPECT_TRUE(until([&] { return cl()->History(room).size() >= 1; }));
    EXPECT_TRUE(app_->SendMessage(room, "#a1b2 записали на завтра", 0, "").ok());
    return room;
  }

  std::unique_ptr<base::FakeClock> clock_;
  int64_t start_ = 0;
  std::unique_ptr<peer> service_;
};

TEST_F(SupportReportTest, OneSummaryPerSlotSeenOnTheOwnersOtherDevice) {
  ownerOnline();
  ASSERT_FALSE(HasFailure());
  uint64_t channel = channelWithOneTicket();
  ASSERT_NE(channel, 0u);
  auto inv = app_->CreateDeviceInvite();
  ASSERT_TRUE(inv.ok()) << inv.error().Text();
  auto second = std::make_unique<peer>();
  {
    AppOptions o = options();
    std::filesystem::create_directories(dir_ / "second");
    o.StatePath = (dir_ / "second" / "state.bin").string();
    o.Emit = second->rec.emitter();
    second->app = std::make_unique<App>(std::move(o));
    ASSERT_TRUE(second->app->Join(inv->URI, "owner", "телефон", kPass).ok());
    ASSERT_GE(second->rec.wait("status", online), 0);
  }
  // The owner's first message after the phone joined shows it as a new device; confirmed, it gets
  // the keys of the rooms the owner writes in from then on.
  uint64_t phone = second->app->GetStatus().DeviceID;
  auto notes = app_->CreateRoom("Заметки", {}, false);
  ASSERT_TRUE(notes.ok()) << notes.error().Text();
  ASSERT_TRUE(app_->SendMessage(notes->ID, "проверка", 0, "").ok());
  ASSERT_GE(rec_.wait("alerts", [&](const base::Json& a) { return a.dump().find("\"deviceId\":" + std::to_string(phone)) != std::string::npos; }), 0);
  ASSERT_TRUE(app_->TrustDevice(phone).ok());

  // Switched on just after today's slot: nothing until the same hour a week later.
  SupportReportSettings s = slotJustPassed();
  ASSERT_TRUE(app_->SaveSupportReportSettings(s).ok());
  int64_t slot = lastDue(zone(), now(), int(s.Day), int(s.Hour));
  EXPECT_EQ(prefs().Due, slot);
  auto got = app_->GetSupportReportSettings();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Next, addDays(zone(), slot, 7));
  runReport();
  EXPECT_TRUE(reportRooms().empty());

  int64_t next = addDays(zone(), slot, 7);
  clock_->Set(base::TimePoint(std::chrono::milliseconds(next - 1)));
  runReport();
  EXPECT_TRUE(reportRooms().empty());

  clock_->Set(base::TimePoint(std::chrono::milliseconds(next)));
  runReport();
  ASSERT_EQ(reportRooms().size(), 1u);
  proto::Room room = reportRooms()[0];
  EXPECT_TRUE(room.NoAgents);
  EXPECT_EQ(room.Members.size(), 1u);
  std::vector<std::string> texts = reports();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("«Клиника»\n• Обращений: 1 (неделей раньше 0)\n"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("• Писали: 1 чел.\n"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("• Ждут ответа: 0"), std::string::npos) << texts[0];
  EXPECT_EQ(prefs().Due, next);
  EXPECT_EQ(prefs().Room, room.ID);

  // The owner's other device gets the summary in the same room.
  bool seen = until([&] {
    auto c2 = second->app->client();
    return c2.ok() && (*c2)->Room(room.ID) && !(*c2)->History(room.ID).empty();
  });
  EXPECT_TRUE(seen);

  // The saved copy: owner-only folder and file, a byte order mark and Windows line ends.
  std::string path = (dir_ / "downloads" / ("Сводка обращений " + isoDate(zone(), next) + ".txt")).string();
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "downloads").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF" "Сводка обращений за")) << bytes.substr(0, 40);
  EXPECT_NE(bytes.find("\r\n«Клиника», обращения по дням\r\n"), std::string::npos);

  // The same slot once only.
  clock_->Advance(std::chrono::minutes(5));
  runReport();
  EXPECT_EQ(reports().size(), 1u);

  // Of three missed slots only the latest is sent.
  int64_t later = addDays(zone(), next, 21);
  clock_->Set(base::TimePoint(std::chrono::milliseconds(later + 3'600'000)));
  runReport();
  EXPECT_EQ(reports().size(), 2u);
  EXPECT_EQ(prefs().Due, later);
  runReport();
  EXPECT_EQ(reports().size(), 2u);
  second->app->Lock();
  service_->app->Lock();
}

TEST_F(SupportReportTest, AFailedRunWaitsAMinuteAndKeepsItsRoom) {
  ownerOnline();
  ASSERT_FALSE(HasFailure());
  SupportReportSettings s = slotJustPassed();
  ASSERT_TRUE(app_->SaveSupportReportSettings(s).ok());
  int64_t next = addDays(zone(), prefs().Due, 7);
  clock_->Set(base::TimePoint(std::chrono::milliseconds(next)));

  // Creating the room fails: one warning, then nothing for a minute although ticks come every 15 s.
  testserver::Handler create = srv_->HandlerOf(proto::TypeCreateRoom);
  srv_->Handle(proto::TypeCreateRoom, [](testserver::Session&, const proto::Frame&) -> std::optional<testserver::Reply> {
    return testserver::Reply::Fail(5, "not now");
  });
  auto warnings = [&] {
    int n = 0;
    for (const auto& j : payloads(rec_, 0, "warning")) {
      std::string t = j.get<std::string>();
      n += t.starts_with("Сводка обращений не отправилась: ") && t.ends_with(kWarningTail);
    }
    return n;
  };
  runReport();
  EXPECT_EQ(warnings(), 1);
  for (int i = 0; i < 3; ++i) {
    clock_->Advance(std::chrono::seconds(15));
    runReport();
  }
  EXPECT_EQ(warnings(), 1);
  clock_->Advance(std::chrono::seconds(16));
  runReport();
  EXPECT_EQ(warnings(), 2);
  EXPECT_LT(prefs().Due, next);
  EXPECT_TRUE(reportRooms().empty());
  srv_->Handle(proto::TypeCreateRoom, create);

  // Sending fails after the room was made: the room is kept, and the next try uses it.
  testserver::Handler send = srv_->HandlerOf(proto::TypeSend);
  srv_->Handle(proto::TypeSend, [](testserver::Session&, const proto::Frame&) -> std::optional<testserver::Reply> {
    return testserver::Reply::Fail(5, "not now");
  });
  EXPECT_FALSE(app_->SupportReportNow().ok());
  ASSERT_EQ(reportRooms().size(), 1u);
  uint64_t room = reportRooms()[0].ID;
  EXPECT_EQ(prefs().Room, room);
  auto settings = app_->GetSupportReportSettings();
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->Room, room);
  EXPECT_EQ(settings->RoomName, kReportRoom);
  EXPECT_FALSE(app_->SupportReportNow().ok());
  EXPECT_EQ(reportRooms().size(), 1u);
  srv_->Handle(proto::TypeSend, send);

  auto done = app_->SupportReportNow();
  ASSERT_TRUE(done.ok()) << done.error().Text();
  EXPECT_EQ(done->Room, room);
  EXPECT_EQ(reportRooms().size(), 1u);
  EXPECT_TRUE(done->Text.ends_with("Каналов обращений в ваших комнатах нет.")) << done->Text;
  EXPECT_FALSE(done->File.empty());
  // An on-demand summary leaves the slot alone.
  EXPECT_LT(prefs().Due, next);
}

TEST_F(SupportReportTest, SettingsAreCheckedAndOnlyTheOwnerSwitchesOn) {
  ownerOnline();
  ASSERT_FALSE(HasFailure());
  SupportReportSettings s = slotJustPassed();
  struct row {
    int64_t day, hour, gap;
    const char* error;
  };
  const row rows[] = {
      {8, 9, 4, "день сводки: с понедельника по воскресенье"},
      {0, 9, 4, "день сводки: с понедельника по воскресенье"},
      {1, 24, 4, "час сводки: от 0 до 23"},
      {1, 9, 0, "новое обращение: через 1–72 часов после ответа"},
      {1, 9, 73, "новое обращение: через 1–72 часов после ответа"},
  };
  for (const row& r : rows) {
    SupportReportSettings bad = s;
    bad.Day = r.day, bad.Hour = r.hour, bad.Gap = r.gap;
    EXPECT_EQ(app_->SaveSupportReportSettings(bad).Text(), r.error);
  }
  s.Day = 7, s.Hour = 0, s.Gap = 72, s.File = false;
  ASSERT_TRUE(app_->SaveSupportReportSettings(s).ok());
  auto got = app_->GetSupportReportSettings();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->ToJson().dump(), base::OrderedJson({{"on", true}, {"day", 7}, {"hour", 0}, {"gap", 72}, {"file", false},
                                                     {"room", 0}, {"roomName", ""}, {"folder", (dir_ / "downloads").string()},
                                                     {"next", got->Next}, {"sent", 0}})
                                        .dump());
  EXPECT_EQ(prefs(), (store::SupportReportPrefs{.On = true, .Day = 7, .Hour = 1, .Gap = 72, .NoFile = true, .Due = prefs().Due}));

  auto bob = otherUser("bob");
  SupportReportSettings on = slotJustPassed();
  EXPECT_EQ(bob->app->SaveSupportReportSettings(on).Text(), "сводку обращений собирает владелец сервера");
  on.On = false;
  EXPECT_TRUE(bob->app->SaveSupportReportSettings(on).ok());
  EXPECT_EQ(bob->app->SupportReportNow().error().Text(), "сводку обращений собирает владелец сервера");
  bob->app->Lock();
}

}  // namespace
}  // namespace velmora::desktop
