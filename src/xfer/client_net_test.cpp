/*
 * Runs ClientNet and Attach with real clients against the test server. A small engine stands in
 * for the real one: it files relay pipes by session, either opened by the test or made when the
 * server's push arrives, and feeds them the pushed frames. The tests cover a whole relayed session
 * in both directions, a flood that overruns a pipe's queue, and Undo cutting the engine off.
 * Pushes arrive on their own time, so the tests wait for a state or use a Ping to know that
 * earlier traffic was handled.
 */
#include "xfer/client_net.h"

#include <gtest/gtest.h>

#include <map>

#include "client/rooms_fixture.h"
#include "proto/types.h"
#include "xfer/relay_pipe.h"
#include "xfer/sealer.h"

namespace velmora::xfer {
namespace {

using namespace std::chrono_literals;

// The part of an engine that relayed sessions need: pipes filed by session, fed by the pushes.
class relayEngine final : public linkReceiver {
 public:
  explicit relayEngine(std::shared_ptr<Net> net) : net_(std::move(net)) {}

  // Used both by the test, for the end that opens the session, and by LinkOpened for the end that
  // learns of it from a push. The notify wakes a test blocked in waitPipe.
  std::shared_ptr<relayPipe> open(base::Bytes session, uint64_t kbps) {
    auto p = relayPipe::make(net_, session, kbps, 0, nullptr);
    std::lock_guard lock(mu_);
    pipes_[session] = p;
    cv_.notify_all();
    return p;
  }
  // Gives null if the session has not appeared within 20 seconds, so a lost push fails the test
  // instead of hanging it.
  std::shared_ptr<relayPipe> waitPipe(const base::Bytes& session) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 20s, [&] { return pipes_.contains(session); });
    return pipes_.contains(session) ? pipes_[session] : nullptr;
  }
  bool has(const base::Bytes& session) {
    std::lock_guard lock(mu_);
    return pipes_.contains(session);
  }
  int signals() {
    std::lock_guard lock(mu_);
    return signals_;
  }

  void OnSignal(const store::CallPeer&, const store::LinkSignal&) override {
    std::lock_guard lock(mu_);
    ++signals_;
  }
  void LinkOpened(const proto::LinkOpen& o) override { open(o.Session, o.Kbps); }
  void LinkData(base::BytesView session, base::BytesView body) override {
    std::shared_ptr<relayPipe> p;
    {
      std::lock_guard lock(mu_);
      auto it = pipes_.find(base::Bytes(session.begin(), session.end()));
      if (it == pipes_.end()) return;
      // The pipe is copied out so that deliver runs without the engine's lock; the shared pointer
      // keeps it alive if LinkClosed erases the entry meanwhile.
      p = it->second;
    }
    p->deliver(base::Bytes(body.begin(), body.end()));
  }
  void LinkClosed(base::BytesView session, uint64_t) override {
    std::shared_ptr<relayPipe> p;
    {
      std::lock_guard lock(mu_);
      auto it = pipes_.find(base::Bytes(session.begin(), session.end()));
      if (it == pipes_.end()) return;
      p = it->second;
      // Once erased, later frames for this session find no pipe and are dropped, while the test's
      // own pointer still lets it read the failure.
      pipes_.erase(it);
    }
    p->closedRemote();
  }

 private:
  std::shared_ptr<Net> net_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<base::Bytes, std::shared_ptr<relayPipe>> pipes_;
  int signals_ = 0;
};

class ClientNetTest : public client::RoomsTest {
 protected:
  void SetUp() override { startServer(testserver::Options{.Features = proto::FeatureFileLinks}); }

  // A non-owning handle: the fixture's peers own their clients.
  static std::shared_ptr<client::Client> shared(peer& p) {
    return std::shared_ptr<client::Client>(p.c.get(), [](client::Client*) {});
  }

  // Polls every 5 ms for up to 20 seconds, with one last check after the deadline in case the
  // state changed during the final sleep.
  static bool waitFor(const std::function<bool()>& f) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (f()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return f();
  }
};

