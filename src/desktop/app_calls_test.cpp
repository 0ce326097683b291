#include "desktop/app_test.h"
#include "desktop/calls.h"

namespace velmora::desktop {
namespace {

// The App with the calls module, as the start-up code makes it (the fixture's App goes first at
// the tear-down, so the Calls outlives it).
class AppCallsTest : public AppTest {
 protected:
  Calls calls;
};

TEST_F(AppCallsTest, TheModuleFollowsTheAccountAndALockHangsUp) {
  App& app = makeApp([&](AppOptions& o) { o.Modules = {calls.Module()}; });
  EXPECT_EQ(app.Features(), (std::vector<std::string>{"outbox", "actions", "calls"}));
  EXPECT_EQ(calls.Start(1, false).error().Text(), "звонки недоступны: аккаунт закрыт");
  joined();
  EXPECT_FALSE(app.InCall());
  auto id = calls.Start(1, false);
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_TRUE(app.InCall());

  app.Lock();
  EXPECT_GE(rec_.wait("call", [&](const base::Json& e) { return e.value("reason", "") == "hangup" && e.value("callId", "") == *id; }), 0);
  EXPECT_FALSE(app.InCall());
  EXPECT_EQ(calls.Current(), "");
  EXPECT_EQ(calls.Start(1, false).error().Text(), "звонки недоступны: аккаунт закрыт");
}

}  // namespace
}  // namespace velmora::desktop
