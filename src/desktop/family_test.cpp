/*
 * Runs the family invite from end to end between an inviting App, a test server and a second App
 * that plays the invited phone, and checks what each page would be shown. An App's recorder
 * collects its page events; tests wait on these and then read the App's methods. Where a test
 * claims that something did not happen again, it first calls settled, since absence cannot be
 * waited for. Two tests run on a fake clock to reach states that take hours or days.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <regex>

#include "client/family.h"
#include "desktop/app_test.h"
#include "desktop/url_escape.h"
#include "server/rooms.h"

namespace velmora::desktop {
namespace {

// The invitee: a second App over its own state folder and recorder.
struct Other {
  // Declared before the App so that it is destroyed after it: the App emits into this recorder for
  // as long as it lives.
  Recorder rec;
  std::unique_ptr<App> app;
};

class FamilyAppTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Set before the test body makes an App, so the first connection already sees the feature. The
    // test of a server without it clears the bit again at its start.
    srv_->Configure([](testserver::Options& o) { o.Features |= proto::FeatureFamily; });
  }
  void TearDown() override {
    // The invitees' Apps go before the base fixture is torn down; left to others_, they would live
    // on until the fixture's own destruction.
    for (auto& o : others_) o->app.reset();
    AppTest::TearDown();
  }

  // Joins this App's account with an invite of `role` and waits for its first connection.
  void joinedAs(const std::string& login, uint64_t role) {
    std::string link = "velmora://" + srv_->Address() + "?invite=" + srv_->AddInvite(role) + "&pin=" + pin();
    ASSERT_TRUE(app_->Join(link, login, "ноутбук", kPass).ok());
    // The recorder returns the index of the matching event, or a negative number if none came. The
    // index is then the start of the next wait, so a "synced" from before the connection is not
    // taken for this one.
    int up = rec_.wait("status", online);
    ASSERT_GE(up, 0);
    ASSERT_GE(rec_.wait("settings", [](const base::Json& s) { return s["synced"] == true; }, size_t(up)), 0);
  }
  // Alice, an admin, with the room "Семья".
  void alice() {
    makeApp();
    joinedAs("alice", proto::RoleAdmin);
    auto r = app_->CreateRoom("Семья", {}, false);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    room_ = r->ID;
  }
  // Each invitee gets a folder and state file of its own under the test's directory. The entries
  // are held by pointer, so a reference returned here stays valid when others_ grows.
  Other& other(const std::string& name) {
    others_.push_back(std::make_unique<Other>());
    Other& o = *others_.back();
    AppOptions opts = options();
    std::filesystem::create_directories(dir_ / name);
    opts.StatePath = (dir_ / name / "state.bin").string();
    opts.Emit = o.rec.emitter();
    o.app = std::make_unique<App>(std::move(opts));
    return o;
  }
  std::shared_ptr<client::Client> clientOf(App& a) {
    auto c = a.client();
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : nullptr;
  }
  // Every event the App's pump took before now has been turned into page events.
  void settled(App& a) {
    // Sync comes first so that what the server holds has reached the client before the barrier is
    // placed behind it. The signal is not raised, so the wait ends by the barrier or after 10
    // seconds. A failed assertion here leaves only this helper, not the test that called it.
    auto c = clientOf(a);
    ASSERT_TRUE(c->Sync().ok());
    client::Signal never;
    auto done = c->Barrier(never);
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->WaitFor(std::chrono::seconds(10)));
  }
  static bool hasState(const base::Json& list, const std::string& state) {
    for (const auto& m : list) {
      if (m.value("state", "") == state) return true;
    }
    return false;
  }
  int warnings(Recorder& r, const std::string& text) {
    int n = 0;
    // The whole comparison is a bool, so each warning with exactly this text adds 1.
    for (const auto& [name, payload] : r.all()) n += name == "warning" && payload == text;
    return n;
  }
  // The keys of a link's query in their order.
  static std::vector<std::string> keys(const std::string& uri) {
    std::vector<std::string> out;
    // For "x?family=1&v=AB" the query is "family=1&v=AB" and the result is family, v. Without a
    // question mark npos + 1 wraps to 0 and the whole text is read.
    std::string q = uri.substr(uri.find('?') + 1);
    std::regex pair("([^=&]+)=[^&]*");
    for (auto it = std::sregex_iterator(q.begin(), q.end(), pair); it != std::sregex_iterator(); ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  }

  uint64_t room_ = 0;
  std::vector<std::unique_ptr<Other>> others_;
  // Starts at the present, so times from a test's fake clock stay comparable with those the server
  // stamps. Only tests that hand it to the App are driven by it.
  base::FakeClock clock_{std::chrono::system_clock::now()};
};

// The full warning for the login dasha, kept whole because warnings() compares the entire text.
const std::string kMismatch =
    "Ключ устройства dasha не совпадает с приглашением. Возможно, кто-то подменил его. Сообщения с него не "
    "принимаются.";

// The good path: invite, join, proof, then health reports from the phone back to the inviter.
TEST_F(FamilyAppTest, InvitedPhoneJoinsAndIsConfirmed) {
  alice();
  // The untidy login and the 0 days are deliberate: they must come back as "dasha" and a term of
  // 30 days.
  auto inv = app_->CreateFamilyInvite(" Dasha ", {room_}, 0, true);
  ASSERT_TRUE(inv.ok()) << inv.error().Text();
  EXPECT_EQ(inv->Login, "dasha");
  EXPECT_TRUE(inv->Family);
  EXPECT_EQ(inv->Rooms, std::vector<uint64_t>{room_});
  EXPECT_TRUE(inv->Page.empty()) << "the test server is marked insecure";
  // 2,592,000,000 ms does not fit in 32 signed bits, hence the LL.
  int64_t month = 30LL * 24 * 3600 * 1000;
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // A minute's tolerance covers the time between the server's stamp and the reading of the clock
  // here.
  EXPECT_NEAR(double(inv->Expires - now), double(month), 60'000.0);
  // "data" is there because mobile data was allowed, and "pin" because the server is marked
  // insecure.
  EXPECT_EQ(keys(inv->URI), std::vector<std::string>({"by", "data", "family", "from", "invite", "login", "pin", "v"}));

  Other& dasha = other("dasha");
  // No login is typed in; the one in the link is used, as GetFamilyInfo shows below.
  ASSERT_TRUE(dasha.app->Join(inv->URI, "", "телефон", kPass).ok());
  ASSERT_GE(rec_.wait("family", [](const base::Json& l) { return hasState(l, "confirmed"); }), 0);

  auto codes = app_->Verify("dasha");
  ASSERT_TRUE(codes.ok()) << codes.error().Text();
  ASSERT_EQ(codes->size(), 1u);
  // Trust comes from the invite's proof alone, without anyone having compared codes.
  EXPECT_EQ((*codes)[0].State, "trusted");
  EXPECT_EQ((*codes)[0].Confirmed, "invite");
  settled(*app_);
  EXPECT_TRUE(app_->Alerts().empty());

  auto members = app_->FamilyMembers();
  ASSERT_TRUE(members.ok());
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ((*members)[0].State, "confirmed");
  EXPECT_EQ((*members)[0].Device, "телефон");
  EXPECT_TRUE((*members)[0].Here);

  FamilyInfo info = dasha.app->GetFamilyInfo();
  EXPECT_TRUE(info.Family);
  EXPECT_EQ(info.Login, "dasha");
  EXPECT_EQ(info.From, "alice");
  EXPECT_TRUE(info.MobileData);
  EXPECT_EQ(info.Channel, "family");
  EXPECT_EQ(dasha.app->UpdateChannel(), "family");
  EXPECT_EQ(dasha.app->SetUpdateChannel("beta").Text(), "канал обновлений: family или stable");

  // The phone's health: a camera turned off warns once; the bootloader alone does not warn.
  store::FamilyHealth h{.Notifications = true, .FullScreen = true, .Battery = true, .Autostart = "done",
                        .Camera = false, .Microphone = true, .ScreenLock = true, .FreeMb = 9000};
  // The proof went out at the connect; the phone's report needs the inviter's device, found by then.
  ASSERT_GE(dasha.rec.wait("status", online), 0);
  // Tries for about 5 seconds, 200 times 25 ms, because the first sends may fail until the
  // inviter's device is known.
  auto sendOK = [&](const store::FamilyHealth& r) {
    for (int i = 0; i < 200; ++i) {
      base::Status st = dasha.app->SendFamilyHealth(r);
      if (st.ok()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the report was not sent";
  };
  sendOK(h);
  const std::string camera = "У dasha: нет доступа к камере.";
  ASSERT_GE(rec_.wait("warning", [&](const base::Json& w) { return w == camera; }), 0);
  // A changed report with the camera still off must not repeat the warning.
  h.FreeMb = 8000;
  sendOK(h);
  h.Bootloader = "unlocked";
  sendOK(h);
  // Two red flags, camera and bootloader, appear only with the third report, so after this wait
  // the count below covers all three.
  ASSERT_GE(rec_.wait("family", [](const base::Json& l) {
              return l.size() == 1 && l[0].contains("red") && l[0]["red"].size() == 2;
            }),
            0);
  settled(*app_);
  EXPECT_EQ(warnings(rec_, camera), 1);
  // The bootloader flag has no entry in redFlagText, so no warning may carry its Russian word.
  for (const auto& [name, payload] : rec_.all()) {
    if (name == "warning") {
      EXPECT_EQ(payload.get<std::string>().find("загрузчик"), std::string::npos);
    }
  }

  EXPECT_EQ(app_->ForgetFamily("nobody").Text(), "такого семейного приглашения нет");
  // This App is the inviter and has no family join of its own.
  EXPECT_EQ(app_->SendFamilyHealth(h).Text(), "это устройство вошло не по семейному приглашению");
}

// A wrong secret must raise one warning and one alert however often it is proved, and the right
// one must clear them.
TEST_F(FamilyAppTest, MismatchAlertsOnceUntilTheRightProof) {
  alice();
  auto inv = app_->CreateFamilyInvite("dasha", {room_}, 7, false);
  ASSERT_TRUE(inv.ok()) << inv.error().Text();
  // The secret in the link altered on its way.
  std::string v = queryValue(inv->URI.substr(inv->URI.find('?') + 1), "v");
  std::string bad = v;
  // Swaps one character for another of the same alphabet, so the text keeps its length and still
  // decodes. Character 3 carries the low six bits of the third byte, so exactly one byte of the
  // secret differs.
  bad[3] = bad[3] == 'A' ? 'B' : 'A';
  std::string link = inv->URI;
  // Searching for the key together with its value finds the right spot, and the 2 counts the "v="
  // in front of it.
  link.replace(link.find("v=" + v), 2 + v.size(), "v=" + bad);

  Other& dasha = other("dasha");
  ASSERT_TRUE(dasha.app->Join(link, "dasha", "телефон", kPass).ok());
  ASSERT_GE(rec_.wait("warning", [&](const base::Json& w) { return w == kMismatch; }), 0);
  auto alerts = app_->Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].Kind, "family-mismatch");
  EXPECT_EQ(alerts[0].User, "dasha");
  auto codes = app_->Verify("dasha");
  ASSERT_TRUE(codes.ok());
  EXPECT_EQ((*codes)[0].State, "mismatch");

  auto phone = clientOf(*dasha.app);
  // Plays a phone that proves again: puts the given secret in its join record, marks the proof
  // unsent and sends until it is marked sent. Both fields change under the client's lock, so a run
  // in progress does not see one without the other.
  auto prove = [&](const std::string& secretText) {
    auto secret = [&] {
      base::Bytes out(32);
      size_t len = 0;
      sodium_base642bin(out.data(), out.size(), secretText.data(), secretText.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING);
      return out;
    }();
    {
      std::lock_guard l(phone->mu);
      phone->State().FamilyJoin->Secret = secret;
      phone->State().FamilyJoin->ProofSent = false;
    }
    // A run still busy from the connect returns at once; this waits for one of its own.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Bounded at 10 seconds, so a proof that does not go out fails the assertion below and does
    // not hang the test.
    while (!phone->FamilyJoined()->ProofSent && std::chrono::steady_clock::now() < until) {
      ASSERT_TRUE(phone->sendFamilyProof().ok());
      if (!phone->FamilyJoined()->ProofSent) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(phone->FamilyJoined()->ProofSent);
  };
  // The same wrong proof a second time: the event is handled, but the count must stay at one.
  prove(bad);
  settled(*app_);
  EXPECT_EQ(warnings(rec_, kMismatch), 1);
  EXPECT_EQ(app_->Alerts().size(), 1u);

  // Events recorded so far are skipped, so an earlier empty alert list cannot pass for the
  // clearing that the right proof causes.
  size_t from = rec_.size();
  prove(v);
  ASSERT_GE(rec_.wait("alerts", [](const base::Json& l) { return l.empty(); }, from), 0);
  EXPECT_TRUE(app_->Alerts().empty());
  ASSERT_GE(rec_.wait("family", [](const base::Json& l) { return hasState(l, "confirmed"); }, from), 0);
}

// The row with "x" and 31 days breaks both rules and expects the login text, which fixes the order
// of the checks.
TEST_F(FamilyAppTest, CreateChecksInOrder) {
  alice();
  struct row {
    std::string login;
    int64_t days;
    std::string err;
  };
  std::vector<row> rows = {
      {"a", 5, "логин: от 2 до 32 знаков, только латиница, цифры, точка, дефис и _"},
      {std::string(33, 'a'), 5, "логин: от 2 до 32 знаков, только латиница, цифры, точка, дефис и _"},
      {"даша", 5, "логин: от 2 до 32 знаков, только латиница, цифры, точка, дефис и _"},
      {"x", 31, "логин: от 2 до 32 знаков, только латиница, цифры, точка, дефис и _"},
      {"dasha", 31, "срок семейного приглашения: от 1 до 30 дней"},
      {"dasha", -1, "срок семейного приглашения: от 1 до 30 дней"},
  };
  // The count must not move across the bad rows: each is refused before a request is made.
  int before = srv_->Requests(proto::TypeCreateInvite);
  for (const row& r : rows) {
    auto inv = app_->CreateFamilyInvite(r.login, {}, r.days, false);
    ASSERT_FALSE(inv.ok()) << r.login << " " << r.days;
    EXPECT_EQ(inv.error().Text(), r.err) << r.login << " " << r.days;
  }
  EXPECT_EQ(srv_->Requests(proto::TypeCreateInvite), before);
  // The accepted edges: a login of 32 characters with 1 day and with 30. Without mobile data the
  // link has no "data" key.
  for (int64_t days : {1, 30}) {
    auto inv = app_->CreateFamilyInvite(std::string(32, 'b'), {}, days, false);
    ASSERT_TRUE(inv.ok()) << days << ": " << inv.error().Text();
    EXPECT_EQ(keys(inv->URI), std::vector<std::string>({"by", "family", "from", "invite", "login", "pin", "v"}));
  }

  // 0 and 169 lie just outside 1 to 168. The user id does not matter, as the hours are checked
  // first.
  EXPECT_EQ(app_->FamilyResetDevices(1, "bob", 0).error().Text(), "срок приглашения: от часа до 7 дней");
  EXPECT_EQ(app_->FamilyResetDevices(1, "bob", 169).error().Text(), "срок приглашения: от часа до 7 дней");
}

TEST_F(FamilyAppTest, FamilyLinkReadsBack) {
  alice();
  auto c = clientOf(*app_);
  // Bytes of 0xfb give the six-bit groups 62, 63, 47, 59, which standard base64 writes as "+/v7"
  // and the link form as "-_v7". The 32 bytes would also need padding, so all three unwanted
  // characters are put to the test.
  base::Bytes secret(32, 0xfb);
  // The link is built directly with an invented code, so no invite is needed on the server.
  std::string uri = app_->familyURI(*c, "K0D", "dasha", secret, true, true);
  EXPECT_EQ(keys(uri),
            std::vector<std::string>({"by", "data", "family", "from", "invite", "login", "pin", "reset", "v"}));
  EXPECT_NE(uri.find("v=" + linkBase64(secret)), std::string::npos);
  EXPECT_EQ(linkBase64(secret).find_first_of("+/="), std::string::npos);
  {
    std::lock_guard l(c->mu);
    // With the server marked as having a trusted certificate the link must drop its pin, and a
    // join page can be made from it.
    c->State().Insecure = false;
  }
  uri = app_->familyURI(*c, "K0D", "dasha", secret, false, false);
  EXPECT_EQ(keys(uri), std::vector<std::string>({"by", "family", "from", "invite", "login", "v"}));

  std::string page = pageLink(uri);
  ASSERT_EQ(page.rfind("https://" + srv_->Address() + "/join#", 0), 0u) << page;
  Link back = ParseLink(page);
  EXPECT_EQ(back.Kind, "family");
  EXPECT_EQ(back.Login, "dasha");
  EXPECT_EQ(back.From, "alice");
  // The page must give back the very same link, not just its fields.
  EXPECT_EQ(back.URI, uri);
}

TEST_F(FamilyAppTest, MemberSeesOnlyOwnRoomsAndNoFamilyWithoutTheFeature) {
  // Undoes the bit set in SetUp, before the App connects.
  srv_->Configure([](testserver::Options& o) { o.Features &= ~proto::FeatureFamily; });
  makeApp();
  joinedAs("bob", proto::RoleMember);
  auto own = app_->CreateRoom("Своя", {}, false);
  ASSERT_TRUE(own.ok());
  // A room someone else made, with bob in it.
  auto boss = client::RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(proto::RoleAdmin), "boss",
                                  "pc", {}, {});
  ASSERT_TRUE(boss.ok());
  // The other user is a bare client without an App, and its save callback keeps nothing.
  auto bc = client::Client::New(*boss, [](const store::State&) { return base::Status::Ok(); });
  ASSERT_TRUE(bc.ok());
  ASSERT_TRUE((*bc)->Connect().ok());
  auto theirs = (*bc)->CreateRoom("Чужая", false, {"bob"});
  ASSERT_TRUE(theirs.ok());
  // Waits until bob's App has the other room. Without this the list of one could pass simply
  // because that room had not arrived.
  ASSERT_GE(rec_.wait("room", [&](const base::Json& r) { return r.value("id", uint64_t(0)) == theirs->ID; }), 0);

  auto rooms = app_->FamilyRooms();
  ASSERT_TRUE(rooms.ok());
  ASSERT_EQ(rooms->size(), 1u);
  EXPECT_EQ((*rooms)[0].ID, own->ID);
  EXPECT_EQ((*rooms)[0].Name, "Своя");
  EXPECT_EQ((*rooms)[0].Members, 1u);

  EXPECT_FALSE(app_->FamilyAvailable());
  // Login and days are valid here, so the call gets as far as the check of the server's feature.
  EXPECT_EQ(app_->CreateFamilyInvite("dasha", {}, 3, false).error().Text(),
            "сервер ещё не умеет семейные приглашения: обновите его");
  (*bc)->Close();
}

TEST_F(FamilyAppTest, AvailableToAdminsOnline) {
  alice();
  EXPECT_TRUE(app_->FamilyAvailable());
  app_->Lock();
  // Once the account is locked, the questions still answer with their defaults, while the room
  // list returns an error.
  EXPECT_FALSE(app_->FamilyAvailable());
  FamilyInfo info = app_->GetFamilyInfo();
  // The exact text also fixes the order of the keys and that login and from are left out.
  EXPECT_EQ(info.ToJson().dump(), R"({"family":false,"mobileData":false,"proofSent":false,"channel":"stable"})");
  EXPECT_EQ(app_->UpdateChannel(), "stable");
  EXPECT_EQ(app_->FamilyRooms().error().Text(), "аккаунт закрыт");
}


TEST_F(FamilyAppTest, HourlyCheckWarnsOnceOfADeviceThatNeverProves) {
  // Outlives the App, whose tasks sleep on it until the fixture's tear-down.
  base::FakeClock& clock = clock_;
  makeApp([&](AppOptions& o) {
    o.Clock = &clock;
    // The fixture's own setup is copied into the capture before the field is replaced, so the new
    // function calls the old one and not itself. The client then runs on the same clock as the
    // App.
    o.ClientSetup = [&clock, setup = o.ClientSetup](client::Client& c) {
      setup(c);
      c.SetClock(clock);
    };
  });
  joinedAs("alice", proto::RoleAdmin);
  auto room = app_->CreateRoom("Семья", {}, false);
  ASSERT_TRUE(room.ok());
  auto inv = app_->CreateFamilyInvite("dasha", {room->ID}, 3, false);
  ASSERT_TRUE(inv.ok()) << inv.error().Text();
  std::string code = queryValue(inv->URI.substr(inv->URI.find('?') + 1), "invite");
  // A device of dasha's that never sends its proof.
  ASSERT_TRUE(client::RegisterVia(srv_->Address(), cert_.PinBase64(), true, code, "dasha", "телефон", {}, {}).ok());
  ASSERT_GE(rec_.wait("family", [](const base::Json& l) { return hasState(l, "pending"); }), 0);

  const std::string text =
      "Устройство dasha подключилось, но за сутки не подтвердилось приглашением. Сверьте код безопасности.";
  // Hour by hour, so the check's sleep is met whenever it began.
  for (int h = 0; h < 200 && warnings(rec_, text) == 0; ++h) {
    // One jump of a day could fall before the check begins its sleep. The short wait gives the App
    // real time to act after each hour; its result is ignored, as the loop's condition counts the
    // warnings.
    clock.Advance(std::chrono::hours(1));
    rec_.wait("warning", [&](const base::Json& w) { return w == text; }, 0, std::chrono::milliseconds(50));
  }
  ASSERT_GE(rec_.wait("warning", [&](const base::Json& w) { return w == text; }), 0);
  auto alerts = app_->Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].Kind, "family-unconfirmed");
  EXPECT_EQ(alerts[0].Device, "телефон");

  // Three more hourly checks of a device that is still unconfirmed must not warn again.
  for (int h = 0; h < 3; ++h) clock.Advance(std::chrono::hours(1));
  settled(*app_);
  EXPECT_EQ(warnings(rec_, text), 1);

  // After the next unlock the alert is back, without a second warning.
  app_->Lock();
  // Marked after the lock, so only alerts rebuilt by the unlock count.
  size_t from = rec_.size();
  ASSERT_TRUE(app_->Unlock(kPass).ok());
  ASSERT_GE(rec_.wait("alerts", [](const base::Json& l) {
              return l.size() == 1 && l[0]["kind"] == "family-unconfirmed";
            }, from),
            0);
  settled(*app_);
  EXPECT_EQ(warnings(rec_, text), 1);
}


// Entries are written straight into the client's state, so the list is judged against the clock
// alone, with no phone involved.
TEST_F(FamilyAppTest, MembersListReadsFlagsAndExpiryAtItsOwnTime) {
  makeApp([&](AppOptions& o) { o.Clock = &clock_; });
  joinedAs("alice", proto::RoleAdmin);
  auto c = clientOf(*app_);
  int64_t now = clock_.NowMs();
  store::FamilyHealth h{.Notifications = true, .FullScreen = true, .Battery = true, .Autostart = "unchecked",
                        .Camera = true, .Microphone = true, .ScreenLock = true, .FreeMb = 9000};
  {
    std::lock_guard l(c->mu);
    // The report is 73 hours old at the clock's time, which is enough for the "stale" flag; the
    // "unchecked" autostart gives the yellow one.
    c->State().Family["dasha"] = store::FamilyEntry{.Login = "dasha", .Created = now - 2, .State = "confirmed",
                                                    .Health = h, .HealthAt = now - 73 * 3'600'000};
    // Expired by one millisecond and stored as "waiting": the list must show "expired".
    c->State().Family["lena"] = store::FamilyEntry{.Login = "lena", .Secret = base::Bytes(32, 1), .Here = true,
                                                   .Created = now - 1, .Expires = now - 1, .State = "waiting"};
  }
  auto members = app_->FamilyMembers();
  ASSERT_TRUE(members.ok());
  ASSERT_EQ(members->size(), 2u);
  // Lena comes first although dasha sorts before her by login, because her entry was created a
  // millisecond later. With no device, rooms or health, those keys are absent.
  EXPECT_EQ((*members)[0].ToJson().dump(),
            R"({"login":"lena","state":"expired","created":)" + std::to_string(now - 1) + R"(,"expires":)" +
                std::to_string(now - 1) + R"(,"here":true})");
  const FamilyMember& dasha = (*members)[1];
  EXPECT_EQ(dasha.State, "confirmed");
  EXPECT_EQ(dasha.Red, std::vector<std::string>{"stale"});
  EXPECT_EQ(dasha.Yellow, std::vector<std::string>{"autostart"});
  // "stale" depends on when the list is read, so it appears in the list's copy and not in the
  // client's entry.
  EXPECT_TRUE(c->FamilyEntries()[1].Red.empty()) << "the stored flags stay as the report left them";
}

}  // namespace
}  // namespace velmora::desktop
