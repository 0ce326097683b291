#include "call/manager.h"

#include <gtest/gtest.h>

#include "call/fake_transport.h"

namespace velmora::call {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kRoom = 1;
// This device (5) of alice (user 1); bob (user 2) on devices 9 and 10, carol (user 3) on 11, and
// alice's other device 6.
const CallPeer kSelf{5, 1, "alice"};
const CallPeer kBob{9, 2, "bob"};
const CallPeer kBob2{10, 2, "bob"};
const CallPeer kCarol{11, 3, "carol"};
const CallPeer kOwn{6, 1, "alice"};

base::Bytes rawID(uint8_t n) { return base::Bytes(16, n); }
std::string hexID(uint8_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s.push_back(d[n >> 4]);
    s.push_back(d[n & 15]);
  }
  return s;
}

class ManagerTest : public ::testing::Test {
 public:
  void SetUp() override { make(kSelf); }
  void make(const CallPeer& self, ManagerOptions o = {}) {
    t = std::make_shared<fakeTransport>();
    t->self = self;
    t->setTargets(kRoom, {kBob, kBob2, kCarol, kOwn});
    o.Clock = &clock;
    m = NewManager(t, o);
  }
  void TearDown() override {
    if (m) m->Close();
  }

  CallSignal sig(uint8_t id, uint64_t kind, bool video = false, std::string data = "") {
    return CallSignal{.CallID = rawID(id), .RoomID = kRoom, .Kind = kind, .Video = video, .Data = data,
                      .Time = clock.NowMs()};
  }
  void push(const CallPeer& from, uint8_t id, uint64_t kind, bool video = false, std::string data = "") {
    t->push(from, sig(id, kind, video, data));
  }
  // The next event (bounded wait), or an event of type "none".
  Event next() {
    auto e = m->Events().TakeFor(10s);
    return e ? *e : Event{.Type = "none"};
  }
  // No event is waiting now (the receive function runs on the caller's thread, so what it queued
  // is there already).
  bool quiet() { return m->Events().Size() == 0; }
  // Kinds of the signals sent from index `from` on, once `n` were sent in all.
  std::vector<std::pair<uint64_t, uint64_t>> sentFrom(size_t from, size_t n) {
    auto all = t->waitSent(n);
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (size_t i = from; i < all.size(); ++i) out.emplace_back(all[i].to, all[i].s.Kind);
    return out;
  }
  // Rings here from bob's first device, and takes the "incoming" event.
  void ringFromBob(uint8_t id, bool video = false) {
    push(kBob, id, store::kCallRing, video);
    ASSERT_EQ(next().Type, "incoming");
  }

  base::FakeClock clock;
  std::shared_ptr<fakeTransport> t;
  std::shared_ptr<Manager> m;
};

using Targets = std::vector<std::pair<uint64_t, uint64_t>>;

