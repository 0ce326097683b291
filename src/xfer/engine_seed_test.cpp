// The offering side against a getter driven by hand: preparing offers, refusals, the limits,
// unclaimed sessions, credit, the getter's done, and signals from the wrong time or device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "xfer/engine_fixture.h"

namespace velmora::xfer {
namespace {

constexpr uint64_t kRoom = 77;
constexpr uint64_t kSeederDev = 1;
constexpr uint64_t kGetterDev = 2;

// Pairs one real engine, `seeder`, with a `getter` that runs no engine: the test writes the
// getter's signals and frames itself and checks what the seeder sends back.
class Seed : public ::testing::Test {
 protected:
  void TearDown() override {
    seeder.close(w.get());
    getter->stop();
  }
  // May be called again after `seeder.close`, as LimitsAndPermission does; cards prepared before
  // the restart are then asked for again.
  void open(Options o = {}) {
    w->add(kGetterDev, getter, "bob");
    seeder.open(w, kSeederDev, "alice", std::move(o));
  }
  store::FileLink offer(size_t size, const std::string& name = "src.bin") {
    // The content is seeded by the size, so two offers of one size hold the same bytes, and `data`
    // keeps only the latest file.
    data = pseudoRandom(size, uint32_t(size));
    writeFile(dir.file(name), data);
    auto card = seeder.e->Prepare(base::Context::Background(), kRoom, dir.file(name), name, "", nullptr);
    EXPECT_TRUE(card.ok()) << card.error().Text();
    return card.ok() ? *card : store::FileLink{};
  }
  // Sends a get from `from` and waits for the answer to its session.
  std::optional<store::LinkSignal> ask(const store::FileLink& card, base::Bytes session, rogue& from,
                                      int64_t time = 0, std::chrono::seconds limit = 20s, uint64_t start = 0) {
    store::LinkSignal get{.Offer = card.Offer, .Session = session, .Kind = store::kLinkGet, .From = start};
    EXPECT_TRUE(from.send(kSeederDev, get, time ? time : base::SystemClock().NowMs()).ok());
    // The match is on the session alone, not on the kind of answer, so callers check Kind
    // themselves and give each get a session number of its own.
    return from.waitSignal([&](const store::LinkSignal& s) { return s.Session == session; }, limit);
  }
  static base::Bytes session(uint8_t n) { return base::Bytes(16, n); }