TEST_F(ClientNetTest, RelayedSessionBetweenTwoClients) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  auto room = alice->CreateRoom("files", false, {"bob"});
  ASSERT_TRUE(room.ok());
  // Bob must have learned of the room before Member can find Alice in it.
  ASSERT_TRUE(next(*bob, client::EventRoom));
  auto aliceNet = std::make_shared<ClientNet>(shared(alice));
  auto bobNet = std::make_shared<ClientNet>(shared(bob));
  EXPECT_EQ(aliceNet->Self(), alice.device());
  EXPECT_TRUE(bobNet->Member(room->ID, alice.device()));
  auto aliceEngine = std::make_shared<relayEngine>(aliceNet);
  auto bobEngine = std::make_shared<relayEngine>(bobNet);
  auto aliceAttached = Attach(*alice, aliceEngine);
  auto bobAttached = Attach(*bob, bobEngine);
  // Set before the first relay call, so that RelayInfo reports this rate.
  srv_->model().Locked([](testserver::World& w) { w.links.Terms.Kbps = 100'000; });

  auto info = aliceNet->RelayInfo();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Kbps, 100'000u);
  base::Bytes session(16, 0x61);
  // Alice alone opens the session. Bob's pipe comes from the push that LinkOpened receives, so
  // finding it below shows that Attach routes to his engine.
  ASSERT_TRUE(aliceNet->RelayOpen(room->ID, bob.device(), session).ok());
  auto getter = aliceEngine->open(session, 100'000);
  auto seeder = bobEngine->waitPipe(session);
  ASSERT_TRUE(seeder);

  base::Bytes key(32, 0x21);
  // Both ends use the same key and session but opposite roles, so what one seals the other can
  // open.
  auto gs = sealer::make(key, session, kGetter);
  auto ss = sealer::make(key, session, kSeeder);
  ASSERT_TRUE(gs.ok() && ss.ok());
  auto ctx = base::Context::Background();
  message hello{.Type = msgHello, .Offer = base::Bytes(16, 3), .Version = 1};
  ASSERT_TRUE(getter->Send(ctx, (*gs)->seal(hello)).ok());
  auto got = seeder->Recv(ctx);
  ASSERT_TRUE(got.ok());
  auto m = (*ss)->open(*got);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, hello);
  // A run of data frames the other way, more than the frames in flight.
  for (int i = 0; i < 40; ++i) {
    message data{.Type = msgData, .Index = uint64_t(i), .Parts = 1, .Bytes = base::Bytes(60'000, uint8_t(i))};
    // All 40 frames, 2,400,000 bytes of content, are sent before the getter reads the first. They
    // have to wait in its queue and come out in order, which the Index check confirms.
    ASSERT_TRUE(seeder->Send(ctx, (*ss)->seal(data)).ok());
  }
  for (int i = 0; i < 40; ++i) {
    auto f = getter->Recv(ctx);
    ASSERT_TRUE(f.ok()) << i;
    auto d = (*gs)->open(*f);
    ASSERT_TRUE(d.ok()) << i;
    EXPECT_EQ(d->Index, uint64_t(i));
  }

  // One close: one 244 to the server, and none back from the other end.
  getter->Close();
  getter->Close();
  ASSERT_TRUE(waitFor([&] { return !seeder->failed().ok(); }));
  EXPECT_EQ(seeder->failed().Text(), "xfer: the connection closed");
  // This end already failed by the remote close, so its own Close must not send another.
  seeder->Close();
  getter->waitIdle();
  seeder->waitIdle();
  // The reply comes after the requests Bob sent earlier, so the server has counted them by the
  // time the number is checked.
  ASSERT_TRUE(bob->Ping().ok());
  EXPECT_EQ(srv_->Requests(proto::TypeLinkClose), 1);
}

TEST_F(ClientNetTest, FloodBeyondTheQueueFailsThePipe) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  auto bobNet = std::make_shared<ClientNet>(shared(bob));
  auto engine = std::make_shared<relayEngine>(bobNet);
  auto attached = Attach(*bob, engine);
  base::Bytes session(16, 0x62);
  auto pipe = engine->open(session, 0);
  // Nothing reads from the pipe, so the frames pile up until one too many arrives: 257 is one past
  // a queue of 256. The body's value does not matter, and the last one wraps to 0.
  for (int i = 0; i < 257; ++i) {
    srv_->PushTo(bob.device(), proto::TypeLinkData,
                 proto::Marshal(proto::LinkData{.Session = session, .Body = base::Bytes{uint8_t(i)}}));
  }
  ASSERT_TRUE(waitFor([&] { return !pipe->failed().ok(); }));
  EXPECT_EQ(pipe->failed().Text(), "xfer: the other end ignored its credit");
  pipe->waitIdle();
}

TEST_F(ClientNetTest, UndoStopsEverythingReachingTheEngine) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  auto room = alice->CreateRoom("files", false, {"bob"});
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(next(*bob, client::EventRoom));
  auto bobNet = std::make_shared<ClientNet>(shared(bob));
  auto engine = std::make_shared<relayEngine>(bobNet);
  auto attached = Attach(*bob, engine);
  {
    std::lock_guard lock(bob->mu);
    EXPECT_TRUE(bob->hasLinkHandlerLocked());
  }
  // The link handler leads to the engine.
  {
    // The client builds the call under its lock and it is run after the lock is released, so the
    // test keeps the two steps apart in the same way.
    std::function<void()> run;
    {
      std::lock_guard lock(bob->mu);
      auto [dev, member] = bob->trustedDeviceLocked(alice.device());
      ASSERT_TRUE(dev);
      run = bob->handleLinkSignalLocked(alice.device(), *member, store::Envelope{.Link = store::LinkSignal{}});
    }
    ASSERT_TRUE(run);
    run();
    EXPECT_EQ(engine->signals(), 1);
  }
  attached->Undo();
  {
    std::lock_guard lock(bob->mu);
    EXPECT_FALSE(bob->hasLinkHandlerLocked());
  }
  srv_->PushTo(bob.device(), proto::TypeLinkOpen,
               proto::Marshal(proto::LinkOpen{.Room = room->ID, .Peer = alice.device(), .Session = base::Bytes(16, 9)}));
  ASSERT_TRUE(bob->Ping().ok());  // the push came before the reply
  // Had the push got through, LinkOpened would have filed a pipe under this session.
  EXPECT_FALSE(engine->has(base::Bytes(16, 9)));
}

}  // namespace
}  // namespace velmora::xfer