TEST_F(ManagerTest, PlacedCallMeetsAPeerSignalsAndEndsAlone) {
  auto id = m->Start(kRoom, true);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(m->Current(), *id);
  EXPECT_EQ(m->Start(kRoom, false).error().Text(), "call: already in a call");
  auto ring = t->waitSent(4);
  EXPECT_EQ(sentFrom(0, 4), (Targets{{9, 1}, {10, 1}, {11, 1}, {6, 1}}));
  EXPECT_TRUE(ring[0].s.Video);
  EXPECT_EQ(ring[0].s.Time, clock.NowMs());
  uint8_t raw = ring[0].s.CallID[0];
  ASSERT_EQ(hexID(raw).substr(0, 2), id->substr(0, 2));

  // Bob's join: welcome back, and a "peer-join" where this side (5 < 9) makes the offer.
  t->push(kBob, CallSignal{.CallID = ring[0].s.CallID, .RoomID = kRoom, .Kind = store::kCallJoin, .Time = clock.NowMs()});
  Event j = next();
  EXPECT_EQ(j, (Event{.Type = "peer-join", .CallID = *id, .RoomID = kRoom, .Video = true, .Peer = kBob, .Offer = true}));
  EXPECT_EQ(sentFrom(4, 5), (Targets{{9, 3}}));
  EXPECT_EQ(j.ToJson().dump(),
            R"({"type":"peer-join","callId":")" + *id + R"(","roomId":1,"video":true,"peer":{"device":9,"userId":2,"user":"bob"},"offer":true})");

  // Signals go to that peer only; a non-peer, or an unknown kind, is refused.
  ASSERT_TRUE(m->Signal(*id, 9, "offer", "sdp").ok());
  EXPECT_EQ(m->Signal(*id, 11, "offer", "sdp").error().Text(), "call: no such call");
  EXPECT_EQ(m->Signal(*id, 9, "hello", "x").error().Text(), "call: unknown signal kind");
  EXPECT_EQ(m->Signal("nope", 9, "offer", "x").error().Text(), "call: no such call");
  auto sent = t->waitSent(6);
  EXPECT_EQ(sent[5].to, 9u);
  EXPECT_EQ(sent[5].s.Kind, 8u);
  EXPECT_EQ(sent[5].s.Data, "sdp");

  // The peer's signals reach the page; a stranger's are dropped.
  t->push(kBob, CallSignal{.CallID = ring[0].s.CallID, .RoomID = kRoom, .Kind = 10, .Data = "c1", .Time = clock.NowMs()});
  t->push(kCarol, CallSignal{.CallID = ring[0].s.CallID, .RoomID = kRoom, .Kind = 10, .Data = "c2", .Time = clock.NowMs()});
  EXPECT_EQ(next(), (Event{.Type = "signal", .CallID = *id, .RoomID = kRoom, .Peer = kBob, .Kind = "candidate", .Data = "c1"}));
  EXPECT_TRUE(quiet());

  // The last peer leaves: "peer-leave", then "ended" "alone"; late signals are ignored.
  t->push(kBob, CallSignal{.CallID = ring[0].s.CallID, .RoomID = kRoom, .Kind = store::kCallLeave, .Time = clock.NowMs()});
  EXPECT_EQ(next(), (Event{.Type = "peer-leave", .CallID = *id, .RoomID = kRoom, .Peer = kBob}));
  EXPECT_EQ(next(), (Event{.Type = "ended", .CallID = *id, .RoomID = kRoom, .Reason = "alone"}));
  EXPECT_EQ(m->Current(), "");
  t->push(kBob, CallSignal{.CallID = ring[0].s.CallID, .RoomID = kRoom, .Kind = store::kCallJoin, .Time = clock.NowMs()});
  EXPECT_TRUE(quiet());
  EXPECT_EQ(m->Hangup(*id).error().Text(), "call: no such call");
}

TEST_F(ManagerTest, TheLargerIdWaitsForTheOffer) {
  m->Close();
  make(kBob);  // device 9
  t->setTargets(kRoom, {kSelf});
  push(kSelf, 1, store::kCallRing);
  ASSERT_EQ(next().Type, "incoming");
  ASSERT_TRUE(m->Accept(hexID(1), true).ok());
  push(kSelf, 1, store::kCallWelcome);
  Event e = next();
  EXPECT_EQ(e.Type, "peer-join");
  EXPECT_FALSE(e.Offer);
  EXPECT_FALSE(e.ToJson().contains("offer"));
}