  std::shared_ptr<world> w = std::make_shared<world>();
  std::shared_ptr<rogue> getter = std::make_shared<rogue>(w, kGetterDev);
  base::FakeClock clock;  // for the tests that set it; outlives the seeder
  side seeder;
  tempDir dir;
  base::Bytes data;
};

TEST_F(Seed, PrepareChecksTheFile) {
  open();
  writeFile(dir.file("empty"), {});
  EXPECT_TRUE(seeder.e->Prepare(base::Context::Background(), kRoom, dir.file("empty"), "e", "", nullptr)
                  .error().Is(ErrEmptyFile));
  // Sparse files of the largest size and one byte more.
  for (int64_t size : {kMaxSize, kMaxSize + 1}) {
    SCOPED_TRACE(size);
    std::string path = dir.file("big" + std::to_string(size));
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file without writing to it gives it its full size at once, with no gigabytes
    // of data to write first.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    int calls = 0;
    // The callback cancels its own context on the first progress report. At kMaxSize the result is
    // therefore ErrCanceled after exactly one call, which shows the size was accepted without
    // hashing all of it; one byte more must fail with no call at all.
    auto r = seeder.e->Prepare(ctx, kRoom, path, "big", "", [&, c = cancel](int64_t done, int64_t total) {
      ++calls;
      EXPECT_EQ(total, size);
      EXPECT_GT(done, 0);
      c();  // hashing has begun: the largest file is accepted
    });
    ASSERT_FALSE(r.ok());
    if (size == kMaxSize) {
      EXPECT_TRUE(r.error().Is(base::ErrCanceled)) << r.error().Text();
      EXPECT_EQ(calls, 1);
    } else {
      EXPECT_TRUE(r.error().Is(ErrTooLarge));
      EXPECT_EQ(calls, 0);
    }
  }
  // None of the refused or cancelled files may leave an offer behind in the store.
  EXPECT_TRUE(seeder.store->rows()["offer"].empty());
  EXPECT_TRUE(seeder.e->Prepare(base::Context::Background(), kRoom, dir.file("none"), "n", "", nullptr).error());
}

TEST_F(Seed, AFileAppendedWhileHashedIsRefused) {
  Options o;
  o.Limits.hashProgress = 0ms;
  // Blocks of 64 KiB cut the 1 MiB file into 16, so there is still much to read when the first
  // progress report comes.
  o.Limits.hashBlock = 1 << 16;
  open(std::move(o));
  std::string grow = dir.file("grow");
  writeFile(grow, base::Bytes(1 << 20, 1));
  bool once = false;
  auto r = seeder.e->Prepare(base::Context::Background(), kRoom, grow, "g", "", [&](int64_t, int64_t) {
    if (once) return;
    once = true;
    // The stream is flushed and closed as the callback returns, so the file has grown before
    // hashing goes on. `once` keeps it to a single append.
    std::ofstream f(grow, std::ios::app | std::ios::binary);
    f << "more";
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrChangedWhileRead));
  EXPECT_TRUE(seeder.store->rows()["offer"].empty());
}

TEST_F(Seed, RefusalReasons) {
  // The fake clock starts at the real time, and every get below is stamped from it, so the signals
  // stay fresh by the engine's clock even after the jump of a day.
  clock.Set(base::TimePoint(std::chrono::milliseconds(base::SystemClock().NowMs())));
  Options o;
  o.Clock = &clock;
  o.ShareDays = 1;
  open(std::move(o));
  store::FileLink stopped = offer(1000, "stopped");
  store::FileLink broken = offer(2000, "broken");
  store::FileLink fine = offer(3000, "fine");
  // Transfers are named by the hex text of the offer's bytes, here and in the events and store
  // rows.
  ASSERT_TRUE(seeder.e->Stop(base::Hex(stopped.Offer)).ok());
  EXPECT_TRUE(seeder.e->Stop("unknown").Is(ErrNoTransfer));
  // Same size, a new modification time.
  struct timeval times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimes(dir.file("broken").c_str(), times), 0);
  // A good card in all but its offer id, so the id alone causes the refusal.
  store::FileLink unknown = fine;
  unknown.Offer = base::Bytes(16, 0xab);

  struct {
    const store::FileLink* card;
    uint64_t reason;
  } cases[] = {{&unknown, 5}, {&stopped, 2}, {&broken, 4}};
  // The counter runs on past the loop: sessions 1 to 3 are used there, 4 for the outsider and 5
  // for the expired offer.
  uint8_t n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto a = ask(*c.card, session(n++), *getter, clock.NowMs());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Kind, store::kLinkDeny);
    EXPECT_EQ(a->Reason, c.reason);
  }
  // The changed file is noticed when the get arrives, and the offer itself then turns broken,
  // beyond the one refusal.
  EXPECT_TRUE(seeder.events->waitState(base::Hex(broken.Offer), "broken"));
  {
    // The world is shared with the engine's threads, so its fields are changed under its mutex.
    // With the getter listed here, even the intact offer is denied, with reason 1.
    std::lock_guard lock(w->mu);
    w->outsiders.insert(kGetterDev);
  }
  auto a = ask(fine, session(n++), *getter, clock.NowMs());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Reason, 1u);
  {
    std::lock_guard lock(w->mu);
    w->outsiders.clear();
  }
  // A day later the loop finds it expired.
  clock.Advance(std::chrono::hours(24) + 2s);
  // The get goes out only after the expiry event, so the answer can't depend on how soon the loop
  // woke.
  ASSERT_TRUE(seeder.events->waitState(base::Hex(fine.Offer), "expired"));
  a = ask(fine, session(n++), *getter, clock.NowMs());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Reason, 3u);
  auto row = seeder.store->row("offer", base::Hex(fine.Offer));
  EXPECT_EQ((*row)["state"], 3);
  // Stop keeps an expired offer expired.
  ASSERT_TRUE(seeder.e->Stop(base::Hex(fine.Offer)).ok());
  EXPECT_EQ((*seeder.store->row("offer", base::Hex(fine.Offer)))["state"], 3);
}

