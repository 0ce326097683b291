/*
 * Drives the App through joining, unlocking, locking, reconnecting and remembered unlocking
 * against a test server, mostly checking the exact Russian text the user sees. Emitted events are
 * collected in a recorder whose wait returns the event's index, negative if it never came; passing
 * that index or an earlier size as the starting point keeps older events from satisfying a later
 * check. Tests that need an offline App destroy the server first.
 */
#include <thread>

#include "store/account.h"
#include "desktop/app_test.h"

namespace velmora::desktop {
namespace {

// Compares the whole JSON text, so it fixes the key order as well as the values, and shows that
// serverVersion, serverOutdated and noLock are left out when unset.
TEST_F(AppTest, StatusBeforeAnyAccount) {
  App& app = makeApp();
  EXPECT_EQ(base::DumpJson(app.GetStatus().ToJson()),
            R"({"hasAccount":false,"unlocked":false,"online":false,"username":"","server":"","role":"",)"
            R"("deviceId":0,"roomsLoaded":false})");
}

TEST_F(AppTest, JoinByInviteConnectsAndReportsTheAccount) {
  App& app = makeApp();
  joined();
  desktop::Status s = app.GetStatus();
  EXPECT_TRUE(s.HasAccount && s.Unlocked && s.Online && s.RoomsLoaded);
  EXPECT_EQ(s.Username, "alice");
  EXPECT_EQ(s.Server, srv_->Address());
  EXPECT_EQ(s.Role, "member");
  EXPECT_NE(s.DeviceID, 0u);
  EXPECT_TRUE(s.ServerOutdated);  // the test server announces no version
  EXPECT_EQ(app.Features(), (std::vector<std::string>{"outbox", "actions"}));
  EXPECT_TRUE(std::filesystem::exists(statePath()));
}

TEST_F(AppTest, JoinByWebJoinPageLink) {
  App& app = makeApp();
  std::string link =
      "https://" + srv_->Address() + "/join#invite=" + srv_->AddInvite() + "&pin=" + pin();
  // The login is trimmed and lowered, so "Bob " registers as "bob"; the empty device name falls
  // back to the host name.
  ASSERT_TRUE(app.Join(link, "Bob ", "", kPass).ok());
  EXPECT_GE(rec_.wait("status", online), 0);
  EXPECT_EQ(app.GetStatus().Username, "bob");
}

// The cases follow the order of Join's checks, each valid up to the check it is meant to fail. The
// server's connection count at the end covers them all, including the attempt with an account file
// already present.
TEST_F(AppTest, JoinRefusalsReachNoServer) {
  App& app = makeApp();
  struct Case {
    std::string link, login, pass, want;
  } cases[] = {
      {"https://example.org/", "alice", kPass, "это не похоже на приглашение: ожидается адрес вида velmora://host"},
      {"velmora://?invite=x", "alice", kPass, "это не похоже на приглашение: ожидается адрес вида velmora://host"},
      {"velmora://h:1?pin=x", "alice", kPass, "это не похоже на приглашение: ожидается адрес вида velmora://host"},
      {"velmora://h:1?invite=x", "a", kPass, "логин: от 2 до 32 знаков, только латиница, цифры, точка, дефис и _"},
      {"velmora://h:1?invite=x", "ива", kPass, "логин: от 2 до 32 знаков, только латиница, цифры, точка, дефис и _"},
      {"velmora://h:1?invite=x", "alice", "короткий", "пароль должен быть не короче 10 символов"},
      {"velmora://h:1?invite=x&owner=abc", "alice", kPass, "ссылка повреждена: неверный ключ владельца"},
      {"velmora://h:1?invite=x&family=1&login=bob", "bob", kPass,
       "Семейное приглашение неполное: попросите прислать ссылку ещё раз."},
  };
  for (const auto& c : cases) {
    base::Status st = app.Join(c.link, c.login, "pc", c.pass);
    EXPECT_EQ(st.Text(), c.want) << c.link;
  }
  // With a state file present, nothing is asked of the server.
  std::ofstream(statePath()) << "x";
  EXPECT_EQ(app.Join(invite(), "alice", "pc", kPass).Text(), "на этом устройстве уже есть аккаунт");
  EXPECT_EQ(srv_->Accepted(), 0);
}

TEST_F(AppTest, FamilyInviteTakesItsLogin) {
  App& app = makeApp();
  // 43 unpadded base64 characters carry 258 bits, enough for the 32 bytes that a family key needs,
  // so the link is complete and the login mismatch is what gets refused.
  std::string key(43, 'A');
  std::string link = invite() + "&family=1&login=dasha&from=mama&by=" + key + "&v=" + key;
  EXPECT_EQ(app.Join(link, "other", "pc", kPass).Text(), "это приглашение для логина dasha");
  EXPECT_EQ(srv_->Accepted(), 0);
}

// Covers the two ways an unlock can fail on an existing account: a wrong passphrase, which is
// final, and a file held elsewhere, which is retried for 300 ms.
TEST_F(AppTest, UnlockWrongPassphraseTwiceAndHeld) {
  App& app = makeApp([](AppOptions& o) { o.HeldRetry = std::chrono::milliseconds(300); });
  joined();
  app.Lock();
  EXPECT_FALSE(app.GetStatus().Unlocked);
  EXPECT_EQ(app.Unlock("не тот пароль").Text(), "неверный пароль");

  {
    auto held = store::openAccount(statePath(), base::AsBytes(std::string_view(kPass)));
    ASSERT_TRUE(held.ok()) << held.error().Text();
    // The holder doesn't let go here, so this call uses up the full 300 ms before giving up.
    EXPECT_EQ(app.Unlock(kPass).Text(),
              "аккаунт сейчас открыт другой программой: консольной командой velmora или вторым окном. Закройте её и "
              "повторите");
    // Let go while the App is still retrying.
    std::thread let([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      (*held)->Close().IgnoreError();
    });
    // The holder closes after about 100 ms, inside the 300 ms window, so a later retry gets the
    // account.
    EXPECT_TRUE(app.Unlock(kPass).ok());
    let.join();
  }
  // Even the right passphrase is refused while the account is open, and the refusal leaves the
  // open session alone.
  EXPECT_EQ(app.Unlock(kPass).Text(), "аккаунт уже открыт");
  EXPECT_TRUE(app.GetStatus().Unlocked);
}

TEST_F(AppTest, UnlockWithoutAccount) {
  App& app = makeApp();
  EXPECT_EQ(app.Unlock(kPass).Text(), "аккаунт не найден, войдите по приглашению");
}

TEST_F(AppTest, ClosedAndOfflineRefusals) {
  App& app = makeApp();
  // The closed account is reported before any argument is looked at, so the room number and the
  // PIN here don't matter.
  EXPECT_EQ(app.Rooms().error().Text(), "аккаунт закрыт");
  EXPECT_EQ(app.ShowRoom(1, 10).error().Text(), "аккаунт закрыт");
  EXPECT_EQ(app.Panic("all", "123456").Text(), "аккаунт закрыт");
  joined();
  app.Lock();
  srv_.reset();  // the server is gone: the next unlock stays offline
  ASSERT_TRUE(app.Unlock(kPass).ok());
  EXPECT_GE(rec_.wait("warning"), 0);
  EXPECT_EQ(app.Panic("all", "123456").Text(), "нет связи с сервером, попробуйте через минуту");
  // "ALL" isn't a valid level, yet the missing connection is reported, because that check comes
  // first.
  EXPECT_EQ(app.Panic("ALL", "123456").Text(), "нет связи с сервером, попробуйте через минуту");
  // Reading rooms works offline: the open account answers with an empty list instead of an error.
  auto rooms = app.Rooms();
  ASSERT_TRUE(rooms.ok());
  EXPECT_TRUE(rooms->empty());
}

// With nothing open, Lock returns before its closing steps and sends no status event.
TEST_F(AppTest, LockWithoutAccountEmitsNothing) {
  App& app = makeApp();
  app.Lock();
  EXPECT_EQ(rec_.size(), 0u);
}

// The gate holds the connection loop inside the emit of its warning, so that task can't finish.
// Lock has to give up after its 200 ms wait and still announce the locked state.
TEST_F(AppTest, LockReturnsWhileATaskHangs) {
  srv_.reset();  // every connect fails, and the loop emits a warning
  EmitGate hang(rec_, "warning");
  App& app = makeApp([](AppOptions& o) { o.LockWait = std::chrono::milliseconds(200); });
  ASSERT_NO_FATAL_FAILURE(joinedThenServerGone(app));
  ASSERT_TRUE(app.Unlock(kPass).ok());
  ASSERT_TRUE(hang.waitHeld());
  // Taken before Lock, so that the status event from the earlier unlock can't be mistaken for the
  // one expected here.
  size_t from = rec_.size();
  app.Lock();
  int i = rec_.wait("status", nullptr, from, std::chrono::seconds(2));
  ASSERT_GE(i, 0);
  EXPECT_FALSE(unlocked(rec_.all()[size_t(i)].second));
}

TEST_F(AppTest, DroppedLinkReconnects) {
  App& app = makeApp();
  joined();
  size_t from = rec_.size();
  int links = srv_->Accepted();
  srv_->CloseAll();
  // First the offline status is found, then an online one from that point on, which proves the
  // order of the two events. One more accepted connection than before means that a single
  // reconnect was enough.
  int down = rec_.wait("status", [](const base::Json& s) { return !online(s); }, from);
  ASSERT_GE(down, 0);
  int up = rec_.wait("status", online, size_t(down));
  ASSERT_GE(up, 0);
  EXPECT_TRUE(app.GetStatus().RoomsLoaded);
  EXPECT_EQ(srv_->Accepted(), links + 1);
}

// Fake time makes the pauses exact. Each failed connection emits one warning, so the count of
// warnings stands for the count of attempts.
TEST_F(AppTest, BackoffDoublesToAMinuteAndAKickResetsIt) {
  base::FakeClock clock;
  srv_.reset();
  App& app = makeApp([&](AppOptions& o) { o.Clock = &clock; });
  ASSERT_NO_FATAL_FAILURE(joinedThenServerGone(app));
  ASSERT_TRUE(app.Unlock(kPass).ok());
  // The connection loop, the expiry loop and the reminder loop all sleep on the clock between
  // attempts: an advance before all three sleep would leave one of them behind.
  auto attempts = [&] { return rec_.count("warning"); };
  // Polls in real time for up to about 5 seconds until the expected attempt has been made, then
  // waits for the three loops to sleep again. Advancing the clock without this could miss a loop
  // that hasn't started its pause.
  auto settle = [&](int n) {
    ASSERT_GE(rec_.wait("warning", nullptr, 0), 0);
    for (int i = 0; i < 1000 && attempts() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(attempts(), n);
    ASSERT_TRUE(clock.WaitForSleepers(3));
  };
  settle(1);
  int n = 1;
  // Doubling 32 would give 64, which the limit cuts to 60; the second 60 shows that the pause
  // stays there.
  for (int secs : {1, 2, 4, 8, 16, 32, 60, 60}) {
    // Stops one millisecond short of the pause to show that nothing happens early. For the 4
    // second pause, 3999 ms leave the count as it was and the last millisecond brings the next
    // attempt.
    clock.Advance(std::chrono::milliseconds(secs * 1000 - 1));
    ASSERT_TRUE(clock.WaitForSleepers(3));
    EXPECT_EQ(attempts(), n) << "attempt before " << secs << " s";
    clock.Advance(std::chrono::milliseconds(1));
    settle(++n);
  }
  // A pause of 60 s is running; a kick starts an attempt now and the next pause is 1 s again.
  app.Kick();
  settle(++n);
  clock.Advance(std::chrono::seconds(1));
  settle(++n);
  // The clock is local to this test, so the loops that sleep on it are told to stop while it still
  // exists.
  app.Lock();
}

TEST_F(AppTest, RememberedUnlock) {
  App& app = makeApp();
  EXPECT_EQ(app.UnlockRemembered().Text(), "пароль не запомнен, введите его");
  joined();
  // Mode names are matched exactly, so a capital letter is enough to be refused.
  EXPECT_EQ(app.SetLockMode("None", kPass).Text(), "режим блокировки: protect или none");
  // The passphrase is verified before anything is stored, so a wrong one leaves no file behind.
  EXPECT_EQ(app.SetLockMode("none", "неправильный пароль").Text(), "неверный пароль");
  EXPECT_FALSE(std::filesystem::exists(statePath() + ".nolock"));
  ASSERT_TRUE(app.SetLockMode("none", kPass).ok());
  EXPECT_EQ(app.lockMode(), "none");
  EXPECT_TRUE(app.GetStatus().NoLock);
  // Only the sealed blob is on disk.
  std::ifstream in(statePath() + ".nolock", std::ios::binary);
  std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The test's keeper seals by putting "s:" in front of the text, which makes the expected file
  // contents easy to state.
  EXPECT_EQ(blob, std::string("s:") + kPass);

  app.Lock();
  ASSERT_TRUE(app.UnlockRemembered().ok());
  EXPECT_TRUE(app.GetStatus().Unlocked);
  app.Lock();

  // A keeper that refuses to open the blob ends remembering altogether: the file is removed and
  // the mode returns to "protect", so the next start asks for the passphrase instead of failing
  // the same way again.
  secrets_->refuse = true;
  EXPECT_EQ(app.UnlockRemembered().Text(),
            "сохранённый пароль не открылся, введите его. Вход без пароля выключен, его можно включить снова в "
            "настройках");
  EXPECT_FALSE(std::filesystem::exists(statePath() + ".nolock"));
  EXPECT_EQ(app.lockMode(), "protect");
}

TEST_F(AppTest, RememberedPassphraseThatNoLongerFits) {
  App& app = makeApp();
  joined();
  app.Lock();
  // This blob opens correctly but holds a different passphrase, as opposed to one that the keeper
  // refuses. The message differs from that case, but the file is removed in both.
  ASSERT_TRUE(writeFileAtomic(statePath() + ".nolock", base::AsBytes(std::string_view("s:другой пароль"))).ok());
  EXPECT_TRUE(app.GetStatus().NoLock);
  EXPECT_EQ(app.UnlockRemembered().Text(),
            "сохранённый пароль не подходит, введите его. Вход без пароля выключен, его можно включить снова в "
            "настройках");
  EXPECT_FALSE(std::filesystem::exists(statePath() + ".nolock"));
}

TEST_F(AppTest, NoKeyringNoRemembering) {
  // Remembering needs a system keyring; without one the mode is refused even though the passphrase
  // is right.
  secrets_->present = false;
  App& app = makeApp();
  joined();
  EXPECT_EQ(app.SetLockMode("none", kPass).Text(),
            "на этой системе нет защищённого хранилища для пароля, поэтому окно будет спрашивать его при входе");
}

// Calls the methods by name with JSON arrays, as the bindings expose them, and checks that errors
// keep the same text as direct calls. Alerts answers with an array even while the account is
// closed, whereas Rooms returns an error.
TEST_F(AppTest, BoundMethodsAnswerJson) {
  App& app = makeApp();
  Bindings b;
  app.Register(b);
  auto st = b.Find("App", "Status")(base::Json::array());
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE((*st)["unlocked"].get<bool>());
  auto rooms = b.Find("App", "Rooms")(base::Json::array());
  EXPECT_EQ(rooms.error().Text(), "аккаунт закрыт");
  auto alerts = b.Find("App", "Alerts")(base::Json::array());
  ASSERT_TRUE(alerts.ok());
  EXPECT_TRUE(alerts->is_array());
  // The array's elements fill Join's parameters in order: link, login, device name and passphrase.
  // The one-letter login fails before the host is contacted.
  auto join = b.Find("App", "Join")(base::Json::array({"velmora://h:1?invite=x", "a", "pc", kPass}));
  EXPECT_EQ(join.error().Text(), "логин: от 2 до 32 знаков, только латиница, цифры, точка, дефис и _");
  joined();
  auto list = b.Find("App", "Rooms")(base::Json::array());
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->is_array());
  // Asking for older lines in a room this account doesn't have still gives an array rather than an
  // error.
  auto older = b.Find("App", "Older")(base::Json::array({1, 5, 0}));
  ASSERT_TRUE(older.ok());
  EXPECT_TRUE(older->is_array());
}

}  // namespace
}  // namespace velmora::desktop

namespace velmora::desktop {
namespace {

TEST_F(AppTest, PanicGoesToTheServerAndItsRefusalIsExplained) {
  App& app = makeApp();
  joined();
  // Online, the level check is reached, so the same "ALL" that reports a lost connection when
  // offline is now named as unknown.
  EXPECT_EQ(app.Panic("ALL", "123456").Text(), "неизвестный уровень тревоги");
  // The joined user is a plain member: the server refuses, and the refusal reads as the user's text.
  EXPECT_EQ(app.Panic("server", "123456").Text(), "недостаточно прав: только для владельца и администраторов");
}

}  // namespace
}  // namespace velmora::desktop
