// The chat-bot and support services through the test server playing both: the status caches, the
// stamped and sealed admin requests with their reply checks, and the bot account's device trust.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "client/changes_fixture.h"
#include "e2e/identity.h"
#include "server/rooms.h"
#include "server/service_handlers.h"
#include "service/stamp.h"

namespace velmora::client {
namespace {

// Both service bits have to be announced: the client checks them before it asks for a status, so
// without them each admin call would stop at ErrNoBot or ErrNoSupport.
constexpr uint64_t kServices = proto::FeatureMutations | proto::FeatureBot | proto::FeatureSupport;

class ServicesTest : public ChangesTest {
 protected:
  // Replaces the inherited SetUp, so the server starts once per test, with the service features
  // on.
  void SetUp() override { startServer(testserver::Options{.Features = kServices}); }

  // Registers an account through an owner invite. ASSERT cannot be used in a function that returns
  // a value, so a failed registration is recorded by EXPECT and an empty record comes back.
  store::State owner(const std::string& name = "olga") {
    auto st = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(proto::RoleOwner), name, "laptop",
                          {}, {});
    EXPECT_TRUE(st.ok()) << st.error().Text();
    return st.ok() ? *st : store::State{};
  }

  // A device of a service's own account, registered as a client would.
  store::State serviceDevice(const std::string& which, const std::string& device) {
    std::string code = testserver::ServiceAccountInvite(*srv_, which);
    // Any name other than "bot" gets the support login. The bot's login has to equal the one in
    // its status reply, since the trust step finds the bot's account by it.
    std::string login = which == "bot" ? "ambrik" : "obrashcheniya";
    auto st = RegisterVia(srv_->Address(), cert_.PinBase64(), true, code, login, device, {}, {});
    EXPECT_TRUE(st.ok()) << st.error().Text();
    return st.ok() ? *st : store::State{};
  }

  // Runs `f` on the services' state under the model's lock, so an edit cannot race with the
  // server's threads. The result is returned by value and stays valid after the lock is gone;
  // lambdas that only edit return an unused 0.
  template <class F>
  auto services(F&& f) {
    return srv_->model().Locked([&](testserver::World& w) { return f(w.services); });
  }

  // The services read the test's clock.
  void shareClock(base::FakeClock& clock) {
    // The lambdas keep a reference to the clock, so it must outlive every request to the services.
    // The tests declare it before the client, which is therefore destroyed first.
    services([&](testserver::ServicesState& s) {
      s.Bot.NowMs = [&clock] { return clock.NowMs(); };
      s.Support.NowMs = [&clock] { return clock.NowMs(); };
      return 0;
    });
  }

  // Needs at least one recorded request, as back() on an empty list is undefined. Call it inside
  // services(), so that the copy is made under the lock.
  static base::Json lastRequest(const testserver::ServiceState& s) { return s.Requests.back(); }
};

// Counts status requests at the server to tell a cached answer from a fetched one. The fake clock
// moves only by Advance, which makes the 30 s limit exact.
TEST_F(ServicesTest, StatusIsCachedAndDroppedByAnAdminRequest) {
  base::FakeClock clock;
  shareClock(clock);
  dbPeer o = startDB(owner(), true, &clock);
  ASSERT_TRUE(o->BotStatus().ok());
  auto again = o->BotStatus();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Key, testserver::ServiceKey(*srv_, "bot"));
  EXPECT_EQ(again->Login, "ambrik");
  EXPECT_EQ(srv_->Requests(proto::TypeBotStatus), 1);
  // At an age of 29,999 ms the status still comes from the cache; one more millisecond makes it
  // 30,000, and that age already counts as expired, so the count goes from 1 to 2.
  clock.Advance(std::chrono::milliseconds(29999));
  ASSERT_TRUE(o->BotStatus().ok());
  EXPECT_EQ(srv_->Requests(proto::TypeBotStatus), 1);
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(o->BotStatus().ok());
  EXPECT_EQ(srv_->Requests(proto::TypeBotStatus), 2);
  // The admin request uses the cached status, then drops it.
  auto got = o->BotAdmin(R"({"op":"get"})");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // Still 2, because the status fetched just before was fresh enough for the admin request. The 3
  // after the next BotStatus shows that the request dropped it.
  EXPECT_EQ(srv_->Requests(proto::TypeBotStatus), 2);
  EXPECT_NE(got->find("\"login\":\"ambrik\""), std::string::npos) << *got;
  ASSERT_TRUE(o->BotStatus().ok());
  EXPECT_EQ(srv_->Requests(proto::TypeBotStatus), 3);
  o->ForgetBotStatus();
  EXPECT_EQ(o->BotLogin(), "ambrik") << "forgetting keeps the login";