TEST_F(Seed, LimitsAndPermission) {
  open();
  store::FileLink a = offer(1000, "a");
  store::FileLink b = offer(1000, "b");
  // Three sessions fill the places of one offer; the fourth get for it is told to come back in 60
  // seconds.
  for (uint8_t i = 1; i <= 3; ++i) ASSERT_EQ(ask(a, session(i), *getter)->Kind, store::kLinkAccept);
  auto busy = ask(a, session(4), *getter);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->Kind, store::kLinkBusy);
  EXPECT_EQ(busy->Reason, 1u);
  EXPECT_EQ(busy->After, 60u);
  ASSERT_EQ(ask(b, session(5), *getter)->Kind, store::kLinkAccept);
  // Offer b has just one session here, so this refusal comes from the limit over all offers: three
  // for a and one for b.
  EXPECT_EQ(ask(b, session(6), *getter)->Kind, store::kLinkBusy);  // four in all

  // Closing the engine drops the four sessions. Without that the gets below would meet the limits,
  // reason 1, instead of the permission, reason 2.
  seeder.close(w.get());
  open();
  // The wait sent to the getter has a floor: a retry of 10 s is sent as 60, while 300 s goes
  // through unchanged.
  for (auto [retry, after] : {std::pair{10s, 60u}, std::pair{300s, 300u}}) {
    seeder.host->setAllowed({.Yes = false, .Retry = retry});
    // Gives each round its own session: 60 % 7 is 4, so session 14, and 300 % 7 is 6, so session
    // 16.
    auto r = ask(a, session(uint8_t(10 + after % 7)), *getter);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Kind, store::kLinkBusy);
    EXPECT_EQ(r->Reason, 2u);
    EXPECT_EQ(r->After, after);
  }
}

TEST_F(Seed, SimultaneousGetsMakeAtMostThreeSessions) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> held{0};
  {
    std::lock_guard lock(w->mu);
    // Holds every get at the same point until all twenty have reached it. None has a session yet,
    // so a limit checked only before this point would let them all through; it must hold when the
    // session is made.
    w->onRelayInfo = [&] {
      ++held;
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
    };
  }
  open();
  store::FileLink a = offer(1000);
  for (uint8_t i = 1; i <= 20; ++i) {
    store::LinkSignal get{.Offer = a.Offer, .Session = session(i), .Kind = store::kLinkGet};
    ASSERT_TRUE(getter->send(kSeederDev, get, base::SystemClock().NowMs()).ok());
  }
  ASSERT_TRUE(eventually([&] { return held.load() == 20; }));
  {
    // The flag is set under the mutex the waiters use, so none can test it and then miss the
    // wakeup.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(eventually([&] { return getter->signals().size() == 20; }));
  int accepts = 0;
  for (const auto& s : getter->signals()) {
    accepts += s.Kind == store::kLinkAccept;
    // What matters is that exactly three get in; a getter turned away as busy must also be given
    // the usual wait.
    if (s.Kind == store::kLinkBusy) {
      EXPECT_EQ(s.After, 60u);
    }
  }
  EXPECT_EQ(accepts, 3);
}

// A getter session by hand: the relay opened toward the seeder, the hello, then what a test does.
struct handSession {
  std::shared_ptr<relayPipe> pipe;
  std::unique_ptr<sealer> sl;
};

