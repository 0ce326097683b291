/*
 * Checks the size texts, link signals, room checks, relay calls and link storage, for the most
 * part with real clients on a test server. The fixture's handler for request 80 collects sealed
 * signals in signals_, takeSignals empties that list, and deliver opens one signal for the
 * receiving client and runs the closure it gets back. Relay pushes go to a relayLog instead, and a
 * test waits on its counts before reading entries. Server behaviour is switched through the model
 * or Configure while clients are connected, so the order of switch, login and request matters in
 * each test.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/changes_fixture.h"
#include "e2e/identity.h"
#include "e2e/seal.h"
#include "proto/call.h"
#include "proto/types.h"
#include "server/admin_handlers.h"
#include "server/rooms.h"

namespace velmora::client {
namespace {

using namespace std::chrono_literals;

TEST(HumanSize, Texts) {
  struct Case {
    uint64_t n;
    const char* text;
  };
  // The cases sit on both sides of the unit steps: 1,048,575 >> 10 is 1023, still kilobytes, and
  // one byte more gives "1,0 МБ". 1,572,864 / 1,048,576 is 1.5. Gigabytes are the last unit, so
  // 2^36 bytes read as 64,0.
  for (Case c : {Case{0, "0 Б"}, Case{1023, "1023 Б"}, Case{1024, "1 КБ"}, Case{1536, "1 КБ"},
                 Case{(1 << 20) - 1, "1023 КБ"}, Case{1 << 20, "1,0 МБ"}, Case{1'572'864, "1,5 МБ"},
                 Case{uint64_t(1) << 30, "1,0 ГБ"}, Case{(uint64_t(1) << 36), "64,0 ГБ"}}) {
    EXPECT_EQ(HumanSize(c.n), c.text) << c.n;
  }
  EXPECT_EQ(LinkFallbackText("отчёт.mkv", 1'572'864),
            "📦 отчёт.mkv (1,5 МБ) — большой файл по ссылке. Обновите Velmora, чтобы скачать.");
}

// Two real clients over the test server with file links on. The carrier of pushed signals (push
// 80) belongs to the call layer; here a stand-in of the server's request 80 records each sealed
// signal and `deliver` hands it to the receiving client's link branch as the carrier does.
class FileLinksTest : public ChangesTest {
 protected:
  void SetUp() override {
    // Both features are on before any client logs in, because a client goes by the features it got
    // at login.
    startServer(testserver::Options{.Features = proto::FeatureFileLinks | proto::FeatureMutations});
    srv_->Handle(proto::TypeCallSignal, [this](testserver::Session& s, const proto::Frame& f)
                                            -> std::optional<testserver::Reply> {
      proto::CallSignal c;
      if (!c.Unmarshal(f.Payload).ok()) return testserver::Reply::Fail(proto::CodeBadRequest, "bad signal");
      // SendLinkSignal turns this not-found code into its own "device offline" error, which
      // DeviceOffline checks with a closed peer.
      if (!s.server().Connected(c.ToDevice)) return testserver::Reply::Fail(proto::CodeNotFound, "device offline");
      // The sender comes from the session, not from the request body. SendLinkSignal leaves it
      // unset, and deliver needs it to find the key that opens the body.
      c.SenderID = s.DeviceID.load();
      // The handler and the test body both use signals_, so each takes sigMu_.
      std::lock_guard lock(sigMu_);
      signals_.push_back(c);
      return testserver::Reply{proto::TypeCallSignal, {}};
    });
  }

  // The exchange leaves an empty list behind, so each call returns only what arrived since the one
  // before. That is why a test can expect exactly one signal after each send.
  std::vector<proto::CallSignal> takeSignals() {
    std::lock_guard lock(sigMu_);
    return std::exchange(signals_, {});
  }

  // What the receiving side of push 80 does: a trusted sender, the envelope opened, the link branch.
  static void deliver(Client& to, const store::State& toState, const proto::CallSignal& pushed) {
    // A failed ASSERT leaves only this helper, not the calling test, so callers also check what
    // the handler received.
    auto id = e2e::IdentityFromBytes(toState.Identity);
    ASSERT_TRUE(id.ok());
    // Declared outside the locked block so that the closure outlives it and runs once to.mu is
    // free.
    std::function<void()> run;
    {
      std::lock_guard lock(to.mu);
      auto [dev, member] = to.trustedDeviceLocked(pushed.SenderID);
      // A sender that is not trusted is dropped without a test failure; the caller notices only
      // that its handler got nothing.
      if (!dev) return;
      // Sender and recipient stand in the same order as in the Seal call of SendLinkSignal: first
      // the sending device, then the receiving one, here with the sender's key.
      auto plain = e2e::Open(*id, pushed.SenderID, toState.DeviceID, dev->DHKey, pushed.Body);
      ASSERT_TRUE(plain.ok());
      store::Envelope env;
      ASSERT_TRUE(env.Unmarshal(*plain).ok());
      run = to.handleLinkSignalLocked(pushed.SenderID, *member, env);
    }
    if (run) run();
  }

  struct received {
    std::mutex mu;
    std::vector<std::pair<store::CallPeer, store::LinkSignal>> got;
    LinkHandler handler() {
      return [this](const store::CallPeer& p, const store::LinkSignal& s) {
        // Tests read got without this lock, because deliver runs the handler on the test's own
        // thread and has returned by then.
        std::lock_guard lock(mu);
        got.emplace_back(p, s);
      };
    }
  };

  // A room of alice and bob, both seeing each other's devices.
  uint64_t sharedRoom(Client& a, Client& b) {
    auto room = a.CreateRoom("files", false, {"bob"});
    EXPECT_TRUE(room.ok());
    // Waits until bob has been told of the room, so that the test does not send to him or ask
    // about him too early.
    EXPECT_TRUE(next(b, EventRoom));
    // ASSERT cannot be used in a function that returns a value, so a failed creation is recorded
    // by EXPECT and gives room 0.
    return room.ok() ? room->ID : 0;
  }

  // Polls every 5 ms for up to 20 seconds. It suits state that a client changes on another thread
  // after a push, where there is nothing to wait on directly.
  static bool waitFor(const std::function<bool()>& f) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (f()) return true;
      std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, in case the condition came true during the final sleep.
    return f();
  }

  std::mutex sigMu_;
  std::vector<proto::CallSignal> signals_;
};

// Time stays zero on purpose, so that SendLinkSignal has to stamp it. The other values are fixed,
// so a test can build the same signal again and compare.
store::LinkSignal getSignal() {
  return store::LinkSignal{.Offer = base::Bytes(16, 1), .Session = base::Bytes(16, 2), .Kind = store::kLinkGet, .From = 3,
                           .Nets = {"192.168.1.20/24"}, .Lan = {"192.168.1.20:51000"}};
}

TEST_F(FileLinksTest, SignalsBothWays) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  sharedRoom(*alice, *bob);
  received atAlice, atBob;
  alice->SetLinkHandler(atAlice.handler());
  bob->SetLinkHandler(atBob.handler());

  // A lower bound for the stamp: the signal is sent after this reading, so its time must not be
  // smaller.
  int64_t before = base::SystemClock().NowMs();
  ASSERT_TRUE(alice->SendLinkSignal(bob.device(), getSignal()).ok());
  auto sent = takeSignals();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ToDevice, bob.device());
  EXPECT_EQ(sent[0].Ring, 0u);
  deliver(*bob, bob.st, sent[0]);
  ASSERT_EQ(atBob.got.size(), 1u);
  EXPECT_EQ(atBob.got[0].first, (store::CallPeer{.Device = alice.device(), .UserID = alice.st.UserID, .User = "alice"}));
  store::LinkSignal want = getSignal();
  EXPECT_GE(atBob.got[0].second.Time, before);
  // The stamp cannot be predicted, so it is copied into the expected signal. The marshalled forms
  // then have to agree byte for byte in all other fields.
  want.Time = atBob.got[0].second.Time;
  EXPECT_EQ(proto::Marshal(atBob.got[0].second), proto::Marshal(want));

  // The answer goes back with the sender's own time kept.
  store::LinkSignal accept{.Offer = base::Bytes(16, 1), .Session = base::Bytes(16, 2), .Kind = store::kLinkAccept,
                           .Key = base::Bytes(32, 9), .Time = 12345};
  ASSERT_TRUE(bob->SendLinkSignal(alice.device(), accept).ok());
  sent = takeSignals();
  ASSERT_EQ(sent.size(), 1u);
  deliver(*alice, alice.st, sent[0]);
  ASSERT_EQ(atAlice.got.size(), 1u);
  EXPECT_EQ(atAlice.got[0].first.User, "bob");
  // A preset time must survive sealing, transport and opening; 12345 is far from the present, so a
  // fresh stamp would show.
  EXPECT_EQ(atAlice.got[0].second.Time, 12345);
  EXPECT_EQ(atAlice.got[0].second.Key, base::Bytes(32, 9));
}

TEST_F(FileLinksTest, DeviceOffline) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  peer carol = start(registered("carol"));
  uint64_t room = sharedRoom(*alice, *bob);
  ASSERT_TRUE(alice->AddMember(room, "carol").ok());
  ASSERT_TRUE(next(*carol, EventRoom));
  peer dave = start(registered("dave"));
  ASSERT_TRUE(alice->AddMember(room, "dave").ok());
  ASSERT_TRUE(next(*dave, EventRoom));
  {
    // The trust lookup reads this state under mu, so the test changes it under the same lock.
    std::lock_guard lock(alice->mu);
    alice->State().NewDevices[carol.device()] = true;  // waiting for a trust decision
    alice->State().FamilyWait[dave.device()] = {};      // waiting for a family proof
  }
  struct Case {
    const char* name;
    uint64_t device;
  };
  for (Case c : {Case{"unknown", 9999}, Case{"untrusted", carol.device()}, Case{"proof waiting", dave.device()}}) {
    auto st = alice->SendLinkSignal(c.device, getSignal());
    EXPECT_EQ(st.error().Text(), "client: device offline") << c.name;
  }
  // The three refusals came from the client's own trust check: none of them reached the server's
  // handler.
  EXPECT_TRUE(takeSignals().empty());
  // A trusted device that is not connected: the server's code 5.
  bob->Close();
  bob->Wait();
  // The server may notice the closed connection later than bob does. Without this wait the handler
  // could still find him connected, record the signal and answer with success.
  for (auto until = std::chrono::steady_clock::now() + 20s;
       srv_->Connected(bob.device()) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(alice->SendLinkSignal(bob.device(), getSignal()).error().Text(), "client: device offline");
}

TEST_F(FileLinksTest, LinkBranchOfTheCarrier) {
  peer alice = start(registered("alice"));
  received got;
  store::Envelope link{.Link = getSignal()};
  store::Envelope call{.Call = store::CallSignal{.CallID = base::Bytes(16, 1), .Kind = store::kCallRing}};
  proto::Member member{.UserID = 7, .Username = "bob"};
  proto::Member agent{.UserID = 8, .Username = "helper", .Role = 3};
  // The Locked methods expect mu to be held, and the test calls them directly, so it takes the
  // lock itself.
  std::lock_guard lock(alice->mu);
  EXPECT_FALSE(alice->hasLinkHandlerLocked());
  EXPECT_FALSE(alice->handleLinkSignalLocked(5, member, link));  // no handler
  // SetLinkHandler locks mu on its own and would deadlock here. The lock is taken again right
  // after, because the guard unlocks at the end of the test and must find it held.
  alice->mu.unlock();
  alice->SetLinkHandler(got.handler());
  alice->mu.lock();
  EXPECT_TRUE(alice->hasLinkHandlerLocked());
  EXPECT_FALSE(alice->handleLinkSignalLocked(6, agent, link));  // an agent's signal goes nowhere
  // The handler is set and the member is no agent, so the missing Link part alone makes the result
  // empty.
  EXPECT_FALSE(alice->handleLinkSignalLocked(5, member, call));  // a call signal is not a link signal
  auto run = alice->handleLinkSignalLocked(5, member, link);
  ASSERT_TRUE(run);
  // Runs with mu still held, which works because this handler takes only the lock of its own
  // record.
  run();
  ASSERT_EQ(got.got.size(), 1u);
  EXPECT_EQ(got.got[0].first, (store::CallPeer{.Device = 5, .UserID = 7, .User = "bob"}));
}

TEST_F(FileLinksTest, MembersAndCapabilities) {
  // The switch is set before each start: alice and bob come up able to receive file links, and
  // carol does not.
  ReceivesLinks = true;
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  ReceivesLinks = false;
  peer carol = start(registered("carol"));  // an older app: no file links
  uint64_t room = sharedRoom(*alice, *bob);
  EXPECT_TRUE(alice->LinkMember(room, bob.device()));
  EXPECT_TRUE(alice->LinkMember(room, alice.device()));
  EXPECT_FALSE(alice->LinkMember(room, carol.device()));  // not in the room
  EXPECT_FALSE(alice->LinkMember(room + 100, bob.device()));
  // Alice herself is skipped and bob's device has the capability, so nobody is left to name. The
  // unknown room below gives the same empty list for another reason.
  EXPECT_TRUE(alice->LinkRoomCaps(room).empty());
  EXPECT_TRUE(alice->LinkRoomCaps(room + 100).empty());

  ASSERT_TRUE(alice->AddMember(room, "carol").ok());
  ASSERT_TRUE(next(*carol, EventRoom));
  // Carol is now a member with a device, but none of her devices has the file-link bit.
  EXPECT_EQ(alice->LinkRoomCaps(room), std::vector<std::string>{"carol"});
  // A member without devices is not listed.
  srv_->model().Locked([&](testserver::World& w) { w.users[carol.st.UserID].Devices.clear(); });
  testserver::PushRoom(*srv_, room);
  // The model changes at once, but alice sees it only after handling the room push, so the result
  // is polled.
  ASSERT_TRUE(waitFor([&] { return alice->LinkRoomCaps(room).empty(); }));

  // An agent's device is no member for file links, even in an ordinary room.
  testserver::MakeAgent(*srv_, bob.st.UserID, carol.st.UserID);
  testserver::PushRoom(*srv_, room);
  // Bob is still in the room with the same device; only his role has changed, and LinkMember skips
  // that role.
  ASSERT_TRUE(waitFor([&] { return !alice->LinkMember(room, bob.device()); }));

  // In a support channel not even the own user is.
  srv_->model().Locked([&](testserver::World& w) { w.rooms[room].Channel = "support"; });
  testserver::PushRoom(*srv_, room);
  // The channel check comes before the trust and member checks, so even the own device, accepted
  // earlier in this test, is now refused.
  ASSERT_TRUE(waitFor([&] { return !alice->LinkMember(room, alice.device()); }));
}

TEST_F(FileLinksTest, SendFileLinkCarriesTheFallbackText) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  uint64_t room = sharedRoom(*alice, *bob);
  // Three times 2^30 bytes are exactly 3.0 gigabytes, which the fallback text below shows as "3,0
  // ГБ".
  store::FileLink card{.Offer = base::Bytes(16, 1), .Name = "film.mkv", .Size = uint64_t(3) << 30,
                       .Hash = base::Bytes(32, 2), .Key = base::Bytes(32, 3), .Expires = 1'900'000'000'000};
  ASSERT_TRUE(alice->SendFileLink(room, card).ok());
  auto ev = next(*bob, EventLine);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Line.Text, "📦 film.mkv (3,0 ГБ) — большой файл по ссылке. Обновите Velmora, чтобы скачать.");
  // The text and the card travel in one message, so the receiver gets both from a single line
  // event.
  ASSERT_TRUE(ev->Line.Link.has_value());
  EXPECT_EQ(ev->Line.Link->Name, "film.mkv");
}

// Records the relay pushes a client hands on.
struct relayLog final : LinkRelay {
  // Guards the three lists. Pushes arrive on the client's reader thread while the test waits on
  // its own.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<proto::LinkOpen> opened;
  std::vector<std::pair<base::Bytes, base::Bytes>> data;
  std::vector<std::pair<base::Bytes, uint64_t>> closed;
  void LinkOpened(const proto::LinkOpen& o) override {
    std::lock_guard lock(mu);
    opened.push_back(o);
    cv.notify_all();
  }
  void LinkData(base::BytesView s, base::BytesView b) override {
    std::lock_guard lock(mu);
    // The arguments are views that do not own their bytes, so the log copies them to keep them
    // after the call returns.
    data.emplace_back(base::Bytes(s.begin(), s.end()), base::Bytes(b.begin(), b.end()));
    cv.notify_all();
  }
  void LinkClosed(base::BytesView s, uint64_t code) override {
    std::lock_guard lock(mu);
    closed.emplace_back(base::Bytes(s.begin(), s.end()), code);
    cv.notify_all();
  }
  // The condition is evaluated with mu held, so it must read the lists directly and not lock mu
  // again. False means that 20 seconds passed without it coming true.
  bool until(const std::function<bool()>& f) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, f);
  }
};

TEST_F(FileLinksTest, RelayRequestsAndPushes) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  uint64_t room = sharedRoom(*alice, *bob);
  auto log = std::make_shared<relayLog>();
  bob->SetLinkRelay(log);
  // The terms are set before the session is opened, so the rate of 400 shows up both in alice's
  // answer and in the push to bob.
  srv_->model().Locked([](testserver::World& w) {
    w.links.Terms = proto::LinkInfo{.Allowed = true, .MinMB = 100, .Kbps = 400, .CallKbps = 100};
  });
  EXPECT_TRUE(alice->HasFileLinks());
  auto info = alice->LinkInfo();
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->Allowed);
  EXPECT_EQ(info->MinMB, 100u);
  EXPECT_EQ(info->CallKbps, 100u);

  base::Bytes session(16, 0x33);
  auto opened = alice->LinkOpen(room, bob.device(), session);
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  EXPECT_EQ(opened->Kbps, 400u);
  // Alice's answer does not prove that bob has handled his push, so the test waits for the log
  // before reading it.
  ASSERT_TRUE(log->until([&] { return log->opened.size() == 1; }));
  EXPECT_EQ(log->opened[0].Peer, alice.device());
  EXPECT_EQ(log->opened[0].Room, room);
  EXPECT_EQ(log->opened[0].Session, session);
  EXPECT_EQ(log->opened[0].Kbps, 400u);

  // A frame taken, and one the server asks to wait for.
  auto sent = alice->LinkSend(session, base::Bytes{1, 2, 3});
  ASSERT_TRUE(sent.ok());
  auto a = sent->Wait();
  EXPECT_TRUE(a.err.ok());
  EXPECT_EQ(a.wait.count(), 0);
  ASSERT_TRUE(log->until([&] { return log->data.size() == 1; }));
  EXPECT_EQ(log->data[0].second, (base::Bytes{1, 2, 3}));
  struct Case {
    uint64_t ms, kbps;
    std::chrono::milliseconds wait;
  };
  // In an answer, a wait of zero means the frame was taken. A server that asks to wait 0 ms must
  // therefore come out as 1 ms, or the refusal would look like success. The second case passes
  // 2500 ms and the new rate of 50 through unchanged; a rate of 0 means keep the old one.
  for (Case c : {Case{0, 0, 1ms}, Case{2500, 50, 2500ms}}) {
    srv_->model().Locked([&](testserver::World& w) {
      w.links.ForceWait = true;
      w.links.WaitMs = c.ms;
      w.links.WaitKbps = c.kbps;
    });
    auto w = alice->LinkSend(session, base::Bytes{4})->Wait();
    EXPECT_TRUE(w.err.ok());
    EXPECT_EQ(w.wait, c.wait);
    EXPECT_EQ(w.rate, c.kbps);
  }
  srv_->model().Locked([](testserver::World& w) { w.links.ForceWait = false; });

  // A pushed open with a 15-byte session is ignored; the next one is not.
  srv_->PushTo(bob.device(), proto::TypeLinkOpen,
               proto::Marshal(proto::LinkOpen{.Room = room, .Peer = alice.device(), .Session = base::Bytes(15, 1)}));
  srv_->PushTo(bob.device(), proto::TypeLinkOpen,
               proto::Marshal(proto::LinkOpen{.Room = room, .Peer = alice.device(), .Session = base::Bytes(16, 1)}));
  // The valid push was sent after the malformed one, so it serves as a marker: if the 15-byte
  // session had been accepted, it would be the second entry instead.
  ASSERT_TRUE(log->until([&] { return log->opened.size() == 2; }));
  EXPECT_EQ(log->opened[1].Session, base::Bytes(16, 1));

  ASSERT_TRUE(alice->LinkClose(session, 1).ok());
  ASSERT_TRUE(log->until([&] { return log->closed.size() == 1; }));
  EXPECT_EQ(log->closed[0].first, session);
  EXPECT_EQ(log->closed[0].second, 1u);

  // The survivor of a dropped end is told.
  base::Bytes second(16, 0x44);
  ASSERT_TRUE(alice->LinkOpen(room, bob.device(), second).ok());
  // Alice leaves without closing the session, so the close that bob receives comes from the
  // server's side.
  alice->Close();
  ASSERT_TRUE(log->until([&] { return log->closed.size() == 2; }));
  EXPECT_EQ(log->closed[1].first, second);

  // Cleared receiver: pushes change nothing.
  bob->SetLinkRelay(nullptr);
  srv_->PushTo(bob.device(), proto::TypeLinkClose, proto::Marshal(proto::LinkClose{.Session = second, .Code = 1}));
  // The ping makes a round trip after the push was sent, so the count is not read straight away,
  // when an unwanted entry might still be on its way.
  ASSERT_TRUE(bob->Ping().ok());
  EXPECT_EQ(log->closed.size(), 2u);
}

// The test server's relay switches: reordered and dropped frames, and its token bucket.
TEST_F(FileLinksTest, RelaySwitchesOfTheTestServer) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  uint64_t room = sharedRoom(*alice, *bob);
  auto log = std::make_shared<relayLog>();
  bob->SetLinkRelay(log);
  base::Bytes session(16, 0x66);
  ASSERT_TRUE(alice->LinkOpen(room, bob.device(), session).ok());
  // A failed ASSERT ends only this lambda, and the test goes on to its next step.
  auto send = [&](uint8_t b) {
    auto c = alice->LinkSend(session, base::Bytes{b});
    ASSERT_TRUE(c.ok());
    auto a = c->Wait();
    ASSERT_TRUE(a.err.ok());
    EXPECT_EQ(a.wait.count(), 0);
  };
  srv_->model().Locked([](testserver::World& w) { w.links.Reorder = true; });
  // With reordering on, frame 1 is answered as taken but reaches bob only after frame 2.
  send(1);
  send(2);
  srv_->model().Locked([](testserver::World& w) {
    w.links.Reorder = false;
    // One frame is lost: 3 is still answered as taken but does not arrive. Four sends therefore
    // give three entries, in the order 2, 1, 4.
    w.links.DropNext = 1;
    w.links.Delay = 20ms;
  });
  send(3);
  send(4);
  ASSERT_TRUE(log->until([&] { return log->data.size() == 3; }));
  std::vector<uint8_t> order;
  for (auto& d : log->data) order.push_back(d.second[0]);
  EXPECT_EQ(order, (std::vector<uint8_t>{2, 1, 4}));

  // At 1 KiB/s the bucket holds 1,024 bytes: a 2,000-byte frame goes, the next must wait.
  srv_->model().Locked([](testserver::World& w) {
    w.links.Delay = 0ms;
    w.links.Terms.Kbps = 1;
  });
  // A new session is opened after the rate change, so it starts under the lower rate.
  base::Bytes slow(16, 0x67);
  ASSERT_TRUE(alice->LinkOpen(room, bob.device(), slow).ok());
  EXPECT_EQ(alice->LinkSend(slow, base::Bytes(2000, 1))->Wait().wait.count(), 0);
  auto w = alice->LinkSend(slow, base::Bytes(2000, 2))->Wait();
  EXPECT_TRUE(w.err.ok());
  // At 1,024 bytes a second, 2,000 bytes take about 1.95 seconds. The test asks only for more than
  // one second, so the time spent between the two sends does not matter.
  EXPECT_GT(w.wait, 1000ms);
}

TEST_F(FileLinksTest, RelayRefusals) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  uint64_t room = sharedRoom(*alice, *bob);
  base::Bytes session(16, 0x55);
  // Peer not connected.
  bob->Close();
  bob->Wait();
  // As with signals, the server must have dropped bob's connection first, or the open might still
  // succeed.
  for (auto until = std::chrono::steady_clock::now() + 20s;
       srv_->Connected(bob.device()) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(alice->LinkOpen(room, bob.device(), session).error().Text(), "client: device offline");
  // Off on the server while connected: code 4 becomes the same text as no feature.
  srv_->Configure([](testserver::Options& o) { o.Features = proto::FeatureMutations; });
  EXPECT_EQ(alice->LinkOpen(room, bob.device(), session).error().Text(), "client: file links are off on the server");
  // A new login without the feature: nothing is asked.
  alice->Close();
  alice->Wait();
  // Only a new login brings the changed features to the client; from here on it refuses by itself.
  ASSERT_TRUE(alice->Connect().ok());
  EXPECT_FALSE(alice->HasFileLinks());
  int before = srv_->Requests(proto::TypeLinkInfo);
  auto info = alice->LinkInfo();
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->Allowed);
  EXPECT_EQ(info->Kbps, 0u);
  // The unchanged request count shows that LinkInfo made up its "not allowed" answer locally.
  EXPECT_EQ(srv_->Requests(proto::TypeLinkInfo), before);
  EXPECT_EQ(alice->LinkOpen(room, bob.device(), session).error().Text(), "client: file links are off on the server");
  // Offline: sending a frame fails at once.
  alice->Close();
  alice->Wait();
  // The error comes from LinkSend itself, with no Wait, so no pending call is left behind.
  EXPECT_EQ(alice->LinkSend(session, base::Bytes{1}).error().Text(), "client: not connected");
}

TEST_F(FileLinksTest, AgentHasNoFileLinks) {
  peer owner = start(registered("owner"));
  store::State st = registered("helper");
  testserver::MakeAgent(*srv_, st.UserID, owner.st.UserID);
  // MakeAgent changes the server's side only. The client's saved state needs the role as well, and
  // it must be there before start.
  st.Role = 3;
  peer agent = start(st);
  // The server offers the feature, as SetUp turned it on, so it is the agent role that switches
  // file links off here.
  EXPECT_FALSE(agent->HasFileLinks());
  auto info = agent->LinkInfo();
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->Allowed);
  // No room was created in this test. The expected text shows that the refusal comes before the
  // room matters.
  EXPECT_EQ(agent->LinkOpen(1, owner.device(), base::Bytes(16, 1)).error().Text(),
            "client: file links are off on the server");
}

TEST_F(FileLinksTest, LinkStore) {
  dbPeer alice = startDB(registered("alice"), false);
  auto empty = alice->LinkLoad("offer");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  ASSERT_TRUE(alice->LinkSave("offer", "aa", base::ToBytes("{\"id\":1}")).ok());
  // Saving again under the same kind and id replaces the value, so the load below finds one entry
  // with the second text.
  ASSERT_TRUE(alice->LinkSave("offer", "aa", base::ToBytes("{\"id\":2}")).ok());
  // The same id under another kind is a separate entry, and it must survive the deletion of the
  // offer.
  ASSERT_TRUE(alice->LinkSave("get", "aa", base::ToBytes("g")).ok());
  auto offers = alice->LinkLoad("offer");
  ASSERT_TRUE(offers.ok());
  EXPECT_EQ(*offers, (std::map<std::string, base::Bytes>{{"aa", base::ToBytes("{\"id\":2}")}}));
  ASSERT_TRUE(alice->LinkDelete("offer", "aa").ok());
  // Deleting an id that does not exist counts as success, so callers need not look it up first.
  ASSERT_TRUE(alice->LinkDelete("offer", "missing").ok());
  EXPECT_TRUE(alice->LinkLoad("offer")->empty());
  EXPECT_EQ(alice->LinkLoad("get")->size(), 1u);

  // An account that keeps its history in the state file cannot keep transfers.
  peer old = start(registered("old"), false);
  const char* text = "client: this account's storage cannot keep large-file transfers";
  // Loading, saving and deleting all report the same error, so missing storage cannot be mistaken
  // for an empty list.
  EXPECT_EQ(old->LinkLoad("offer").error().Text(), text);
  EXPECT_EQ(old->LinkSave("offer", "aa", base::Bytes{1}).error().Text(), text);
  EXPECT_EQ(old->LinkDelete("offer", "aa").error().Text(), text);
}

}  // namespace
}  // namespace velmora::client
