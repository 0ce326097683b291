/*
 * Drives a client's link through its whole life against an in-process test server: registration,
 * login, concurrent requests, pings, pushes and closing. Each test shapes the server with options,
 * handlers or faults, then checks the client's results against the server's request counts and the
 * events the client queued. Server options must be set before Connect, because the client reads
 * features, version and nonce during login. Request counts and IDs add up over all links of a
 * test, including the registration link, so checks on the newest link look at the last entry.
 * Calling Wait after a close lets the link finish, so that its close event is in the queue before
 * the events are counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/session_fixture.h"
#include "proto/delivery.h"

namespace velmora::client {
namespace {

using namespace std::chrono_literals;
using testserver::Fault;
using testserver::FaultSpec;

TEST_F(SessionTest, RegisterThenLogInAgainAfterARestart) {
  // Set before registering: no owner keys are passed to the call, so the ones the server announces
  // get pinned in the record.
  srv_->Configure([](testserver::Options& o) { o.OwnerKeys = {base::Bytes(32, 9)}; });
  store::State st = registered("Alice");
  EXPECT_NE(st.UserID, 0u);
  EXPECT_NE(st.DeviceID, 0u);
  EXPECT_EQ(st.Username, "Alice");
  EXPECT_EQ(st.Server, srv_->Address());
  EXPECT_EQ(st.Pin, cert_.PinBase64());
  EXPECT_TRUE(st.Insecure);
  EXPECT_EQ(st.Identity.size(), 64u);
  EXPECT_GT(st.Joined, 0);
  EXPECT_EQ(st.PinnedOwnerKeys, std::vector<base::Bytes>{base::Bytes(32, 9)});
  // The registration link is closed once the record is back.
  EXPECT_EQ(srv_->Requests(proto::TypeRegister), 1);

  // "Restart": the record goes through its stored form into a new client.
  auto decoded = store::DecodeState(store::EncodeState(st));
  ASSERT_TRUE(decoded.ok()) << decoded.error().Text();
  // Counts the saves, to show that connecting stores the record at least once.
  int saves = 0;
  auto c = Client::New(*decoded, [&](const store::State&) {
    ++saves;
    return base::Status::Ok();
  });
  ASSERT_TRUE(c.ok()) << c.error().Text();
  ASSERT_TRUE((*c)->Connect().ok());
  // The single login is the new client's; registering sends none.
  EXPECT_EQ(srv_->Requests(proto::TypeLogin), 1);
  EXPECT_GE(saves, 1);
  EXPECT_TRUE((*c)->Ping().ok());
}

// The server announces one key and the caller passes another. The record must hold the caller's
// alone, neither replaced by nor merged with the server's.
TEST_F(SessionTest, OwnerKeysFromTheInviteWin) {
  srv_->Configure([](testserver::Options& o) { o.OwnerKeys = {base::Bytes(32, 9)}; });
  auto st = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(), "bob", "pc",
                        {base::Bytes(32, 1)}, {});
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->PinnedOwnerKeys, std::vector<base::Bytes>{base::Bytes(32, 1)});
}

TEST_F(SessionTest, RegistrationRefusals) {
  std::string invite = srv_->AddInvite();
  ASSERT_TRUE(RegisterVia(srv_->Address(), cert_.PinBase64(), true, invite, "carol", "pc", {}, {}).ok());

  // The invite was used up by carol, so a new name does not help.
  auto reused = RegisterVia(srv_->Address(), cert_.PinBase64(), true, invite, "dave", "pc", {}, {});
  ASSERT_FALSE(reused.ok());
  // As returns null when the error is of another type, so this must be an ASSERT before the code
  // is read.
  ASSERT_NE(reused.error().As<proto::Error>(), nullptr);
  EXPECT_EQ(reused.error().As<proto::Error>()->Code, proto::CodeAuth);
  EXPECT_EQ(reused.error().Text(), "invalid invite");

  // A fresh invite leaves the name as the only reason to refuse: "CAROL" collides with "carol", so
  // letter case does not make a name different.
  auto taken = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(), "CAROL", "pc", {}, {});
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().Text(), "username taken");
  EXPECT_EQ(taken.error().As<proto::Error>()->Code, proto::CodeConflict);

  auto wrongPin = RegisterVia(srv_->Address(), base::Base64(base::Bytes(32, 0)), true, srv_->AddInvite(), "erin",
                              "pc", {}, {});
  ASSERT_FALSE(wrongPin.ok());
  // This is the client's own error, not a reply from the server: the link is given up because the
  // certificate does not match the pin.
  EXPECT_TRUE(wrongPin.error().Is(base::ErrPinMismatch));
}

TEST_F(SessionTest, ALoginWithAnotherKeyIsRefused) {
  store::State st = registered();
  store::State other = registered("mallory");
  // The user and device IDs stay those of the first account while the key is the other's, so the
  // signature is well formed but made with the wrong key.
  st.Identity = other.Identity;
  auto c = client(st);
  base::Status s = c->Connect();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "bad signature");
  // A refused login must not leave a half-open link behind.
  EXPECT_TRUE(c->Done().IsClosed());
}

TEST_F(SessionTest, HelloTextAndCaps) {
  std::string client_text;
  uint64_t caps = 0;
  // Hello comes before Login on a link, so its values are known here. Failing the login ends
  // Connect as soon as they are captured; registering does not send Login and is not affected.
  srv_->Handle(proto::TypeLogin, [&](testserver::Session& s, const proto::Frame&) -> std::optional<testserver::Reply> {
    client_text = s.HelloClient;
    caps = s.Caps;
    return testserver::Reply::Fail(proto::CodeAuth, "stop here");
  });
  store::State st = registered();
  auto c = client(st);
  EXPECT_FALSE(c->Connect().ok());
  EXPECT_EQ(client_text, "velmora/v0.4.28 linux/amd64");
  EXPECT_EQ(caps, 0x2Cu);

  // ClientName and ReceivesLinks are globals shared by all tests in the process. They are put back
  // right after Connect, before the checks, and Connect is tested with EXPECT so that a failure
  // cannot skip this.
  std::string saved = ClientName;
  ClientName = "velmora-desktop";
  ReceivesLinks = true;
  EXPECT_FALSE(c->Connect().ok());
  ClientName = saved;
  ReceivesLinks = false;
  EXPECT_EQ(client_text, "velmora-desktop/v0.4.28 linux/amd64");
  // ReceivesLinks adds the bit 0x10 to the earlier value: 0x2C + 0x10 = 0x3C.
  EXPECT_EQ(caps, 0x3Cu);
}

TEST_F(SessionTest, RequestIDsStartAtOneOnEveryLink) {
  auto c = client(registered());
  ASSERT_TRUE(c->Connect().ok());
  ASSERT_TRUE(c->Ping().ok());
  // Hello 1, Login 2, Rooms 3, Sync 4, Ping 5 on the first login link.
  EXPECT_EQ(srv_->RequestIDs(proto::TypeLogin).back(), 2u);
  EXPECT_EQ(srv_->RequestIDs(proto::TypeListRooms).back(), 3u);
  EXPECT_EQ(srv_->RequestIDs(proto::TypeSync).back(), 4u);
  EXPECT_EQ(srv_->RequestIDs(proto::TypePing).back(), 5u);
  // A second Connect opens a new link, and its numbering starts over: Hello is 1 and Login 2
  // again, instead of going on from 6.
  ASSERT_TRUE(c->Connect().ok());
  EXPECT_EQ(srv_->RequestIDs(proto::TypeHello).back(), 1u);
  EXPECT_EQ(srv_->RequestIDs(proto::TypeLogin).back(), 2u);
}

TEST_F(SessionTest, ATimedOutRequestLeavesTheLinkOpenAndItsLateReplyIsDropped) {
  // The 300 ms limit is what the delays below are measured against.
  auto c = client(registered(), 300ms);
  ASSERT_TRUE(c->Connect().ok());
  // The reply comes after 500 ms, 200 ms past the limit. The fault covers one request, so the Ping
  // at the end of the test succeeds.
  srv_->SetFault(proto::TypePing, FaultSpec{Fault::kLate, 500ms, 1});
  base::Status st = c->Ping();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.Is(ErrTimedOut));
  EXPECT_EQ(st.error().Text(), "client: request timed out");
  // Ping closes its link on failure; a plain request keeps it.
  ASSERT_TRUE(c->Connect().ok());
  // Set after Connect, because Connect sends a Sync of its own that would use up the fault.
  srv_->SetFault(proto::TypeSync, FaultSpec{Fault::kLate, 400ms, 1});
  EXPECT_TRUE(c->Sync().Is(ErrTimedOut));
  EXPECT_FALSE(c->Done().IsClosed());
  // The late reply to Sync comes in while the next request waits; that one gets its own reply.
  srv_->SetFault(proto::TypeStats, FaultSpec{Fault::kLate, 200ms, 1});
  srv_->Handle(proto::TypeStats, [](testserver::Session&, const proto::Frame& f) {
    return std::optional<testserver::Reply>(testserver::Reply{f.Type, base::ToBytes("\x08\x2a")});
  });
  auto r = c->request(proto::TypeStats, proto::Empty{});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // The type and the distinct payload prove that the waiting request was not given the reply meant
  // for Sync.
  EXPECT_EQ(r->Type, proto::TypeStats);
  EXPECT_EQ(r->Payload, base::ToBytes("\x08\x2a"));
  EXPECT_TRUE(c->Ping().ok());
}

TEST_F(SessionTest, DuplicateAndStrayRepliesAreDropped) {
  auto c = client(registered());
  ASSERT_TRUE(c->Connect().ok());
  // If replies were matched by order instead of by ID, the second Ping could be answered by the
  // copy of the first reply.
  srv_->SetFault(proto::TypePing, FaultSpec{Fault::kDuplicate});
  EXPECT_TRUE(c->Ping().ok());
  EXPECT_TRUE(c->Ping().ok());
  srv_->SetFault(proto::TypePing, FaultSpec{Fault::kUnknownID});
  EXPECT_TRUE(c->Ping().ok());
  EXPECT_FALSE(c->Done().IsClosed());
}

TEST_F(SessionTest, ErrorReplies) {
  auto c = client(registered());
  ASSERT_TRUE(c->Connect().ok());
  srv_->Handle(proto::TypeStats, [](testserver::Session&, const proto::Frame&) {
    // An error frame with an empty payload still decodes, to code 0 and an empty text, and the
    // caller gets it as an ordinary proto::Error.
    return std::optional<testserver::Reply>(testserver::Reply{proto::TypeError, {}});
  });
  auto r = c->request(proto::TypeStats, proto::Empty{});
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().As<proto::Error>(), nullptr);
  EXPECT_EQ(r.error().As<proto::Error>()->Code, 0u);
  EXPECT_EQ(r.error().Text(), "");

  // The server does not know this type and answers with an error. That ends one request, not the
  // link.
  auto unknown = c->request(proto::Type(250), proto::Empty{});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().As<proto::Error>()->Code, proto::CodeBadRequest);
  EXPECT_FALSE(c->Done().IsClosed());
}

TEST_F(SessionTest, ClosingEndsEveryWaitingRequestAndPostsOneCloseEvent) {
  auto c = client(registered());
  ASSERT_TRUE(c->Connect().ok());
  // Stalled requests get no reply, so only Close can end them.
  srv_->SetFault(proto::TypeStats, FaultSpec{Fault::kStall});
  std::vector<call> calls;
  for (int i = 0; i < 3; ++i) {
    // start sends the request and finish waits for the reply; splitting them puts all three in
    // flight on one link.
    auto k = c->start(proto::TypeStats, proto::Empty{});
    ASSERT_TRUE(k.ok());
    calls.push_back(*k);
  }
  std::vector<std::thread> waiters;
  std::atomic<int> closed{0};
  for (auto& k : calls) {
    // The call is captured by value, since the loop's reference is gone by the time the thread may
    // run.
    waiters.emplace_back([&, k] {
      auto r = c->finish(k);
      if (!r.ok() && r.error().Text() == "client: connection closed") ++closed;
    });
  }
  while (srv_->Requests(proto::TypeStats) < 3) std::this_thread::sleep_for(1ms);
  // Closing only after the server has counted all three requests makes sure that each one was
  // really sent.
  c->Close();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(closed.load(), 3);
  // The close event is posted as the link winds down, so counting events before this could miss
  // it.
  c->Wait();
  EXPECT_TRUE(c->start(proto::TypePing, proto::Empty{}).error().Is(ErrNotConnected));
  int kind4 = 0;
  while (auto ev = c->Events.TryTake()) kind4 += ev->Kind == EventDisconnected;
  EXPECT_EQ(kind4, 1);
}

TEST_F(SessionTest, ServerFaultsCloseTheLink) {
  struct Case {
    const char* name;
    Fault fault;
  } cases[] = {{"close in mid-request", Fault::kClose}, {"oversize frame", Fault::kOversize}};
  store::State st = registered();
  // Both a link cut in mid-request and a frame over the size limit must look the same to the
  // caller: a closed connection and one that can be opened again by the same client.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = client(st);
    ASSERT_TRUE(c->Connect().ok());
    srv_->SetFault(proto::TypeStats, FaultSpec{k.fault, 0ms, 1});
    auto r = c->request(proto::TypeStats, proto::Empty{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "client: connection closed");
    c->Wait();
    EXPECT_TRUE(c->Done().IsClosed());
    EXPECT_TRUE(waitEvent(*c, EventDisconnected));
    EXPECT_TRUE(c->Connect().ok());
  }
}

TEST_F(SessionTest, ChallengeValues) {
  store::State st = registered();
  srv_->Configure([](testserver::Options& o) {
    o.Features = proto::FeatureVersion | proto::FeatureEdges;
    // Far above what the client accepts: 2^40 seconds is cut down to 2^32, as checked below.
    o.DedupSecs = uint64_t{1} << 40;
    o.Version = "1.9.0";
    o.Wipe = base::Bytes{1, 2, 3};
  });
  auto c = client(st);
  // Before the first login there are no features, Done reads as closed, and the false beside the
  // version says that there is no link.
  EXPECT_EQ(c->serverFeatures(), 0u);
  EXPECT_TRUE(c->Done().IsClosed());
  EXPECT_EQ(c->ServerVersion(), std::make_pair(std::string(), false));
  ASSERT_TRUE(c->Connect().ok());
  EXPECT_EQ(c->serverFeatures(), proto::FeatureVersion | proto::FeatureEdges);
  EXPECT_EQ(c->ServerVersion(), std::make_pair(std::string("1.9.0"), true));
  {
    // The link is fetched before lmu is taken, and its dedup value is then read under that lock.
    auto l = c->cur();
    std::lock_guard lock(c->lmu);
    EXPECT_EQ(l->dedup, std::chrono::seconds(uint64_t{1} << 32));
  }
  EXPECT_EQ(c->pendingWipe(), (base::Bytes{1, 2, 3}));
  // With only the direct route no probe is sent, even with feature 0x800.
  EXPECT_EQ(srv_->Requests(proto::TypeProbe), 0);
  c->Close();
  EXPECT_EQ(c->ServerVersion(), std::make_pair(std::string(), false));
  // After closing, serverFeatures keeps the last known value while liveFeatures drops to 0, so
  // code that needs a working link must use the latter.
  EXPECT_EQ(c->serverFeatures(), proto::FeatureVersion | proto::FeatureEdges);
  EXPECT_EQ(c->liveFeatures(), 0u) << "offline, message changes read as \"server\"";

  srv_->Configure([](testserver::Options& o) { o.Features = 0; });
  ASSERT_TRUE(c->Connect().ok());
  // The server still has version "1.9.0" set, but without FeatureVersion the text stays empty. The
  // true shows that the client is online.
  EXPECT_EQ(c->ServerVersion(), std::make_pair(std::string(), true));
}

TEST_F(SessionTest, BadChallengeNonces) {
  store::State st = registered();
  // One byte short, one byte long and empty: only a nonce of exactly 32 bytes is accepted.
  for (size_t n : {31u, 33u, 0u}) {
    srv_->Configure([n](testserver::Options& o) { o.NonceSize = n; });
    auto c = client(st);
    base::Status s = c->Connect();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(), "client: bad challenge") << n;
    EXPECT_TRUE(c->Done().IsClosed());
  }
}

TEST_F(SessionTest, PingIntervalAndKeepalive) {
  uint64_t idle = 0;
  // Records the idle time the client asks for, so that each change of the interval can be checked.
  srv_->Handle(proto::TypeKeepalive, [&](testserver::Session&, const proto::Frame& f) {
    proto::Keepalive k;
    EXPECT_TRUE(k.Unmarshal(f.Payload).ok());
    idle = k.IdleSecs;
    return std::optional<testserver::Reply>(testserver::Reply{f.Type, {}});
  });
  store::State st = registered();
  auto c = client(st);
  // Zero selects the default of 30 s.
  EXPECT_TRUE(c->SetPingEvery(0ns).ok());
  EXPECT_EQ(c->pingInterval(), 30s);
  ASSERT_TRUE(c->Connect().ok());
  // Without FeatureBackground the long interval is refused for now, and pings stay at 30 s. The
  // wish is remembered, though, and takes effect at the next login to a server that has the
  // feature.
  EXPECT_TRUE(c->SetPingEvery(10min).Is(ErrNoBackground));
  EXPECT_EQ(c->pingInterval(), 30s);
  EXPECT_TRUE(c->SetPush("https://push.example/x").Is(ErrNoBackground));
  EXPECT_FALSE(c->PushSupported());

  srv_->Configure([](testserver::Options& o) { o.Features = proto::FeatureBackground; });
  ASSERT_TRUE(c->Connect().ok());  // 10 min > 30 s: the keep-alive goes out at login
  // The idle time is twice the interval plus 60 s: 2 × 600 + 60 = 1260. The later values follow
  // the same rule: 60 s gives 180, 5 min gives 660 and 30 s gives 120.
  EXPECT_EQ(idle, 1260u);
  EXPECT_EQ(c->pingInterval(), 10min);
  EXPECT_TRUE(c->SetPingEvery(60s).ok());
  EXPECT_EQ(idle, 180u);
  EXPECT_TRUE(c->SetPingEvery(5min).ok());
  EXPECT_EQ(idle, 660u);
  EXPECT_TRUE(c->SetPingEvery(30s).ok());
  EXPECT_EQ(idle, 120u);
  EXPECT_TRUE(c->PushSupported());
  EXPECT_TRUE(c->SetPush("https://push.example/x").ok());
}

TEST_F(SessionTest, ThePingerPingsAndClosesADeadLink) {
  // The short request limit lets an unanswered ping fail after 100 ms.
  auto c = client(registered(), 100ms);
  ASSERT_TRUE(c->SetPingEvery(20ms).ok());
  ASSERT_TRUE(c->Connect().ok());
  auto until = std::chrono::steady_clock::now() + 5s;
  // The deadline keeps a pinger that never runs from hanging the test.
  while (srv_->Requests(proto::TypePing) < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(srv_->Requests(proto::TypePing), 3);
  // From here on pings get no reply. The next one times out, and a failed ping closes the link,
  // which is how a dead connection is noticed.
  srv_->SetFault(proto::TypePing, FaultSpec{Fault::kStall});
  EXPECT_TRUE(c->Done().WaitFor(5s));
  EXPECT_TRUE(waitEvent(*c, EventDisconnected));
}

TEST_F(SessionTest, PushesAndAcks) {
  store::State st = registered();
  auto c = client(st);
  ASSERT_TRUE(c->Connect().ok());
  // A push of an unknown type goes first, so the event for the second push shows that the reader
  // skipped it and went on.
  srv_->PushTo(st.DeviceID, proto::Type(99), {1, 2, 3});
  srv_->PushTo(st.DeviceID, proto::TypePush211, {});
  EXPECT_TRUE(waitEvent(*c, EventPush211));
  // Nothing comes back to the caller from ackAsync, so the test watches the server's count
  // instead.
  c->ackAsync(proto::Ack{.RoomID = 5, .UpTo = 9});
  auto until = std::chrono::steady_clock::now() + 5s;
  while (srv_->Requests(proto::TypeAck) < 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(srv_->Requests(proto::TypeAck), 1);
  EXPECT_TRUE(c->Ping().ok());
}

TEST_F(SessionTest, BarrierAndAFullQueue) {
  auto c = client(registered());
  // A barrier needs no link: it is queued as an event. The signal in the event is the one
  // returned, so closing it on the consumer's side wakes the caller.
  auto done = c->Barrier(Signal());
  ASSERT_TRUE(done.has_value());
  auto ev = c->Events.TryTake();
  ASSERT_TRUE(ev && ev->Kind == EventBarrier && ev->Done);
  EXPECT_TRUE(*ev->Done == *done);

  ASSERT_TRUE(c->Connect().ok());
  {
    // warnLocked expects the caller to hold mu.
    std::lock_guard lock(c->mu);
    for (size_t i = 0; i < kEventQueueSize + 5; ++i) c->warnLocked("warning");
  }
  // Warnings beyond the limit are dropped; they neither block the caller nor grow the queue.
  EXPECT_EQ(c->Events.Size(), kEventQueueSize);
  // The queue is full and the cancel signal is already closed, so Barrier gives up and returns
  // nothing instead of a signal that nobody would close.
  EXPECT_FALSE(c->Barrier(Signal::Closed()).has_value());
  // The reader goes on with a full queue, and its close notice still gets through.
  EXPECT_TRUE(c->Ping().ok());
  srv_->CloseAll();
  c->Wait();
  size_t n = 0;
  bool sawClose = false;
  while (auto e = c->Events.TryTake()) {
    ++n;
    sawClose = sawClose || e->Kind == EventDisconnected;
  }
  EXPECT_TRUE(sawClose);
  // The close notice is let in above the limit, hence one more than the queue size. Dropping it
  // would leave the consumer unaware that the link is gone.
  EXPECT_EQ(n, kEventQueueSize + 1);
}

// Sixteen threads send 25 pings each over one link, so all 400 must succeed, each with its own
// reply.
TEST_F(SessionTest, ManyCallersAtOnce) {
  auto c = client(registered());
  ASSERT_TRUE(c->Connect().ok());
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 16; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 25; ++i) ok += c->request(proto::TypePing, proto::Empty{}).ok();
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 16 * 25);
  auto ids = srv_->RequestIDs(proto::TypePing);
  std::sort(ids.begin(), ids.end());
  // After sorting, equal IDs would lie side by side, so finding no such pair proves that no ID was
  // given out twice.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST_F(SessionTest, RequestsWithoutALink) {
  auto c = client(registered());
  EXPECT_TRUE(c->Ping().Is(ErrNotConnected));
  EXPECT_TRUE(c->Sync().Is(ErrNotConnected));
  EXPECT_EQ(c->Sync().error().Text(), "client: not connected");
  // The interval is a setting of the client, so it can be changed without a link.
  EXPECT_TRUE(c->SetPingEvery(1s).ok());
}

TEST(ClientTest, ABadIdentityMakesNoClient) {
  store::State st;
  // Ten bytes instead of the 64 a registered record holds; the error comes from New, before any
  // connection is tried.
  st.Identity = base::Bytes(10, 1);
  auto c = Client::New(st, nullptr);
  EXPECT_FALSE(c.ok());
}

}  // namespace
}  // namespace velmora::client

namespace velmora::client {
namespace {

TEST_F(SessionTest, RoomsAtLoginAndASaveFailureWarns) {
  store::State st = registered();
  // The rooms are put in place before Connect, since the client fetches its list during login. The
  // user is a member of room 7 only, so room 8 must not show up.
  srv_->model().Locked([&](testserver::World& w) {
    proto::Room mine{.ID = 7, .Name = "общая", .Epoch = 2, .RetentionSecs = 3600};
    mine.Members.push_back(proto::Member{.UserID = st.UserID, .Username = st.Username});
    w.rooms[7] = mine;
    w.rooms[8] = proto::Room{.ID = 8, .Name = "чужая"};
  });
  // Every save fails, yet Connect must succeed: the state goes on in memory, as the retention
  // check shows, and the failure is reported as a warning event.
  auto c = Client::New(st, [](const store::State&) { return base::Status(base::Error::New("disk full")); });
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE((*c)->Connect().ok());
  auto rooms = (*c)->Rooms();
  ASSERT_TRUE(rooms.ok());
  ASSERT_EQ(rooms->size(), 1u);
  EXPECT_EQ((*rooms)[0].Name, "общая");
  {
    std::lock_guard lock((*c)->mu);
    EXPECT_EQ((*c)->State().Retention.at(7), 3600u);
  }
  bool warned = false;
  while (auto ev = (*c)->Events.TryTake()) {
    warned = warned || (ev->Kind == EventWarning && ev->Text == "saving state failed: disk full");
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace velmora::client