class SeedSession : public Seed {
 protected:
  // Takes a session as far as the exchange of hellos: get and accept, the relay opened, then one
  // sealed hello each way. The sealer needs the key from the accept, so the signal has to come
  // first. Returns nothing if a step fails.
  std::optional<handSession> connect(const store::FileLink& card, base::Bytes sid) {
    auto a = ask(card, sid, *getter);
    if (!a || a->Kind != store::kLinkAccept) {
      ADD_FAILURE() << "no accept";
      return std::nullopt;
    }
    auto info = getter->net()->RelayOpen(kRoom, kSeederDev, sid);
    if (!info.ok()) return std::nullopt;
    // No engine stands behind the getter, so the test itself reports the opened link to it before
    // asking for the pipe.
    getter->LinkOpened(proto::LinkOpen{.Room = kRoom, .Peer = kSeederDev, .Session = sid});
    handSession h{.pipe = getter->pipe(sid), .sl = std::move(*sealer::make(a->Key, sid, kGetter))};
    auto ctx = base::Context::Background();
    EXPECT_TRUE(h.pipe->Send(ctx, h.sl->seal(message{.Type = msgHello, .Offer = card.Offer, .Version = 1})).ok());
    auto f = h.pipe->Recv(ctx);
    if (!f.ok()) {
      ADD_FAILURE() << f.error().Text();
      return std::nullopt;
    }
    auto m = h.sl->open(*f);
    if (!m.ok() || m->Type != msgHello) {
      ADD_FAILURE() << "no hello";
      return std::nullopt;
    }
    return h;
  }
  // Frames that arrive within `limit`.
  static std::vector<message> drain(handSession& h, std::chrono::milliseconds limit) {
    std::vector<message> out;
    // One deadline covers the whole loop, not each frame, so a healthy pipe takes the full `limit`
    // even when frames come early.
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), base::SystemClock(), limit);
    for (;;) {
      auto f = h.pipe->Recv(ctx);
      if (!f.ok()) break;
      // Frames that don't open are left out, so the sizes compared by the tests count only
      // readable messages.
      if (auto m = h.sl->open(*f); m.ok()) out.push_back(*m);
    }
    cancel();
    return out;
  }
  static void send(handSession& h, const message& m) {
    EXPECT_TRUE(h.pipe->Send(base::Context::Background(), h.sl->seal(m)).ok());
  }
};

TEST_F(SeedSession, CreditIsCappedAndDoneFalseEndsTheSession) {
  Options o;
  o.Limits.maxCredit = 6;
  open(std::move(o));
  store::FileLink a = offer(5 * kChunk);
  auto h = connect(a, session(1));
  ASSERT_TRUE(h);
  send(*h, message{.Type = msgCredit, .From = 0, .Credit = 100});
  auto got = drain(*h, 500ms);
  EXPECT_EQ(got.size(), 6u);
  // A single further credit brings a single frame, so the 94 credits above the cap were dropped
  // rather than saved up, and it was the cap, not the end of the file, that stopped the sending.
  send(*h, message{.Type = msgCredit, .From = 0, .Credit = 1});
  EXPECT_EQ(drain(*h, 300ms).size(), 1u);
  EXPECT_EQ(seeder.e->Busy().Active, 1);
  send(*h, message{.Type = msgDone, .OK = false, .Code = 1});
  ASSERT_TRUE(eventually([&] { return seeder.e->Busy().Active == 0; }));
  auto offers = seeder.e->Offers();
  ASSERT_EQ(offers[0].Served.size(), 1u);
  // The getter is still listed under its user, but a done with OK false must not count as a
  // finished download.
  EXPECT_EQ(offers[0].Served.begin()->second.Finished, 0);
  EXPECT_EQ(offers[0].Served.begin()->second.User, "bob");
}

TEST_F(SeedSession, ACreditPastTheEndSendsNothingAndTheOfferServesOn) {
  open();
  store::FileLink a = offer(3 * kChunk);
  auto h = connect(a, session(1));
  ASSERT_TRUE(h);
  // The start lies far beyond this small file; the credit must be harmless and must not turn the
  // offer broken.
  send(*h, message{.Type = msgCredit, .From = kMaxChunkFrom, .Credit = 64});
  EXPECT_TRUE(drain(*h, 300ms).empty());
  h->pipe->Close();
  ASSERT_TRUE(eventually([&] { return seeder.e->Busy().Active == 0; }));  // the session ended with its pipe
  EXPECT_EQ(seeder.e->Offers()[0].State, offerServing);
  auto again = connect(a, session(2));
  ASSERT_TRUE(again);
  // Starting at 2 skips the earlier indexes, so the first frame has to carry index 2.
  send(*again, message{.Type = msgCredit, .From = 2, .Credit = 64});
  auto got = drain(*again, 500ms);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].Index, 2u);
}

