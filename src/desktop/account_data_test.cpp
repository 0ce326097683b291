#include <gtest/gtest.h>

#include "desktop/conversation_test.h"

namespace velmora::desktop {
namespace {

constexpr const char* kNewPass = "зелёный трамвай 17";

TEST_F(ConversationTest, ChangingThePassphrase) {
  App& app = makeApp();
  EXPECT_EQ(app.ChangePassphrase(kPass, kNewPass).Text(), "аккаунт закрыт");
  joined("alice");
  struct {
    std::string oldPass, newPass, want;
  } refused[] = {
      {kPass, "короткий", ""},  // the rules' own text comes first
      {kPass, kPass, "новый пароль совпадает со старым"},
      {"не тот пароль вовсе", kNewPass, "неверный пароль"},
  };
  for (const auto& c : refused) {
    base::Status st = app.ChangePassphrase(c.oldPass, c.newPass);
    ASSERT_FALSE(st.ok());
    if (!c.want.empty()) {
      EXPECT_EQ(st.Text(), c.want);
    }
  }
  EXPECT_TRUE(app.checkPassphrase(kPass).ok());

  base::Status st = app.ChangePassphrase(kPass, kNewPass);
  ASSERT_TRUE(st.ok()) << st.Text();
  EXPECT_TRUE(app.GetStatus().Unlocked);
  app.Lock();
  EXPECT_EQ(app.Unlock(kPass).Text(), "неверный пароль");
  st = app.Unlock(kNewPass);
  EXPECT_TRUE(st.ok()) << st.Text();
}

TEST_F(ConversationTest, ClearingLocalData) {
  App& app = makeApp();
  joined("alice");
  std::filesystem::create_directories(dir_ / "staged");
  std::ofstream(dir_ / "staged" / "a.bin") << "x";
  std::ofstream(statePath() + ".nolock") << "s:x";

  EXPECT_EQ(app.ClearLocalData("не тот пароль вовсе").Text(), "неверный пароль");
  EXPECT_TRUE(app.GetStatus().Unlocked);

  size_t from = rec_.size();
  base::Status st = app.ClearLocalData(kPass);
  ASSERT_TRUE(st.ok()) << st.Text();
  auto statuses = payloads(rec_, from, "status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back()["hasAccount"], false);
  EXPECT_FALSE(app.GetStatus().HasAccount);
  EXPECT_FALSE(std::filesystem::exists(statePath()));
  EXPECT_FALSE(std::filesystem::exists(statePath() + ".nolock"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "staged"));
  EXPECT_EQ(app.ClearLocalData(kPass).Text(), "аккаунт закрыт");
}

TEST_F(ConversationTest, ClearingErasesOnlyOnceTheCloseFinished) {
  // The account is made by an App of its own, whose close is waited for in full: a task of that
  // first session that warns after its lock (its settings fetch, its flush) must not be the one held.
  {
    Recorder first;
    App maker([&] {
      AppOptions o = options();
      o.Emit = first.emitter();
      return o;
    }());
    ASSERT_NO_FATAL_FAILURE(joinedThenServerGone(maker));
  }
  // Every connect fails now, and the connection loop hangs in its warning.
  EmitGate hang(rec_, "warning");
  App& app = makeApp([](AppOptions& o) { o.LockWait = std::chrono::milliseconds(100); });
  ASSERT_TRUE(app.Unlock(kPass).ok());
  ASSERT_TRUE(hang.waitHeld());
  size_t from = rec_.size();
  base::Status cleared;
  std::thread clearing([&] { cleared = app.ClearLocalData(kPass); });
  int locked = rec_.wait("status", [](const base::Json& s) { return !unlocked(s); }, from);
  EXPECT_TRUE(std::filesystem::exists(statePath()));  // Lock gave up waiting; the close still runs
  hang.release();
  clearing.join();
  ASSERT_GE(locked, 0);
  EXPECT_TRUE(cleared.ok()) << cleared.Text();
  EXPECT_FALSE(std::filesystem::exists(statePath()));
}

TEST_F(ConversationTest, WipeTellsStatusWipedStatus) {
  App& app = makeApp();
  joined("alice");
  size_t from = rec_.size();
  app.wiped();
  EXPECT_EQ(names(rec_, from, {"status", "wiped"}), (std::vector<std::string>{"status", "wiped", "status"}));
  EXPECT_EQ(payloads(rec_, from, "wiped")[0], "Владелец сервера включил «Тревогу: всё». Данные этого устройства стёрты.");
}

}  // namespace
}  // namespace velmora::desktop
