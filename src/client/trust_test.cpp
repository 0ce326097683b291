/*
 * Runs real clients against a test server and checks how alice's client treats bob's devices when
 * one is added or changes its key. The tests alter the server's model or start another device,
 * push the room so that alice's client applies its trust rules, then look at her events, state and
 * saves. Accepting a device must also bring one sync request, which replays what she left unread.
 * Events arrive through queues that next and drain consume, so the order of these calls decides
 * what a later check sees. Client state is read directly under the client's mu.
 */
#include <gtest/gtest.h>

#include "base/format.h"
#include "client/rooms_fixture.h"
#include "e2e/safety_number.h"

namespace velmora::client {
namespace {

// Alice and bob share a room; bob then gets a new device, or a new key on his device.
class TrustTest : public RoomsTest {
 protected:
  // Bob must have seen the room before a test uses it, and alice's queue is emptied so that setup
  // events don't mix with those a test checks.
  void SetUp() override {
    RoomsTest::SetUp();
    alice = start(registered("alice"));
    bob = start(registered("bob"));
    auto r = alice->CreateRoom("r", false, {"bob"});
    ASSERT_TRUE(r.ok());
    room = r->ID;
    ASSERT_TRUE(next(*bob, EventRoom));
    drain(*alice);
  }

  // Drains the queue and drops events of other kinds, so a test that also needs lines must collect
  // them in another way.
  std::vector<std::string> warnings(Client& c) {
    std::vector<std::string> out;
    for (const Event& e : only(drain(c), EventWarning)) out.push_back(e.Text);
    return out;
  }

  peer alice, bob;
  uint64_t room = 0;
};

TEST_F(TrustTest, ANewDeviceOfAKnownUserWaitsUntilAccepted) {
  peer tablet = start(secondDevice("bob", "bobtablet"));
  testserver::PushRoom(*srv_, room);
  std::vector<Event> seen;
  auto warn = next(*alice, EventWarning, &seen);
  ASSERT_TRUE(warn);
  uint64_t dev = tablet.device();
  EXPECT_EQ(warn->Text, base::Sprintf("bob has a new device %d; compare safety numbers before trusting it (velmora verify bob)", dev));
  EXPECT_EQ(warn->Device, dev);
  EXPECT_TRUE(warnings(*alice).empty());  // once only
  EXPECT_EQ(alice->NewDevices(), std::vector<uint64_t>{dev});
  // The recorded key is what later lets AcceptDeviceKey take its first branch, which requires the
  // known key to equal the one the device shows.
  EXPECT_EQ(alice->State().KnownKeys.count(dev), 1u);  // recorded, though not trusted

  // The tablet (seeing everyone for the first time) sends; alice reads nothing and acknowledges nothing.
  ASSERT_TRUE(tablet->Rooms().ok());
  send(*tablet, room, store::Content{.Text = "from the tablet"});
  EXPECT_TRUE(only(drain(*alice), EventLine).empty());
  // Nothing acknowledged means the server still keeps the message, which the replay after
  // acceptance depends on.
  EXPECT_EQ(acked(alice.device(), room), 0u);

  // A new device is not a changed key: its key was recorded at first sight, so changedDeviceLocked
  // finds them equal and gives no number.
  auto sn = alice->NewSafetyNumber(dev);
  ASSERT_FALSE(sn.ok());
  EXPECT_EQ(sn.error().Text(), "client: device key has not changed");

  // Counted just before the call, so that the sync requests made at startup don't matter.
  int syncs = srv_->Requests(proto::TypeSync);
  ASSERT_TRUE(alice->AcceptDeviceKey(dev).ok());
  EXPECT_EQ(srv_->Requests(proto::TypeSync), syncs + 1);
  EXPECT_TRUE(alice->NewDevices().empty());
  {
    std::lock_guard lock(alice->mu);
    const store::Confirmation& c = alice->State().Confirmed[dev];
    EXPECT_EQ(c.How, "code");
    EXPECT_EQ(c.Key, alice->State().KnownKeys[dev]);
    EXPECT_GT(c.At, 0);
  }
  // The replay brought the tablet's sender key and its message.
  std::vector<Event> lines = only(drain(*alice, false), EventLine);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Line.Text, "from the tablet");
  EXPECT_EQ(lines[0].Line.From, "bob");
}

TEST_F(TrustTest, AChangedKeyIsUnreadUntilAccepted) {
  send(*bob, room, store::Content{.Text = "before"});
  ASSERT_TRUE(next(*alice, EventLine));
  // Without this wait "before" could still be unacknowledged at the sync below and come again,
  // making two lines where one is expected.
  ASSERT_TRUE(waitAcked(alice.device(), room, 1));
  // Bob's device gets a new identity, and the server publishes its keys.
  auto fresh = e2e::NewIdentity();
  ASSERT_TRUE(fresh.ok());
  // The state is copied while the client still exists, then the client is destroyed, so the old
  // identity is no longer running when the server's keys change.
  store::State bobSt = bob->State();
  bob.c.reset();
  srv_->model().Locked([&](testserver::World& w) {
    proto::Device& d = w.devices[bobSt.DeviceID];
    d.SignKey = fresh->SignPub();
    d.DHKey = fresh->DHPub();
    d.DHSig = fresh->DHSig();
  });
  bobSt.Identity = fresh->Bytes();
  // Empties the restarted client's record of which devices were served in each room, as that
  // record was made under the old identity.
  bobSt.Distributed.clear();
  bob = start(bobSt);
  testserver::PushRoom(*srv_, room);
  auto warn = next(*alice, EventWarning);
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->Text, base::Sprintf("device %d changed its identity key; ignoring it until verified", bob.device()));
  EXPECT_EQ(warn->Device, bob.device());