TEST_F(SeedSession, UnclaimedSessionsLapseAndLateRelaysAreClosed) {
  Options o;
  o.Limits.unclaimed = 200ms;
  open(std::move(o));
  store::FileLink a = offer(1000);
  ASSERT_EQ(ask(a, session(1), *getter)->Kind, store::kLinkAccept);
  // After the session lapsed, its place is free and a relay toward it is closed.
  for (uint8_t i = 2; i <= 3; ++i) ASSERT_EQ(ask(a, session(i), *getter)->Kind, store::kLinkAccept);
  uint8_t next = 10;
  // Sessions 1 to 3 hold all the places, so an accept can come only once one has lapsed. Each try
  // uses a new session, so an earlier busy answer isn't taken for the new one.
  ASSERT_TRUE(eventually([&] { return ask(a, session(next++), *getter)->Kind == store::kLinkAccept; }));
  // Read before the link is reported, since the test looks for the change in the count, not its
  // value.
  int before = w->relayCloses.load();
  seeder.e->LinkOpened(proto::LinkOpen{.Room = kRoom, .Peer = kGetterDev, .Session = session(1)});
  EXPECT_TRUE(eventually([&] { return w->relayCloses.load() == before + 1; }));
  // A relay from another room or device for a live session is closed too.
  seeder.close(w.get());
  open();
  ASSERT_EQ(ask(a, session(200), *getter)->Kind, store::kLinkAccept);
  before = w->relayCloses.load();
  // The session is live and waiting, but first the room and then the peer is wrong, so both relays
  // must be closed: two more than before.
  seeder.e->LinkOpened(proto::LinkOpen{.Room = kRoom + 1, .Peer = kGetterDev, .Session = session(200)});
  seeder.e->LinkOpened(proto::LinkOpen{.Room = kRoom, .Peer = 9, .Session = session(200)});
  EXPECT_TRUE(eventually([&] { return w->relayCloses.load() == before + 2; }));
}

TEST_F(SeedSession, SignalsFromTheWrongTimeOrDevice) {
  open();
  store::FileLink a = offer(3 * kChunk);
  int64_t now = base::SystemClock().NowMs();
  // The limit lies at 300 seconds. Delays in the test can't flip either result: the stamp ahead
  // only comes nearer to the present, and the one behind only moves further away.
  EXPECT_TRUE(ask(a, session(1), *getter, now + 299'000));
  // No answer is expected and the whole limit is spent waiting, hence one second instead of the
  // default 20.
  EXPECT_FALSE(ask(a, session(2), *getter, now - 301'000, 1s));
  // A cancel from a third device leaves the session alone; one from the getter ends it.
  auto other = std::make_shared<rogue>(w, 3);
  w->add(3, other, "eve");
  auto h = connect(a, session(3));
  ASSERT_TRUE(h);
  send(*h, message{.Type = msgCredit, .From = 0, .Credit = 4});
  ASSERT_EQ(drain(*h, 300ms).size(), 4u);
  store::LinkSignal cancel{.Offer = a.Offer, .Session = session(3), .Kind = store::kLinkCancel};
  ASSERT_TRUE(other->send(kSeederDev, cancel, base::SystemClock().NowMs()).ok());
  // Four more frames after the stranger's cancel show that the session is still served.
  send(*h, message{.Type = msgCredit, .From = 0, .Credit = 4});
  EXPECT_EQ(drain(*h, 300ms).size(), 4u);
  ASSERT_TRUE(getter->send(kSeederDev, cancel, base::SystemClock().NowMs()).ok());
  ASSERT_TRUE(eventually([&] { return seeder.e->Busy().Active == 0; }));
  // TearDown stops only `getter`, so the test must stop this third device itself.
  other->stop();
}

}  // namespace
}  // namespace velmora::xfer