TEST_F(ManagerTest, Timers) {
  // 60 s after Start with nobody there: leave goes out, "no-answer".
  auto id = m->Start(kRoom, false);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(59'999ms);
  EXPECT_TRUE(quiet());
  clock.Advance(1ms);
  EXPECT_EQ(next(), (Event{.Type = "ended", .CallID = *id, .RoomID = kRoom, .Reason = "no-answer"}));
  EXPECT_EQ(sentFrom(4, 8), (Targets{{9, 4}, {10, 4}, {11, 4}, {6, 4}}));

  // 45 s ringing here: "missed", nothing sent.
  ringFromBob(2);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(45s);
  EXPECT_EQ(next(), (Event{.Type = "ended", .CallID = hexID(2), .RoomID = kRoom, .Reason = "missed"}));
  EXPECT_EQ(t->sentNow().size(), 8u);

  // Once a peer joined, the 60 s pass without effect.
  auto id2 = m->Start(kRoom, false);
  auto ring = t->waitSent(12);
  t->push(kBob, CallSignal{.CallID = ring[8].s.CallID, .RoomID = kRoom, .Kind = store::kCallWelcome, .Time = clock.NowMs()});
  ASSERT_EQ(next().Type, "peer-join");
  clock.Advance(61s);
  EXPECT_EQ(m->Current(), *id2);
}

TEST_F(ManagerTest, RingingTransitions) {
  struct tc {
    const char* name;
    std::function<void(ManagerTest&)> act;
    std::string reason;  // "" : no "ended"
    Targets sent;        // what this device sends after the ring
    bool stillRinging;
  };
  const std::vector<tc> cases = {
      {"join of an own device", [](ManagerTest& f) { f.push(kOwn, 1, store::kCallJoin); }, "answered-elsewhere", {}, false},
      {"decline of an own device", [](ManagerTest& f) { f.push(kOwn, 1, store::kCallDecline); }, "declined-elsewhere", {}, false},
      {"busy of an own device", [](ManagerTest& f) { f.push(kOwn, 1, store::kCallBusy); }, "", {}, true},
      {"the caller leaves", [](ManagerTest& f) { f.push(kBob, 1, store::kCallLeave); }, "cancelled", {}, false},
      {"another user joined, the caller leaves",
       [](ManagerTest& f) {
         f.push(kCarol, 1, store::kCallJoin);
         f.push(kBob, 1, store::kCallLeave);
         EXPECT_TRUE(f.quiet());
         f.push(kCarol, 1, store::kCallLeave);
       },
       "cancelled", {}, false},
      {"Decline", [](ManagerTest& f) { ASSERT_TRUE(f.m->Decline(hexID(1)).ok()); }, "", {{9, 5}, {10, 5}, {11, 5}, {6, 5}}, false},
      {"Hangup", [](ManagerTest& f) { ASSERT_TRUE(f.m->Hangup(hexID(1)).ok()); }, "hangup", {{9, 5}, {10, 5}, {11, 5}, {6, 5}}, false},
      {"a ring again", [](ManagerTest& f) { f.push(kBob, 1, store::kCallRing); }, "", {}, true},
      {"a signal from the caller", [](ManagerTest& f) { f.push(kBob, 1, store::kCallOffer, false, "x"); }, "", {}, true},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    m->Close();
    make(kSelf);
    push(kBob, 1, store::kCallRing, true);
    EXPECT_EQ(next(), (Event{.Type = "incoming", .CallID = hexID(1), .RoomID = kRoom, .Video = true, .Peer = kBob}));
    EXPECT_TRUE(m->Ringing(hexID(1)));
    EXPECT_EQ(m->Current(), "");
    c.act(*this);
    if (!c.reason.empty()) {
      EXPECT_EQ(next(), (Event{.Type = "ended", .CallID = hexID(1), .RoomID = kRoom, .Reason = c.reason}));
    }
    EXPECT_TRUE(quiet());
    EXPECT_EQ(m->Ringing(hexID(1)), c.stillRinging);
    m->Close();  // drains the sender
    EXPECT_EQ(sentFrom(0, 0), c.sent);
  }
}

TEST_F(ManagerTest, WhatRingsHere) {
  // A join of a call never heard of rings, the joining device as the caller.
  push(kCarol, 1, store::kCallJoin);
  EXPECT_EQ(next(), (Event{.Type = "incoming", .CallID = hexID(1), .RoomID = kRoom, .Peer = kCarol}));
  // Not from the own user, nor from outside the room's targets, nor a short id, nor another room.
  push(kOwn, 2, store::kCallRing);
  push(CallPeer{77, 4, "dave"}, 3, store::kCallRing);
  CallSignal s = sig(4, store::kCallRing);
  s.CallID.pop_back();
  t->push(kBob, s);
  EXPECT_TRUE(quiet());
  // A known call heard of in another room is dropped.
  CallSignal other = sig(1, store::kCallLeave);
  other.RoomID = 2;
  t->push(kCarol, other);
  EXPECT_TRUE(m->Ringing(hexID(1)));

  // 300 s either side of this clock is taken, 301 s is not.
  for (auto [skew, rings] : std::vector<std::pair<int64_t, bool>>{{-301'000, false}, {301'000, false}, {-300'000, true}, {300'000, true}}) {
    m->Close();
    make(kSelf);
    CallSignal r = sig(5, store::kCallRing);
    r.Time = clock.NowMs() + skew;
    t->push(kBob, r);
    EXPECT_EQ(m->Ringing(hexID(5)), rings) << skew;
  }
}

TEST_F(ManagerTest, ARingDuringACallIsAnsweredBusy) {
  auto id = m->Start(kRoom, true);
  ASSERT_TRUE(id.ok());
  t->waitSent(4);
  push(kCarol, 7, store::kCallRing, true);
  EXPECT_TRUE(quiet());
  EXPECT_FALSE(m->Ringing(hexID(7)));
  auto sent = t->waitSent(5);
  EXPECT_EQ(sent[4].to, 11u);
  EXPECT_EQ(sent[4].s.Kind, 6u);
  EXPECT_EQ(sent[4].s.CallID, rawID(7));
  EXPECT_TRUE(sent[4].s.Video);
}

TEST_F(ManagerTest, AcceptLimitsAndVideo) {
  std::vector<CallPeer> many;
  for (uint64_t d = 20; d < 40; ++d) many.push_back(CallPeer{d, d, "u" + std::to_string(d)});
  t->setTargets(kRoom, many);
  struct tc {
    bool video;
    int inCall;
    bool ok;
  };
  for (const tc& c : std::vector<tc>{{true, 3, true}, {true, 4, false}, {false, 7, true}, {false, 8, false}}) {
    uint8_t id = uint8_t(c.inCall + (c.video ? 100 : 0));
    push(many[0], id, store::kCallRing, c.video);
    ASSERT_EQ(next().Type, "incoming");
    for (int i = 1; i < c.inCall; ++i) push(many[size_t(i)], id, store::kCallJoin);
    // Accepting without video does not lift the limit of the video call.
    base::Status st = m->Accept(hexID(id), false);
    EXPECT_EQ(st.ok(), c.ok) << c.video << " " << c.inCall;
    if (!c.ok) {
      EXPECT_EQ(st.error().Text(), "call: participant limit reached");
      ASSERT_TRUE(m->Hangup(hexID(id)).ok());
    } else {
      EXPECT_EQ(m->Current(), hexID(id));
      EXPECT_EQ(m->Accept(hexID(id), false).error().Text(), "call: no such call");
      ASSERT_TRUE(m->Hangup(hexID(id)).ok());
    }
    ASSERT_EQ(next().Reason, "hangup");
  }

  // A video call accepted without video sends its signals without video.
  t->setTargets(kRoom, {kBob});
  ringFromBob(50, true);
  EXPECT_EQ(m->Accept("unknown", true).error().Text(), "call: no such call");
  ASSERT_TRUE(m->Accept(hexID(50), false).ok());
  m->Close();
  auto sent = t->sentNow();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().s.Kind, 2u);
  EXPECT_FALSE(sent.back().s.Video);

  // While in a call, another ringing call cannot be accepted.
  make(kSelf);
  t->setTargets(kRoom, {kBob, kCarol});
  ringFromBob(51);
  ASSERT_TRUE(m->Start(kRoom, false).ok());
  push(kCarol, 52, store::kCallRing);
  EXPECT_EQ(m->Accept(hexID(51), false).error().Text(), "call: already in a call");
}

