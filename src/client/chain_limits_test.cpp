#include "client/chain_limits.h"

#include <gtest/gtest.h>

#include "client/rooms_fixture.h"

namespace velmora::client {
namespace {

store::Content text(const std::string& t) { return store::Content{.Text = t}; }

class ChainLimitsTest : public RoomsTest {
 protected:
  proto::Message message(uint64_t id, uint64_t room, uint64_t sender, const base::Bytes& body) {
    return proto::Message{.ID = id, .RoomID = room, .SenderID = sender, .Time = 1000, .Body = body};
  }
  void push(peer& to, const proto::Message& m) { srv_->PushTo(to.device(), proto::TypeMessage, proto::Marshal(m)); }

  // `from`'s chains for `room` in `to`'s record: how many, and how many skipped keys in all.
  std::pair<size_t, size_t> held(peer& to, uint64_t from, uint64_t room) {
    std::lock_guard lock(to->mu);
    size_t chains = 0, skipped = 0;
    for (const auto& [name, c] : to->State().Chains) {
      if (name.starts_with(std::to_string(from) + "/") && c.Dist.RoomID == room) {
        ++chains;
        skipped += c.Skipped.size();
      }
    }
    return {chains, skipped};
  }
};

// A hostile member hands over key after key and jumps the full window ahead under each one.
TEST_F(ChainLimitsTest, ASenderCannotGrowAnotherMembersRecord) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  auto room = alice->CreateRoom("r", false, {"bob"});
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(next(*bob, EventRoom));
  send(*alice, room->ID, text("honest"));
  ASSERT_TRUE(next(*bob, EventLine));

  auto desc = alice->Room(room->ID);
  ASSERT_NE(desc, nullptr);
  const proto::Device* bobDev = nullptr;
  for (const proto::Member& m : desc->Members) {
    for (const proto::Device& d : m.Devices) {
      if (d.ID == bob.device()) bobDev = &d;
    }
  }
  ASSERT_NE(bobDev, nullptr);
  auto id = [&] {
    std::lock_guard lock(alice->mu);
    return e2e::IdentityFromBytes(alice->State().Identity);
  }();
  ASSERT_TRUE(id.ok());
  base::Bytes firstDirect;
  uint64_t firstKey = 0;
  for (uint64_t round = 0; round < 100; ++round) {
    auto key = e2e::NewSenderKey(room->ID, room->Epoch);
    ASSERT_TRUE(key.ok());
    store::Envelope env{.Dist = key->Distribution()};
    auto sealed = e2e::Seal(*id, alice.device(), bob.device(), bobDev->DHKey, proto::Marshal(env));
    ASSERT_TRUE(sealed.ok());
    if (round == 0) {
      firstDirect = *sealed;
      firstKey = key->KeyID;
    }
    ASSERT_TRUE(alice->request(proto::TypeSendDirect, proto::SendDirect{.ToDevice = bob.device(), .Body = *sealed}).ok());
    // The far end of the window: 2,000 iterations on.
    for (uint32_t i = 0; i < e2e::kMaxSkip; ++i) {
      e2e::chainStep s = e2e::stepChain(key->Chain);
      key->Chain.assign(s.next.begin(), s.next.end());
    }
    key->Iteration = e2e::kMaxSkip;
    push(bob, message(100 + round, room->ID, alice.device(), key->Encrypt(alice.device(), proto::Marshal(text("far")))));
  }
  std::vector<Event> lines = only(drain(*bob), EventLine);
  ASSERT_EQ(lines.size(), 100u);
  for (const Event& e : lines) EXPECT_FALSE(e.Line.Failed) << e.Line.ID;

  // The first key's hand-over once more (delivered twice, or replayed) does not bring it back.
  ASSERT_TRUE(alice->request(proto::TypeSendDirect, proto::SendDirect{.ToDevice = bob.device(), .Body = firstDirect}).ok());
  drain(*bob);

  auto [chains, skipped] = held(bob, alice.device(), room->ID);
  EXPECT_EQ(chains, kMaxChainsPerSender);
  EXPECT_EQ(skipped, kMaxSkippedPerSender);
  std::lock_guard lock(bob->mu);
  EXPECT_FALSE(bob->State().Chains.contains(chainKey(alice.device(), firstKey)));
  EXPECT_LT(store::EncodeState(bob->State()).size(), 200'000u);
}

// Three honest senders with messages out of order inside the window, and a rotation whose old-key
// messages come after the first message under the new key: every one reads.
TEST_F(ChainLimitsTest, HonestSendersOutOfOrderAndAcrossARotationAllRead) {
  peer bob = start(registered("bob"));
  std::vector<peer> senders;
  for (const char* name : {"alice", "carol", "dave"}) senders.push_back(start(registered(name)));
  store::State erinSt = registered("erin");
  auto room = senders[0]->CreateRoom("r", false, {"bob", "carol", "dave"});
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(next(*bob, EventRoom));
  for (peer& s : senders) drain(*s);

  uint64_t id = 1;
  size_t want = 0;
  for (peer& s : senders) {
    std::vector<sealedMessage> ms;
    for (int i = 0; i < 40; ++i) ms.push_back(seal(*s, room->ID, text("m" + std::to_string(i))));
    sendDirects(*s, ms[0]);
    // Newest first, then the rest from the oldest.
    push(bob, message(id++, room->ID, s.device(), ms.back().body));
    for (size_t i = 0; i + 1 < ms.size(); ++i) push(bob, message(id++, room->ID, s.device(), ms[i].body));
    want += ms.size();
  }

  std::vector<Event> lines = only(drain(*bob), EventLine);
  ASSERT_EQ(lines.size(), want);

  // Alice's key before a membership change, used for two messages that arrive late.
  peer& alice = senders[0];
  sealedMessage old1 = seal(*alice, room->ID, text("old1"));
  sealedMessage old2 = seal(*alice, room->ID, text("old2"));
  ASSERT_TRUE(alice->AddMember(room->ID, erinSt.Username).ok());
  std::vector<Event> seen;
  ASSERT_TRUE(next(*bob, EventRoom, &seen));
  EXPECT_TRUE(only(seen, EventLine).empty());
  sealedMessage fresh = seal(*alice, room->ID, text("new"));
  ASSERT_FALSE(fresh.directs.empty()) << "a new epoch, a new key";
  sendDirects(*alice, fresh);
  push(bob, message(id++, room->ID, alice.device(), fresh.body));
  push(bob, message(id++, room->ID, alice.device(), old2.body));
  push(bob, message(id++, room->ID, alice.device(), old1.body));
  want += 3;

  for (const Event& e : only(drain(*bob), EventLine)) lines.push_back(e);
  ASSERT_EQ(lines.size(), want);
  for (const Event& e : lines) EXPECT_FALSE(e.Line.Failed) << e.Line.ID;
  EXPECT_EQ(lines[lines.size() - 2].Line.Text, "old2");
  EXPECT_EQ(lines.back().Line.Text, "old1");
  EXPECT_EQ(held(bob, alice.device(), room->ID).first, 2u);
}

}  // namespace
}  // namespace velmora::client
