#include <gtest/gtest.h>

#include <thread>

#include "desktop/background.h"
#include "desktop/conversation_test.h"

namespace velmora::desktop {
namespace {

TEST(BackgroundRules, SyncLimitAndPingInterval) {
  struct {
    int64_t in, want;
  } limits[] = {{0, 20000}, {-3, 20000}, {500, 1000}, {5000, 5000}, {120000, 60000}};
  for (const auto& c : limits) EXPECT_EQ(syncLimit(c.in).count(), c.want) << c.in;
  for (int64_t s : {0, 30, 900}) EXPECT_TRUE(pingIntervalAllowed(s)) << s;
  for (int64_t s : {29, 901, -1}) EXPECT_FALSE(pingIntervalAllowed(s)) << s;
}

TEST_F(ConversationTest, WakeUpAddressAndPing) {
  App& app = makeApp();
  EXPECT_EQ(app.PushEndpoint().error().Text(), "аккаунт закрыт");
  EXPECT_FALSE(app.BackgroundCalls());
  joined("alice");
  EXPECT_EQ(app.SetPushEndpoint("http://push.example/x").Text(), "адрес для пробуждения должен начинаться с https://");
  goOffline();
  ASSERT_TRUE(app.SetPushEndpoint("  https://push.example/x \n").ok());
  EXPECT_EQ(*app.PushEndpoint(), "https://push.example/x");
  EXPECT_EQ(app.SetPingInterval(29).Text(), "интервал проверки связи: от 30 секунд до 15 минут");
  EXPECT_TRUE(app.SetPingInterval(30).ok());
  EXPECT_EQ(app.Ping().Text(), "нет связи с сервером, подключаемся");
  EXPECT_FALSE(app.GetStatus().Online);  // the kick ends no wait while suspended

  // The connect's own post-connect task sends the address set offline and warns.
  size_t connecting = rec_.size();
  goOnline();
  const std::string noWakeUp = "сервер не умеет будить телефон: обновите сервер Velmora";
  ASSERT_GE(rec_.wait("warning", [&](const base::Json& w) { return w == noWakeUp; }, connecting), 0);
  EXPECT_TRUE(app.Ping().ok());
  // The test server announces no background delivery.
  EXPECT_EQ(app.SetPingInterval(600).Text(), "сервер не поддерживает редкие проверки связи: обновите сервер Velmora");
  EXPECT_FALSE(app.SetPushEndpoint("https://push.example/y").ok());
  EXPECT_EQ(*app.PushEndpoint(), "https://push.example/y");
  size_t from = rec_.size();
  app.pushAfterConnect(*cl());
  // Counted are the call's own warnings: the post-connect task of an earlier connect may read the
  // address late and warn as well.
  EXPECT_EQ(rec_.emittedBy(std::this_thread::get_id(), from, "warning"), (std::vector<base::Json>{noWakeUp}));
}

TEST_F(ConversationTest, SyncOnceCatchesUpAndResumesASuspendedLoop) {
  App& app = makeApp();
  EXPECT_EQ(app.SyncOnce(1000).second.Text(), "аккаунт закрыт");
  joined("alice");
  auto [online, st] = app.SyncOnce(5000);
  EXPECT_TRUE(st.ok()) << st.Text();
  EXPECT_TRUE(online.Online);
  EXPECT_EQ(online.Notified, 0);

  goOffline();
  auto [back, st2] = app.SyncOnce(20000);
  EXPECT_TRUE(st2.ok()) << st2.Text();
  EXPECT_TRUE(back.Online);
  EXPECT_TRUE(app.GetStatus().Online);
}

}  // namespace
}  // namespace velmora::desktop