  // The same for support, whose admin request carries the outer room.
  ASSERT_TRUE(o->SupportStatus().ok());
  ASSERT_TRUE(o->SupportStatus().ok());
  EXPECT_EQ(srv_->Requests(proto::TypeSupportStatus), 1);
  auto list = o->SupportAdmin(R"({"op":"list"})", 0);
  ASSERT_TRUE(list.ok()) << list.error().Text();
  ASSERT_TRUE(o->SupportStatus().ok());
  EXPECT_EQ(srv_->Requests(proto::TypeSupportStatus), 2);
  auto r = o->CreateRoom("приёмная", false, {});
  ASSERT_TRUE(r.ok());
  // The room ID travels beside the sealed body, not only inside it, which is how the server can
  // record it here.
  ASSERT_TRUE(o->SupportAdmin(R"({"op":"list"})", r->ID).ok());
  EXPECT_EQ(services([](testserver::ServicesState& s) { return s.Support.OuterRooms.back(); }), r->ID);
}

TEST_F(ServicesTest, WithoutTheFeatureBitsNothingIsAsked) {
  // The client learns the features when it connects, so they must be set before startDB.
  srv_->Configure([](testserver::Options& o) { o.Features = proto::FeatureMutations; });
  dbPeer o = startDB(owner());
  auto b = o->BotStatus();
  auto s = o->SupportStatus();
  // A missing service is not an error for the status calls: they succeed with Available false.
  // Only the admin calls turn that into ErrNoBot or ErrNoSupport.
  ASSERT_TRUE(b.ok() && s.ok());
  EXPECT_FALSE(b->Available);
  EXPECT_FALSE(s->Available);
  EXPECT_FALSE(o->ServerHasBot());
  EXPECT_FALSE(o->ServerHasSupport());
  EXPECT_TRUE(o->BotAdmin(R"({"op":"get"})").error().Is(ErrNoBot));
  EXPECT_TRUE(o->SupportAdmin(R"({"op":"list"})", 0).error().Is(ErrNoSupport));
  // Zero requests show that the answer was made from the feature bits alone.
  EXPECT_EQ(srv_->Requests(proto::TypeBotStatus), 0);
  EXPECT_EQ(srv_->Requests(proto::TypeSupportStatus), 0);
  EXPECT_EQ(o->BotLogin(), "");
}

// A status is usable only when the service is available and its key has exactly 32 bytes. The
// admin calls check this before sealing, so no admin request reaches the server.
TEST_F(ServicesTest, NoServiceBeforeAnythingIsSealed) {
  dbPeer o = startDB(owner());
  EXPECT_TRUE(o->ServerHasBot());
  // One byte too few and one too many, so that a check for a minimum or maximum length alone would
  // fail the test.
  for (size_t len : {31u, 33u}) {
    services([&](testserver::ServicesState& s) {
      s.Bot.KeyLength = len;
      s.Support.KeyLength = len;
      return 0;
    });
    // Without this the second round would reuse the cached status with the 31-byte key and never
    // see the 33-byte one.
    o->ForgetBotStatus();
    o->ForgetSupportStatus();
    EXPECT_TRUE(o->BotAdmin(R"({"op":"get"})").error().Is(ErrNoBot)) << len;
    EXPECT_TRUE(o->SupportAdmin(R"({"op":"list"})", 0).error().Is(ErrNoSupport)) << len;
  }
  services([](testserver::ServicesState& s) {
    // The key length is made valid again, so that Available alone causes the refusal.
    s.Bot.KeyLength = 32;
    s.Bot.Available = false;
    return 0;
  });
  o->ForgetBotStatus();
  EXPECT_TRUE(o->BotAdmin(R"({"op":"get"})").error().Is(ErrNoBot));
  EXPECT_EQ(srv_->Requests(proto::TypeBotAdmin), 0);
  EXPECT_EQ(srv_->Requests(proto::TypeSupportAdmin), 0);
}