TEST_F(ManagerTest, JoinsOfAnActiveCallUpToTheLimit) {
  std::vector<CallPeer> many;
  for (uint64_t d = 20; d < 30; ++d) many.push_back(CallPeer{d, d, "u" + std::to_string(d)});
  t->setTargets(kRoom, many);
  for (bool video : {true, false}) {
    SCOPED_TRACE(video);
    m->Close();
    make(kSelf);
    t->setTargets(kRoom, many);
    auto id = m->Start(kRoom, video);
    ASSERT_TRUE(id.ok());
    auto ring = t->waitSent(many.size());
    base::Bytes raw = ring[0].s.CallID;
    size_t peers = video ? 3 : 7;
    for (size_t i = 0; i <= peers; ++i) {
      t->push(many[i], CallSignal{.CallID = raw, .RoomID = kRoom, .Kind = store::kCallJoin, .Time = clock.NowMs()});
    }
    for (size_t i = 0; i < peers; ++i) EXPECT_EQ(next().Type, "peer-join");
    EXPECT_TRUE(quiet());
    auto sent = t->waitSent(many.size() + peers + 1);
    EXPECT_EQ(sent[many.size() + peers - 1].s.Kind, 3u);  // the last welcome
    EXPECT_EQ(sent[many.size() + peers].s.Kind, 7u);      // full
    EXPECT_EQ(sent[many.size() + peers].to, many[peers].Device);
  }
}