  send(*bob, room, store::Content{.Text = "after"});
  EXPECT_TRUE(only(drain(*alice), EventLine).empty());

  auto sn = alice->NewSafetyNumber(bob.device());
  ASSERT_TRUE(sn.ok()) << sn.error().Text();
  // Alice's own key goes first and the fresh one second, the same order NewSafetyNumber uses.
  EXPECT_EQ(*sn, e2e::SafetyNumber(e2e::IdentityFromBytes(alice.st.Identity)->SignPub(), fresh->SignPub()));
  ASSERT_TRUE(alice->AcceptDeviceKey(bob.device()).ok());
  {
    std::lock_guard lock(alice->mu);
    EXPECT_EQ(alice->State().KnownKeys[bob.device()], fresh->SignPub());
    EXPECT_EQ(alice->State().Confirmed[bob.device()].Key, fresh->SignPub());
  }
  std::vector<Event> lines = only(drain(*alice, false), EventLine);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Line.Text, "after");
  // Trusted now: the same call has nothing left to accept, and sends no replay.
  int syncs = srv_->Requests(proto::TypeSync);
  // After the first acceptance the known key equals the shown one and the device is not waiting,
  // so changedDeviceLocked fails and AcceptDeviceKey returns before its sync request.
  auto again = alice->AcceptDeviceKey(bob.device());
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().Is(errKeyNotChanged));
  EXPECT_EQ(srv_->Requests(proto::TypeSync), syncs);
}

TEST_F(TrustTest, RefusalsOfAcceptance) {
  struct tc {
    const char* name;
    uint64_t device;
    std::string want;
  };
  // Both calls reach changedDeviceLocked, so each case expects the same text from both: 4242 isn't
  // found, and bob's device still shows its recorded key.
  for (const tc& t : std::vector<tc>{{"unknown", 4242, "client: unknown device"},
                                     {"trusted", bob.device(), "client: device key has not changed"}}) {
    auto st = alice->AcceptDeviceKey(t.device);
    ASSERT_FALSE(st.ok()) << t.name;
    EXPECT_EQ(st.error().Text(), t.want) << t.name;
    auto sn = alice->NewSafetyNumber(t.device);
    ASSERT_FALSE(sn.ok()) << t.name;
    EXPECT_EQ(sn.error().Text(), t.want) << t.name;
  }
  // A key signature that fails: warned at every room push, never trusted, whatever is asked.
  srv_->model().Locked([&](testserver::World& w) { w.devices[bob.device()].DHSig[0] ^= 1; });
  // Two rounds show that this warning repeats at each push, unlike the one for a new device.
  for (int i = 0; i < 2; ++i) {
    testserver::PushRoom(*srv_, room);
    EXPECT_EQ(warnings(*alice),
              std::vector<std::string>{base::Sprintf("device %d has an invalid key signature, ignoring it", bob.device())});
  }
  // The sign key is untouched and still matches the recorded one, yet the signature error is
  // expected, because changedDeviceLocked verifies the keys before it compares them.
  auto st = alice->AcceptDeviceKey(bob.device());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text(), "client: device key signature is invalid");
  std::lock_guard lock(alice->mu);
  EXPECT_EQ(alice->trustedDeviceLocked(bob.device()).first, nullptr);
}