TEST_F(ServicesTest, TheRequestIsStampedAndOnlyAnObjectIsSent) {
  // A fixed start lets the stamped time be compared exactly, and sharing the clock keeps the stamp
  // within the service's limit.
  base::FakeClock clock(base::TimePoint(std::chrono::milliseconds(1'800'000'000'000)));
  shareClock(clock);
  dbPeer o = startDB(owner(), true, &clock);
  // An array, null, a string and a cut-off object: valid JSON that is not an object is refused
  // with the same error as text that does not parse.
  for (const char* body : {"[]", "null", "\"get\"", "{"}) {
    auto r = o->BotAdmin(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_TRUE(r.error().Is(velmora::service::ErrNotObject)) << body << ": " << r.error().Text();
  }
  EXPECT_EQ(srv_->Requests(proto::TypeBotAdmin), 0);
  // The caller's own time and nonce are overwritten by the stamp, while unknown fields such as
  // "extra" pass through unchanged.
  ASSERT_TRUE(o->BotAdmin(R"({"op":"get","time":1,"nonce":"old","extra":[1]})").ok());
  base::Json seen = services([](testserver::ServicesState& s) { return lastRequest(s.Bot); });
  EXPECT_EQ(seen["time"], 1'800'000'000'000);
  EXPECT_EQ(seen["nonce"].get<std::string>().size(), 22u);
  EXPECT_EQ(seen["extra"], base::Json::array({1}));
  EXPECT_EQ(seen["op"], "get");
  // A device clock more than 5 minutes off is the service's refusal, in its answer.
  services([&](testserver::ServicesState& s) {
    // The service now runs 6 minutes (360,000 ms) behind the client, past the limit of 5 minutes
    // (300,000 ms).
    s.Bot.NowMs = [&clock] { return clock.NowMs() - 6 * 60 * 1000; };
    return 0;
  });
  auto off = o->BotAdmin(R"({"op":"get"})");
  // BotAdmin succeeds here, since the reply opened and its nonce matched. A caller has to read the
  // body to learn of the refusal.
  ASSERT_TRUE(off.ok()) << off.error().Text();
  EXPECT_NE(off->find("the device clock is off"), std::string::npos) << *off;
}

TEST_F(ServicesTest, TheReplyChecks) {
  dbPeer o = startDB(owner());
  // Each step clears the previous fault while setting its own, so that one fault acts at a time.
  auto setBot = [&](auto edit) {
    services([&](testserver::ServicesState& s) {
      edit(s.Bot);
      return 0;
    });
  };
  setBot([](testserver::BotService& b) { b.NoNonce = true; });
  EXPECT_TRUE(o->BotAdmin(R"({"op":"get"})").ok()) << "a reply without a nonce passes";
  setBot([](testserver::BotService& b) {
    b.NoNonce = false;
    b.WrongNonce = true;
  });
  // The previous success dropped the cache, so the next BotAdmin fetches the status (+1), and
  // BotStatus fetches again (+1) only if the mismatch dropped it too. Checking the nonce before
  // dropping would give before + 1.
  int before = srv_->Requests(proto::TypeBotStatus);
  EXPECT_TRUE(o->BotAdmin(R"({"op":"get"})").error().Is(ErrReplyMismatch));
  ASSERT_TRUE(o->BotStatus().ok());
  EXPECT_EQ(srv_->Requests(proto::TypeBotStatus), before + 2) << "the cache was dropped before the nonce check";

  setBot([](testserver::BotService& b) {
    b.WrongNonce = false;
    b.Unopenable = true;
  });
  // Uses the status cached just above. Opening fails before the cache is dropped, so the following
  // BotStatus adds no request.
  auto bad = o->BotAdmin(R"({"op":"get"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Text().starts_with("client: the bot's answer does not open: e2e: ")) << bad.error().Text();
  ASSERT_TRUE(o->BotStatus().ok());
  EXPECT_EQ(srv_->Requests(proto::TypeBotStatus), before + 2) << "an unopenable reply keeps the cache";

  services([](testserver::ServicesState& s) {
    s.Support.Unopenable = true;
    return 0;
  });
  auto sbad = o->SupportAdmin(R"({"op":"list"})", 0);
  ASSERT_FALSE(sbad.ok());
  EXPECT_TRUE(sbad.error().Text().starts_with("client: the support service's answer does not open: "));

  setBot([](testserver::BotService& b) {
    b.Unopenable = false;
    b.FailCode = 1;
  });
  auto silent = o->BotAdmin(R"({"op":"get"})");
  ASSERT_FALSE(silent.ok());
  // A refusal by the server itself keeps its type, so callers can still read the code from it.
  const proto::Error* pe = silent.error().As<proto::Error>();
  ASSERT_TRUE(pe);
  EXPECT_EQ(pe->Code, 1u);
}

TEST_F(ServicesTest, AnEmptyBotLoginRunsNoTrustStep) {
  services([](testserver::ServicesState& s) {
    // Set before the client first asks, so that it never sees another login.
    s.Bot.Login = "";
    return 0;
  });
  dbPeer o = startDB(owner());
  auto st = o->BotStatus();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Login, "");
  EXPECT_EQ(o->BotLogin(), "");
  // State() is read under the client's mutex.
  std::lock_guard l(o->mu);
  EXPECT_EQ(o->State().BotLogin, "");
}

// The bot's account is an ordinary user with devices; a device that waits for a trust decision is
// settled once the bot's login is known, unless its key changed since it was first seen.
TEST_F(ServicesTest, TheBotAccountsUnchangedDevicesAreTrusted) {
  // The owner's client asks for the bot's status only at the end: until then it does not know the
  // bot's login.
  dbPeer o = startDB(owner());
  // Registered before the bot joins the room, so the owner's client meets this device together
  // with the member and does not list it as new.
  store::State bot1 = serviceDevice("bot", "bot-1");
  uint64_t botUser = bot1.UserID;
  auto r = o->CreateRoom("семья", false, {});
  ASSERT_TRUE(r.ok());
  // The bot joins as a member the owner's client knows from then on.
  srv_->model().Locked([&](testserver::World& w) {
    w.rooms[r->ID].Members.push_back(proto::Member{.UserID = botUser, .Username = "ambrik", .Role = proto::RoleAgent});
    // The membership changed, so the room moves to a new epoch.
    ++w.rooms[r->ID].Epoch;
    return 0;
  });
  testserver::PushRoom(*srv_, r->ID);
  // Waiting for the event makes sure the client has taken in the room before more devices are
  // added.
  ASSERT_TRUE(next(*o, EventRoom));
  store::State bot2 = serviceDevice("bot", "bot-2");
  store::State bot3 = serviceDevice("bot", "bot-3");
  testserver::PushRoomsOf(*srv_, botUser);
  ASSERT_TRUE(next(*o, EventRoom));
  auto waiting = o->NewDevices();
  // Only devices that appeared after the member was known wait for a decision, so bot1 is absent.
  ASSERT_EQ(waiting, (std::vector<uint64_t>{bot2.DeviceID, bot3.DeviceID}));
  // The third device's key changes after it was first seen.
  auto fresh = e2e::NewIdentity();
  ASSERT_TRUE(fresh.ok());
  // The device keeps its ID but gets a whole new set of keys, with the signature belonging to
  // them.
  srv_->model().Locked([&](testserver::World& w) {
    proto::Device& d = w.devices[bot3.DeviceID];
    d.SignKey = fresh->SignPub();
    d.DHKey = fresh->DHPub();
    d.DHSig = fresh->DHSig();
    return 0;
  });
  testserver::PushRoomsOf(*srv_, botUser);
  ASSERT_TRUE(next(*o, EventRoom));
  // Taken just before the status request, so that the one extra sync can be put down to the trust
  // step.
  int syncs = srv_->Requests(proto::TypeSync);
  ASSERT_TRUE(o->BotStatus().ok());
  // bot2 is settled because its key is the one first seen; bot3 stays in the list for a person to
  // decide.
  EXPECT_EQ(o->NewDevices(), (std::vector<uint64_t>{bot3.DeviceID}));
  EXPECT_EQ(srv_->Requests(proto::TypeSync), syncs + 1);
  std::lock_guard l(o->mu);
  EXPECT_EQ(o->State().BotLogin, "ambrik");
  // Settling the trust does not by itself enter bot2 among the room's Distributed devices.
  EXPECT_TRUE(o->State().Distributed[r->ID].count(bot2.DeviceID) == 0);
}

}  // namespace
}  // namespace velmora::client