TEST_F(ManagerTest, RefusalsOfACallNobodyJoined) {
  struct tc {
    std::vector<std::pair<CallPeer, bool>> refusals;  // device, busy
    std::string reason;
  };
  for (const tc& c : std::vector<tc>{{{{kBob, false}, {kCarol, true}}, "declined"},
                                     {{{kBob, true}, {kCarol, true}}, "busy"},
                                     {{{kBob2, true}, {kCarol, false}}, "declined"}}) {
    m->Close();
    make(kSelf);
    auto id = m->Start(kRoom, false);
    ASSERT_TRUE(id.ok());
    auto ring = t->waitSent(4);
    // An own device's refusal changes nothing here.
    t->push(kOwn, CallSignal{.CallID = ring[0].s.CallID, .RoomID = kRoom, .Kind = store::kCallDecline, .Time = clock.NowMs()});
    EXPECT_TRUE(quiet());
    for (auto [who, busy] : c.refusals) {
      t->push(who, CallSignal{.CallID = ring[0].s.CallID, .RoomID = kRoom, .Kind = busy ? store::kCallBusy : store::kCallDecline,
                              .Time = clock.NowMs()});
      EXPECT_EQ(next(), (Event{.Type = "declined", .CallID = *id, .RoomID = kRoom, .Peer = who, .Reason = busy ? "busy" : "declined"}));
    }
    EXPECT_EQ(next(), (Event{.Type = "ended", .CallID = *id, .RoomID = kRoom, .Reason = c.reason}));
    EXPECT_EQ(sentFrom(4, 8), (Targets{{9, 4}, {10, 4}, {11, 4}, {6, 4}}));
  }

  // Full while nobody is a peer: leave, "full".
  m->Close();
  make(kSelf);
  auto id = m->Start(kRoom, false);
  auto ring = t->waitSent(4);
  t->push(kCarol, CallSignal{.CallID = ring[0].s.CallID, .RoomID = kRoom, .Kind = store::kCallFull, .Time = clock.NowMs()});
  EXPECT_EQ(next(), (Event{.Type = "ended", .CallID = *id, .RoomID = kRoom, .Reason = "full"}));
  EXPECT_EQ(sentFrom(4, 8), (Targets{{9, 4}, {10, 4}, {11, 4}, {6, 4}}));
}

TEST_F(ManagerTest, MembershipSignalsOnlyFromTheRoomsTargets) {
  // A member removed from the room mid-call: its join of the known call is dropped.
  auto id = m->Start(kRoom, false);
  auto ring = t->waitSent(4);
  t->setTargets(kRoom, {kBob});
  for (uint64_t kind : {store::kCallJoin, store::kCallWelcome, store::kCallDecline, store::kCallBusy, store::kCallFull}) {
    t->push(kCarol, CallSignal{.CallID = ring[0].s.CallID, .RoomID = kRoom, .Kind = kind, .Time = clock.NowMs()});
  }
  EXPECT_TRUE(quiet());
  EXPECT_EQ(m->Current(), *id);
  // Still a member: taken.
  t->push(kBob, CallSignal{.CallID = ring[0].s.CallID, .RoomID = kRoom, .Kind = store::kCallJoin, .Time = clock.NowMs()});
  EXPECT_EQ(next().Type, "peer-join");
}

