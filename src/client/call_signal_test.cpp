#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "client/call_signal.h"
#include "client/rooms_fixture.h"
#include "e2e/seal.h"
#include "proto/call.h"
#include "store/envelope.h"

namespace velmora::client {
namespace {

base::Bytes bytes(std::initializer_list<int> v) {
  base::Bytes out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

base::Bytes callID() {
  base::Bytes id;
  for (int i = 0; i < 16; ++i) id.push_back(uint8_t(i));
  return id;
}

TEST(CallSignalWire, EncodesFieldByFieldAndInsideTheEnvelope) {
  CallSignal s{.CallID = callID(), .RoomID = 5, .Kind = 1, .Video = true, .Time = 1'700'000'000'000};
  base::Bytes want = bytes({0x03, 0x10});
  for (int i = 0; i < 16; ++i) want.push_back(uint8_t(i));
  for (int b : {0x04, 0x05, 0x06, 0x01, 0x08, 0x01, 0x0c, 0x80, 0xd0, 0x95, 0xff, 0xbc, 0x31}) want.push_back(uint8_t(b));
  EXPECT_EQ(proto::Marshal(s), want);

  base::Bytes env = bytes({0x15, 0x1f});
  env.insert(env.end(), want.begin(), want.end());
  EXPECT_EQ(proto::Marshal(store::Envelope{.Call = s}), env);

  CallSignal back;
  ASSERT_TRUE(back.Unmarshal(want).ok());
  EXPECT_EQ(back, s);

  // No video and no data: neither field is written, and they decode as false and empty.
  CallSignal plain{.CallID = callID(), .RoomID = 5, .Kind = 8};
  base::Bytes wire = proto::Marshal(plain);
  EXPECT_EQ(wire.size(), 2u + 16 + 2 + 2);
  CallSignal bare;
  ASSERT_TRUE(bare.Unmarshal(wire).ok());
  EXPECT_FALSE(bare.Video);
  EXPECT_TRUE(bare.Data.empty());

  // A repeated field keeps its last value; an unknown one is skipped; a truncated one fails.
  CallSignal odd;
  ASSERT_TRUE(odd.Unmarshal(bytes({0x04, 0x05, 0x04, 0x07, 0x62, 0x01})).ok());
  EXPECT_EQ(odd.RoomID, 7u);
  EXPECT_EQ(CallSignal().Unmarshal(bytes({0x03, 0x10, 0x00})).error().Text(), "proto: malformed payload");
}

TEST(CallSignalWire, RingPerKind) {
  const uint64_t want[] = {0, 1, 2, 0, 2, 2, 0, 0, 0, 0, 0, 0};
  for (uint64_t k = 1; k <= 11; ++k) EXPECT_EQ(RingFor(k), want[k]) << "kind " << k;
}

// Alice and bob share a room; every client trusts the devices it meets.
class CallSignalTest : public RoomsTest {
 protected:
  void SetUp() override {
    RoomsTest::SetUp();
    aliceAndBobInARoom(alice, bob, room);
    drain(*alice);
  }

  // Pushed signals that reach bob's handlers, in order.
  struct inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<CallPeer, CallSignal>> calls;
    std::vector<store::LinkSignal> links;
    bool wait(size_t calls_, size_t links_) {
      std::unique_lock l(mu);
      return cv.wait_for(l, std::chrono::seconds(10), [&] { return calls.size() >= calls_ && links.size() >= links_; });
    }
  };
  CallHandler onCall(inbox& in) {
    return [&in](const CallPeer& p, const CallSignal& s) {
      std::lock_guard l(in.mu);
      in.calls.emplace_back(p, s);
      in.cv.notify_all();
    };
  }
  LinkHandler onLink(inbox& in) {
    return [&in](const CallPeer&, const store::LinkSignal& s) {
      std::lock_guard l(in.mu);
      in.links.push_back(s);
      in.cv.notify_all();
    };
  }

  // An envelope sealed by the identity of `by` (alice when null) to bob's device, pushed to bob as
  // if `sender` sent it.
  void pushFrom(uint64_t sender, const store::Envelope& env, bool damage = false, peer* by = nullptr) {
    peer& p = by ? *by : alice;
    base::Bytes body;
    {
      std::lock_guard lock(p->mu);
      auto id = e2e::IdentityFromBytes(p->State().Identity);
      const proto::Device* d = p->trustedDeviceLocked(bob.device()).first;
      ASSERT_NE(d, nullptr);
      auto sealed = e2e::Seal(*id, sender, bob.device(), d->DHKey, proto::Marshal(env));
      ASSERT_TRUE(sealed.ok());
      body = *sealed;
    }
    if (damage) body.back() ^= 1;
    srv_->PushTo(bob.device(), proto::TypeCallSignal, proto::Marshal(proto::CallSignal{.SenderID = sender, .Body = body}));
  }

  // A sync round trip to bob: every push before it has been handled when it returns.
  void settle() { ASSERT_TRUE(bob->Sync().ok()); }

  peer alice, bob;
  uint64_t room = 0;
};

TEST_F(CallSignalTest, SendingAndRouting) {
  inbox in;
  bob->SetCallHandler(onCall(in));
  CallSignal ring{.CallID = callID(), .RoomID = room, .Kind = 1, .Video = true, .Time = 42};

  // Delivered with the sender as a call party; the server saw the ring hint.
  ASSERT_TRUE(alice->SendCall(bob.device(), ring).ok());
  ASSERT_TRUE(in.wait(1, 0));
  EXPECT_EQ(in.calls[0].first, (CallPeer{alice.device(), alice.st.UserID, "alice"}));
  EXPECT_EQ(in.calls[0].second, ring);

  struct tc {
    const char* name;
    uint64_t to;
    uint64_t kind;
    std::string err;  // empty: sent
    uint64_t ring;
  };
  for (const tc& t : std::vector<tc>{{"leave", bob.device(), 4, "", 2},
                                     {"welcome", bob.device(), 3, "", 0},
                                     {"offer", bob.device(), 8, "", 0},
                                     {"unknown device", 4242, 1, "client: unknown device", 0}}) {
    size_t before = srv_->model().Locked([](testserver::World& w) { return w.calls.carried.size(); });
    CallSignal s = ring;
    s.Kind = t.kind;
    base::Status st = alice->SendCall(t.to, s);
    auto carried = srv_->model().Locked([](testserver::World& w) { return w.calls.carried; });
    if (t.err.empty()) {
      EXPECT_TRUE(st.ok()) << t.name << ": " << st.error().Text();
      ASSERT_EQ(carried.size(), before + 1) << t.name;
      EXPECT_EQ(carried.back().Ring, t.ring) << t.name;
      EXPECT_EQ(carried.back().From, alice.device()) << t.name;
    } else {
      ASSERT_FALSE(st.ok()) << t.name;
      EXPECT_EQ(st.error().Text(), t.err) << t.name;
      EXPECT_EQ(carried.size(), before) << t.name << ": nothing may be sent";
    }
  }
  ASSERT_TRUE(in.wait(4, 0));
  EXPECT_EQ(in.calls[3].second.Kind, 8u);  // in the order sent

  // The receiving device offline: code 5 becomes its own text.
  bob->Close();
  bob->Wait();
  base::Status off = alice->SendCall(bob.device(), ring);
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().Text(), "client: device offline");
  EXPECT_TRUE(off.error().Is(ErrDeviceOffline));
}

TEST_F(CallSignalTest, PushesThatAreDropped) {
  inbox in;
  CallSignal ring{.CallID = callID(), .RoomID = room, .Kind = 1};
  store::LinkSignal link{.Kind = store::kLinkGet};

  // No handler at all: nothing to deliver to.
  pushFrom(alice.device(), store::Envelope{.Call = ring});
  settle();
  bob->SetLinkHandler(onLink(in));
  // Only a link handler: a call signal is dropped, a link signal is delivered.
  pushFrom(alice.device(), store::Envelope{.Call = ring});
  pushFrom(alice.device(), store::Envelope{.Link = link});
  ASSERT_TRUE(in.wait(0, 1));
  bob->SetCallHandler(onCall(in));
  // Both in one envelope: only the call handler gets it.
  pushFrom(alice.device(), store::Envelope{.Call = ring, .Link = link});
  // Damaged, from an unknown device, not decoding at all: dropped.
  pushFrom(alice.device(), store::Envelope{.Call = ring}, true);
  pushFrom(4242, store::Envelope{.Call = ring});
  srv_->PushTo(bob.device(), proto::TypeCallSignal, bytes({0x06, 0x7f}));
  // A marker that must arrive last.
  CallSignal last = ring;
  last.Kind = 9;
  pushFrom(alice.device(), store::Envelope{.Call = last});
  ASSERT_TRUE(in.wait(2, 1));

  // A file-link signal from an agent account's device is dropped; its call signal is not.
  auto st = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(3), "helper", "box", {}, {});
  ASSERT_TRUE(st.ok()) << st.error().Text();
  peer agent = start(*st);
  agent->TrustNewDevices();
  ASSERT_TRUE(alice->AddMember(room, "helper").ok());
  ASSERT_TRUE(bob->Rooms().ok());
  ASSERT_TRUE(agent->Rooms().ok());
  pushFrom(agent.device(), store::Envelope{.Link = link}, false, &agent);
  pushFrom(agent.device(), store::Envelope{.Call = last}, false, &agent);
  ASSERT_TRUE(in.wait(3, 1));
  settle();
  std::lock_guard l(in.mu);
  ASSERT_EQ(in.calls.size(), 3u);
  EXPECT_EQ(in.calls[0].second.Kind, 1u);
  EXPECT_EQ(in.calls[1].second.Kind, 9u);
  EXPECT_EQ(in.calls[2].first.User, "helper");
  EXPECT_EQ(in.links.size(), 1u);
}

