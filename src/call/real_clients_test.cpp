// Managers over real clients through the test server: rings, joins and signals as sealed pushes.
#include <gtest/gtest.h>

#include "call/manager.h"
#include "client/rooms_fixture.h"

namespace velmora::call {
namespace {

using namespace std::chrono_literals;

class RealClientsTest : public client::RoomsTest {
 protected:
  void SetUp() override {
    RoomsTest::SetUp();
    alice = start(registered("alice"));
    bob = start(registered("bob"));
    carol = start(registered("carol"));
    tablet = start(secondDevice("bob", "bobtablet"));
    for (peer* p : {&alice, &bob, &carol, &tablet}) (*p)->TrustNewDevices();
    auto r = alice->CreateRoom("r", false, {"bob", "carol"});
    ASSERT_TRUE(r.ok());
    room = r->ID;
    auto r2 = alice->CreateRoom("two", false, {"bob"});
    ASSERT_TRUE(r2.ok());
    other = r2->ID;
    for (peer* p : {&alice, &bob, &carol, &tablet}) ASSERT_TRUE((*p)->Rooms().ok());
  }
  void TearDown() override {
    for (auto& m : managers) m->Close();
  }
  std::shared_ptr<Manager> manage(peer& p) {
    auto c = std::shared_ptr<client::Client>(p.c.get(), [](client::Client*) {});
    managers.push_back(NewManager(ClientTransport(c)));
    return managers.back();
  }
  // The next event of `type` (bounded wait); others are skipped.
  static Event until(Manager& m, const std::string& type) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = m.Events().TakeFor(100ms);
      if (e && e->Type == type) return *e;
    }
    return Event{.Type = "none"};
  }

  peer alice, bob, carol, tablet;
  uint64_t room = 0, other = 0;
  std::vector<std::shared_ptr<Manager>> managers;
};

TEST_F(RealClientsTest, RingAcceptSignalsAndALock) {
  auto ma = manage(alice), mb = manage(bob), mt = manage(tablet), mc = manage(carol);
  auto id = ma->Start(room, true);
  ASSERT_TRUE(id.ok());
  // The ring reaches both of bob's devices and carol's.
  for (auto* m : {mb.get(), mt.get(), mc.get()}) {
    Event in = until(*m, "incoming");
    EXPECT_EQ(in.CallID, *id);
    ASSERT_TRUE(in.Peer);
    EXPECT_EQ(in.Peer->User, "alice");
    EXPECT_TRUE(in.Video);
  }
  ASSERT_TRUE(mc->Decline(*id).ok());
  EXPECT_EQ(until(*ma, "declined").Reason, "declined");

  // Bob takes it on the laptop: the tablet stops ringing; both sides meet.
  ASSERT_TRUE(mb->Accept(*id, true).ok());
  EXPECT_EQ(until(*mt, "ended").Reason, "answered-elsewhere");
  Event ja = until(*ma, "peer-join"), jb = until(*mb, "peer-join");
  ASSERT_TRUE(ja.Peer && jb.Peer);
  EXPECT_EQ(ja.Peer->Device, bob.device());
  EXPECT_EQ(jb.Peer->Device, alice.device());
  EXPECT_EQ(ja.Offer, alice.device() < bob.device());
  EXPECT_EQ(jb.Offer, bob.device() < alice.device());

  // Signals arrive in the order made.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(ma->Signal(*id, bob.device(), "candidate", std::to_string(i)).ok());
  for (int i = 0; i < 40; ++i) {
    Event s = until(*mb, "signal");
    ASSERT_EQ(s.Data, std::to_string(i));
    EXPECT_EQ(s.Kind, "candidate");
  }

  // Bob's account locks mid-call: his leave goes out at the close; alice is left alone.
  ASSERT_TRUE(mb->Hangup(*id).ok());
  mb->Close();
  EXPECT_EQ(until(*ma, "peer-leave").Peer->Device, bob.device());
  EXPECT_EQ(until(*ma, "ended").Reason, "alone");
  EXPECT_EQ(ma->Current(), "");
}

TEST_F(RealClientsTest, ARemovedMembersJoinIsDropped) {
  auto ma = manage(alice), mc = manage(carol);
  auto id = ma->Start(room, false);
  ASSERT_TRUE(id.ok());
  ASSERT_EQ(until(*mc, "incoming").CallID, *id);
  ASSERT_TRUE(alice->RemoveMember(room, "bob").ok());
  // Bob still shares the other room with alice, so his device stays trusted; his join of the
  // known call is still dropped, and carol's, sent after it, is the first to count.
  base::Bytes raw;
  for (size_t i = 0; i < 16; ++i) raw.push_back(uint8_t(std::stoi(id->substr(i * 2, 2), nullptr, 16)));
  client::CallSignal join{.CallID = raw, .RoomID = room, .Kind = store::kCallJoin, .Time = base::SystemClock().NowMs()};
  ASSERT_TRUE(bob->SendCall(alice.device(), join).ok());
  ASSERT_TRUE(mc->Accept(*id, false).ok());
  Event j = until(*ma, "peer-join");
  ASSERT_TRUE(j.Peer);
  EXPECT_EQ(j.Peer->User, "carol");
}

}  // namespace
}  // namespace velmora::call