TEST_F(ManagerTest, AcceptedCallEndsWhenTheCallerLeavesBeforeAnyWelcome) {
  ringFromBob(1);
  push(kCarol, 1, store::kCallJoin);
  ASSERT_TRUE(m->Accept(hexID(1), false).ok());
  push(kBob, 1, store::kCallLeave);
  EXPECT_TRUE(quiet());
  EXPECT_EQ(m->Current(), hexID(1));
  // A device never known to be in the call changes nothing.
  push(kBob2, 1, store::kCallLeave);
  EXPECT_TRUE(quiet());
  push(kCarol, 1, store::kCallLeave);
  EXPECT_EQ(next(), (Event{.Type = "ended", .CallID = hexID(1), .RoomID = kRoom, .Reason = "cancelled"}));
  EXPECT_EQ(m->Current(), "");
}

TEST_F(ManagerTest, QueuesDropWhatDoesNotFit) {
  t->setTargets(kRoom, {kBob});
  ringFromBob(1);
  ASSERT_TRUE(m->Accept(hexID(1), false).ok());
  push(kBob, 1, store::kCallWelcome);
  ASSERT_EQ(next().Type, "peer-join");
  // 257 events waiting: the last one is lost.
  for (int i = 0; i < 257; ++i) push(kBob, 1, store::kCallCandidate, false, std::to_string(i));
  EXPECT_EQ(m->Events().Size(), 256u);
  std::string last;
  while (auto e = m->Events().TryTake()) last = e->Data;
  EXPECT_EQ(last, "255");

  // The sender is held inside its first send; 1,024 more wait; the next is lost.
  auto before = t->waitSent(1).size();  // the join
  t->setHold(true);
  ASSERT_TRUE(m->Signal(hexID(1), 9, "candidate", "held").ok());
  t->waitSent(before + 1);
  for (int i = 0; i < 1025; ++i) ASSERT_TRUE(m->Signal(hexID(1), 9, "candidate", std::to_string(i)).ok());
  t->setHold(false);
  m->Close();
  auto sent = t->sentNow();
  ASSERT_EQ(sent.size(), before + 1 + 1024);
  EXPECT_EQ(sent.back().s.Data, "1023");
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(sent[before + 1 + i].s.Data, std::to_string(i));  // in order
}

TEST_F(ManagerTest, TheEndedSetStartsAgainPastAThousand) {
  t->setTargets(kRoom, {kBob});
  auto declineRing = [&](int n) {
    base::Bytes raw(16, 0);
    raw[0] = uint8_t(n >> 8);
    raw[1] = uint8_t(n);
    t->push(kBob, CallSignal{.CallID = raw, .RoomID = kRoom, .Kind = store::kCallRing, .Time = clock.NowMs()});
    auto e = m->Events().TryTake();
    if (!e) return false;
    EXPECT_TRUE(m->Decline(e->CallID).ok());
    return true;
  };
  for (int n = 1; n <= 1000; ++n) ASSERT_TRUE(declineRing(n));
  EXPECT_FALSE(declineRing(1));  // still ended
  ASSERT_TRUE(declineRing(1001));
  // The set now holds only the 1,001st id: the first rings again, the last does not.
  EXPECT_FALSE(declineRing(1001));
  EXPECT_TRUE(declineRing(1));
}

TEST_F(ManagerTest, CloseSendsWhatIsQueuedAndStopsListening) {
  t->setTargets(kRoom, {kBob});
  auto id = m->Start(kRoom, false);
  ASSERT_TRUE(m->Hangup(*id).ok());
  m->Close();
  EXPECT_EQ(sentFrom(0, 2), (Targets{{9, 1}, {9, 4}}));
  EXPECT_FALSE(t->hasHandler());
  EXPECT_EQ(m->Start(kRoom, false).ok(), true);  // state still answers, but nothing is sent
  EXPECT_EQ(t->sentNow().size(), 2u);

}

}  // namespace
}  // namespace velmora::call