TEST_F(CallSignalTest, TargetsSelfAndCredentials) {
  EXPECT_EQ(alice->CallSelf(), (CallPeer{alice.device(), alice.st.UserID, "alice"}));
  EXPECT_TRUE(alice->CallTargets(9999).empty());

  // Bob's second device is a target once trusted; alice's own device never is, but her second one is.
  peer tablet = start(secondDevice("bob", "bobtablet"));
  peer phone = start(secondDevice("alice", "alicephone"));
  testserver::PushRoom(*srv_, room);
  ASSERT_TRUE(next(*alice, EventRoom));
  ASSERT_TRUE(alice->Rooms().ok());
  EXPECT_EQ(alice->CallTargets(room), (std::vector<CallPeer>{{phone.device(), alice.st.UserID, "alice"},
                                                              {bob.device(), bob.st.UserID, "bob"},
                                                              {tablet.device(), bob.st.UserID, "bob"}}));

  // A room whose only other member is an agent account has no targets.
  store::State agentSt;
  {
    auto st = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(3), "helper", "box", {}, {});
    ASSERT_TRUE(st.ok()) << st.error().Text();
    agentSt = *st;
  }
  auto ar = alice->CreateRoom("a", false, {"helper"});
  ASSERT_TRUE(ar.ok()) << ar.error().Text();
  ASSERT_TRUE(alice->Rooms().ok());
  std::vector<CallPeer> t = alice->CallTargets(ar->ID);
  EXPECT_EQ(t, (std::vector<CallPeer>{{phone.device(), alice.st.UserID, "alice"}}));

  // Request 81 returns the record the server holds; a refusal comes back as it is.
  srv_->model().Locked([](testserver::World& w) {
    w.calls.Turn = proto::TurnCreds{.URLs = {"turn:h:3478"}, .Username = "u", .Password = "p", .TTLSeconds = 600};
  });
  auto creds = alice->TURNCreds();
  ASSERT_TRUE(creds.ok());
  EXPECT_EQ(creds->URLs, std::vector<std::string>{"turn:h:3478"});
  EXPECT_EQ(creds->TTLSeconds, 600u);
  srv_->model().Locked([](testserver::World& w) { w.calls.TurnRefusal = proto::Error{4, "calls are off"}; });
  auto refused = alice->TURNCreds();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "calls are off");
  EXPECT_FALSE(alice->CallWakeSupported());
}

}  // namespace
}  // namespace velmora::client