TEST_F(TrustTest, TrustNewDevicesForTheRestOfTheSession) {
  int saves = alice.saves->load();
  alice->TrustNewDevices();
  // TrustNewDevices sets its session flag before returning early on an empty list, so the tablet
  // below is trusted although nothing was saved.
  EXPECT_EQ(alice.saves->load(), saves);  // nothing waited, nothing saved
  peer tablet = start(secondDevice("bob", "bobtablet"));
  testserver::PushRoom(*srv_, room);
  EXPECT_TRUE(warnings(*alice).empty());
  EXPECT_TRUE(alice->NewDevices().empty());
  std::lock_guard lock(alice->mu);
  EXPECT_NE(alice->trustedDeviceLocked(tablet.device()).first, nullptr);
}

TEST_F(TrustTest, TrustNewDevicesReleasesEveryWaitingDevice) {
  peer t1 = start(secondDevice("bob", "bobtwo"));
  peer t0 = start(secondDevice("bob", "bobone"));
  testserver::PushRoom(*srv_, room);
  drain(*alice);
  // The device started first has the lower ID although its name sorts last, so the expected list
  // follows IDs and not names.
  EXPECT_EQ(alice->NewDevices(), (std::vector<uint64_t>{t1.device(), t0.device()}));  // ascending
  {
    std::lock_guard lock(alice->mu);
    // One mark is set for a waiting device and one for a device already trusted. Releasing must
    // erase only the first, so that the waiting device doesn't count as served.
    alice->State().Distributed[room][t1.device()] = true;
    alice->State().Distributed[room][bob.device()] = true;
  }
  int saves = alice.saves->load();
  alice->TrustNewDevices();
  EXPECT_GT(alice.saves->load(), saves);
  EXPECT_TRUE(alice->NewDevices().empty());
  std::lock_guard lock(alice->mu);
  EXPECT_FALSE(alice->State().Distributed[room].contains(t1.device()));
  EXPECT_TRUE(alice->State().Distributed[room].contains(bob.device()));
  EXPECT_NE(alice->trustedDeviceLocked(t0.device()).first, nullptr);
}

TEST_F(TrustTest, AWaitingDeviceOfTheBotIsTrustedAtTheNextRoomUpdate) {
  peer tablet = start(secondDevice("bob", "bobtablet"));
  testserver::PushRoom(*srv_, room);
  drain(*alice);
  ASSERT_EQ(alice->NewDevices(), std::vector<uint64_t>{tablet.device()});
  {
    std::lock_guard lock(alice->mu);
    // The bot login is set after the tablet began to wait, so the next push has to release a
    // device already on the list.
    alice->State().BotLogin = "bob";
    alice->State().Distributed[room][tablet.device()] = true;
  }
  srv_->model().Locked([&](testserver::World& w) { w.userByLogin("bob")->Role = 3; });
  int syncs = srv_->Requests(proto::TypeSync);
  testserver::PushRoom(*srv_, room);
  drain(*alice);  // its own sync: one more is the replay
  EXPECT_TRUE(alice->NewDevices().empty());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The replay request may reach the server after drain returns, so the test polls for up to five
  // seconds. The exact comparison afterwards also fails if more than two syncs have been counted.
  while (srv_->Requests(proto::TypeSync) < syncs + 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(srv_->Requests(proto::TypeSync), syncs + 2);
  std::lock_guard lock(alice->mu);
  EXPECT_FALSE(alice->State().Distributed[room].contains(tablet.device()));
}

TEST_F(TrustTest, TheBotAccountGetsNewDevicesWithoutAWarning) {
  {
    std::lock_guard lock(alice->mu);
    // The case differs from the login "bob" on purpose: the account must be matched without regard
    // to case.
    alice->State().BotLogin = "BOB";
  }
  // The role is in place before the tablet exists, so its first appearance is already that of a
  // bot device and it never waits.
  srv_->model().Locked([&](testserver::World& w) { w.userByLogin("bob")->Role = 3; });
  peer tablet = start(secondDevice("bob", "bobtablet"));
  testserver::PushRoom(*srv_, room);
  EXPECT_TRUE(warnings(*alice).empty());
  EXPECT_TRUE(alice->NewDevices().empty());
}

}  // namespace
}  // namespace velmora::client
