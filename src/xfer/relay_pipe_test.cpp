/*
 * Drives the relay pipe against a fake network and a fake clock, so pacing and retry delays are
 * checked to the millisecond without real waiting. The fake records frames and close codes, and
 * its answers can be scripted or held back. Tests first wait until the pipe's thread sleeps on the
 * clock or a send is recorded, and only then advance time or look at results. Those that start
 * tasks finish with waitIdle, so that no detached thread is still at work when the test ends.
 */
#include "xfer/relay_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velmora::xfer {
namespace {

using namespace std::chrono_literals;

// A relay that records each frame with the clock's time and answers as told.
class fakeRelay final : public Net {
 public:
  explicit fakeRelay(base::Clock& c) : clock(c) {}

  struct sent {
    base::Bytes body;
    base::TimePoint at;
  };
  // How the next answers go: a wait per frame (first byte of the body), or held until released.
  std::map<uint8_t, std::vector<relayAnswer>> script;
  // Copied into each answer when it is made, so a change affects later sends only.
  bool hold = false;

  uint64_t Self() override { return 1; }
  base::Status Signal(uint64_t, const store::LinkSignal&) override { return base::Status::Ok(); }
  bool Member(uint64_t, uint64_t) override { return true; }
  base::Result<proto::LinkInfo> RelayInfo() override { return proto::LinkInfo{}; }
  base::Result<proto::LinkInfo> RelayOpen(uint64_t, uint64_t, base::BytesView) override { return proto::LinkInfo{}; }
  // A refused send is not recorded. A scripted answer is used up by the frame that takes it, so
  // the repeat of that frame gets the default answer and ends the retry loop.
  base::Result<std::unique_ptr<Pending>> RelaySend(base::BytesView, base::BytesView body) override {
    std::lock_guard lock(mu);
    if (refuse) return base::Error::New("client: not connected");
    sends.push_back({base::Bytes(body.begin(), body.end()), clock.Now()});
    relayAnswer a;
    auto& s = script[body.empty() ? 0 : body[0]];
    if (!s.empty()) {
      a = s.front();
      s.erase(s.begin());
    }
    cv.notify_all();
    return std::unique_ptr<Pending>(new answer(*this, a, hold));
  }
  base::Status RelayClose(base::BytesView, uint64_t code) override {
    std::lock_guard lock(mu);
    closes.push_back(code);
    cv.notify_all();
    return base::Status::Ok();
  }

  // Counts releases instead of just signalling, so one given before the answer starts to wait is
  // not lost. All waiters are woken because waitSends shares the condition variable.
  void releaseOne() {
    std::lock_guard lock(mu);
    ++released;
    cv.notify_all();
  }
  bool waitSends(size_t n) {
    std::unique_lock lock(mu);
    // The 20 seconds are real time and only bound a failing run; a passing one returns as soon as
    // the frame is recorded.
    return cv.wait_for(lock, 20s, [&] { return sends.size() >= n; });
  }
  size_t sendCount() {
    std::lock_guard lock(mu);
    return sends.size();
  }
  std::vector<sent> sentFrames() {
    std::lock_guard lock(mu);
    return sends;
  }
  size_t closeCount() {
    std::lock_guard lock(mu);
    return closes.size();
  }

  base::Clock& clock;
  bool refuse = false;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<sent> sends;
  std::vector<uint64_t> closes;
  int released = 0;

 private:
  // Refers back to the relay for its lock and release count. The relay outlives it because the
  // task that waits holds the pipe, and the pipe holds the relay.
  struct answer final : Pending {
    answer(fakeRelay& r, relayAnswer a, bool hold) : r(r), a(a), hold(hold) {}
    relayAnswer Wait() override {
      if (hold) {
        std::unique_lock lock(r.mu);
        r.cv.wait(lock, [&] { return r.released > 0; });
        // Each release lets exactly one held answer through.
        --r.released;
      }
      return a;
    }
    fakeRelay& r;
    relayAnswer a;
    bool hold;
  };
};

base::Bytes session() { return base::Bytes(16, 0x51); }

double seconds(base::TimePoint::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(RelayPipe, PacingOfOneMebibyteAt100) {
  base::FakeClock clock;
  auto net = std::make_shared<fakeRelay>(clock);
  auto p = relayPipe::make(net, session(), 100, 0, nullptr, clock);
  // Each frame leaves once its pacing wait has passed.
  std::vector<base::TimePoint> left;
  for (int i = 0; i < 16; ++i) {
    // The wait is cut to whole milliseconds, but the loss does not add up: pace measures from its
    // own running schedule, so the next wait makes up for it.
    clock.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(p->pace(65'536)));
    left.push_back(clock.Now());
  }
  // 1,048,576 / (100 × 1024 × 0.95) ≈ 10.78 s of pacing, less the one-second allowance.
  double span = seconds(left.back() - left.front());
  EXPECT_GT(span, 9.77);
  EXPECT_LT(span, 9.79);
  EXPECT_FALSE(p->Direct());
}

TEST(RelayPipe, SendSleepsOnThePacingClock) {
  base::FakeClock clock;
  auto net = std::make_shared<fakeRelay>(clock);
  auto p = relayPipe::make(net, session(), 100, 0, nullptr, clock);
  auto start = clock.Now();
  // Two seconds' worth at once: one second of allowance, one of waiting.
  std::thread sender([&] { EXPECT_TRUE(p->Send(base::Context::Background(), base::Bytes(2 * 97'280, 1)).ok()); });
  // Without this the clock could advance before the sender has worked out its wake-up time, and
  // the test would hang or measure the wrong moment.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(net->sendCount(), 0u);
  clock.Advance(1000ms);
  ASSERT_TRUE(net->waitSends(1));
  sender.join();
  EXPECT_EQ(net->sentFrames()[0].at - start, 1000ms);
  // A pacing wait ends when the pipe closes.
  std::thread second([&] {
    // The first send used up the allowance, so this one-second frame has to sleep; the clock is
    // not advanced again, and only Close can end the wait.
    EXPECT_EQ(p->Send(base::Context::Background(), base::Bytes(97'280, 2)).error().Text(),
              "xfer: the connection closed");
  });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  p->Close();
  second.join();
  p->waitIdle();
}

TEST(RelayPipe, RateDuringACall) {
  base::FakeClock clock;
  const size_t second100 = 97'280;  // one second's worth at 100 × 1024 × 0.95
  struct Case {
    uint64_t kbps, call;
    bool inCall;
    std::vector<double> waits;
  };
  // The clock stands still within each case, so the waits just add up. At 400 a frame costs 0.25
  // s: the schedule runs from -0.75 to 0 over four frames, then asks for 0.25 and 0.5. With a
  // normal rate of 0 the call rate has no effect.
  for (const Case& c : {Case{400, 100, true, {0, 1, 2}}, Case{400, 100, false, {0, 0, 0, 0, 0.25, 0.5}},
                        Case{0, 100, true, {0, 0, 0, 0}}, Case{0, 0, false, {0, 0, 0}}}) {
    auto net = std::make_shared<fakeRelay>(clock);
    auto p = relayPipe::make(net, session(), c.kbps, c.call, [&] { return c.inCall; }, clock);
    for (size_t i = 0; i < c.waits.size(); ++i) {
      EXPECT_NEAR(std::chrono::duration<double>(p->pace(second100)).count(), c.waits[i], 1e-6)
          << c.kbps << "/" << c.call << " frame " << i;
    }
  }
  // A pause of more than a second is forgiven only up to one second's worth.
  auto net = std::make_shared<fakeRelay>(clock);
  auto p = relayPipe::make(net, session(), 100, 0, nullptr, clock);
  EXPECT_EQ(p->pace(second100).count(), 0);
  // A minute of silence would otherwise pay for sixty such frames; here the first is free and the
  // second waits the full second.
  clock.Advance(60s);
  EXPECT_EQ(p->pace(second100).count(), 0);
  EXPECT_NEAR(std::chrono::duration<double>(p->pace(second100)).count(), 1.0, 1e-6);
}

TEST(RelayPipe, WaitDelaysOneFrameWhileOthersFlow) {
  base::FakeClock clock;
  auto net = std::make_shared<fakeRelay>(clock);
  // The key is the first byte of the body, so only the frame holding 1 is told to wait.
  net->script[1] = {relayAnswer{.wait = 2500ms, .rate = 0}};
  auto p = relayPipe::make(net, session(), 0, 0, nullptr, clock);
  auto ctx = base::Context::Background();
  auto start = clock.Now();
  ASSERT_TRUE(p->Send(ctx, base::Bytes{1}).ok());
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // Ten frames go through the seven slots left over, which works only because each answered frame
  // returns its slot while the first one keeps sleeping.
  for (uint8_t i = 2; i < 12; ++i) ASSERT_TRUE(p->Send(ctx, base::Bytes{i}).ok());
  EXPECT_EQ(net->sendCount(), 11u);
  // Stops one millisecond short, to show that the repeat does not leave early.
  clock.Advance(2499ms);
  EXPECT_EQ(net->sendCount(), 11u);
  clock.Advance(1ms);
  ASSERT_TRUE(net->waitSends(12));
  auto sent = net->sentFrames();
  // The twelfth send is the delayed frame again, with its bytes unchanged.
  EXPECT_EQ(sent.back().body, base::Bytes{1});
  EXPECT_EQ(sent.back().at - start, 2500ms);
  p->Close();
  p->waitIdle();
}

TEST(RelayPipe, WaitAnswerCarriesANewRate) {
  base::FakeClock clock;
  auto net = std::make_shared<fakeRelay>(clock);
  net->script[1] = {relayAnswer{.wait = 1ms, .rate = 100}};
  // Starts without a limit, so any pacing seen below must come from the rate in the answer.
  auto p = relayPipe::make(net, session(), 0, 0, nullptr, clock);
  ASSERT_TRUE(p->Send(base::Context::Background(), base::Bytes{1}).ok());
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(1ms);
  // The new rate is stored before the frame is repeated, so once the second send is recorded the
  // rate is in force.
  ASSERT_TRUE(net->waitSends(2));
  // Uses up the one-second allowance, so that the next frame shows the rate as a wait of 1 s.
  p->pace(97'280);
  EXPECT_NEAR(std::chrono::duration<double>(p->pace(97'280)).count(), 1.0, 1e-6);
  p->Close();
  p->waitIdle();
}

TEST(RelayPipe, NinthSendWaitsForAnAnswer) {
  base::FakeClock clock;
  auto net = std::make_shared<fakeRelay>(clock);
  net->hold = true;
  auto p = relayPipe::make(net, session(), 0, 0, nullptr, clock);
  auto ctx = base::Context::Background();
  // With the answers held, these eight sends take all the slots, though each call returns at once.
  for (uint8_t i = 0; i < 8; ++i) ASSERT_TRUE(p->Send(ctx, base::Bytes{i}).ok());
  std::atomic<bool> ninth{false};
  std::thread t([&] {
    EXPECT_TRUE(p->Send(ctx, base::Bytes{8}).ok());
    ninth = true;
  });
  std::this_thread::sleep_for(50ms);  // a chance to pass the slot limit if it were broken
  EXPECT_FALSE(ninth.load());
  EXPECT_EQ(net->sendCount(), 8u);
  net->releaseOne();
  ASSERT_TRUE(net->waitSends(9));
  t.join();
  EXPECT_TRUE(ninth.load());
  // A send waiting for a slot ends with its context.
  auto [c, cancel] = base::Context::WithCancel(ctx);
  std::thread canceller([cc = cancel] {
    std::this_thread::sleep_for(20ms);
    cc();
  });
  // The ninth frame now holds the slot that was released, so this call blocks until the canceller
  // ends its context.
  auto st = p->Send(c, base::Bytes{9});
  canceller.join();
  EXPECT_TRUE(st.error().Is(base::ErrCanceled));
  // The fake's held answers do not notice a close, so all eight must be released or waitIdle would
  // never return.
  for (int i = 0; i < 8; ++i) net->releaseOne();
  p->Close();
  p->waitIdle();
}

TEST(RelayPipe, ClosesAndTheirNotice) {
  base::FakeClock clock;
  auto ctx = base::Context::Background();
  {
    auto net = std::make_shared<fakeRelay>(clock);
    auto p = relayPipe::make(net, session(), 0, 0, nullptr, clock);
    // Queued before the close, to show that Recv still hands out what had arrived before it
    // reports the end.
    p->deliver(base::Bytes{1});
    p->Close();
    p->Close();
    p->waitIdle();
    // Two calls to Close give one notice. The list is read without the lock because waitIdle has
    // seen the notice task finish.
    EXPECT_EQ(net->closes, std::vector<uint64_t>{1});
    EXPECT_EQ(p->Send(ctx, base::Bytes{1}).error().Text(), "xfer: the connection closed");
    auto r = p->Recv(ctx);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, base::Bytes{1});
    EXPECT_EQ(p->Recv(ctx).error().Text(), "xfer: the connection closed");
  }
  {
    auto net = std::make_shared<fakeRelay>(clock);
    auto p = relayPipe::make(net, session(), 0, 0, nullptr, clock);
    // The other end closed first, so the server already knows and no notice may follow, not even
    // after a further Close.
    p->closedRemote();
    p->Close();
    p->waitIdle();
    EXPECT_EQ(net->closeCount(), 0u);
    EXPECT_EQ(p->Recv(ctx).error().Text(), "xfer: the connection closed");
  }
}

TEST(RelayPipe, OverflowFailsThePipe) {
  base::FakeClock clock;
  auto net = std::make_shared<fakeRelay>(clock);
  auto p = relayPipe::make(net, session(), 0, 0, nullptr, clock);
  // One more than the queue's 256 places. The last value wraps to 0, which does not matter since
  // only the number of frames is checked.
  for (int i = 0; i < 257; ++i) p->deliver(base::Bytes{uint8_t(i)});
  auto ctx = base::Context::Background();
  EXPECT_EQ(p->Send(ctx, base::Bytes{1}).error().Text(), "xfer: the other end ignored its credit");
  int got = 0;
  for (;;) {
    auto r = p->Recv(ctx);
    if (!r.ok()) {
      EXPECT_EQ(r.error().Text(), "xfer: the other end ignored its credit");
      break;
    }
    ++got;
  }
  // The overflow loses the frame that did not fit, but those already queued can still be read
  // before the error shows.
  EXPECT_EQ(got, 256);
  p->waitIdle();
  // This failure arose on our side, so the server is told, and only once.
  EXPECT_EQ(net->closeCount(), 1u);
}

TEST(RelayPipe, FailedSendOrAnswerFailsThePipe) {
  base::FakeClock clock;
  auto ctx = base::Context::Background();
  {
    auto net = std::make_shared<fakeRelay>(clock);
    net->refuse = true;
    auto p = relayPipe::make(net, session(), 0, 0, nullptr, clock);
    // A request that cannot be issued fails the call itself, and Recv then reports the same cause.
    EXPECT_EQ(p->Send(ctx, base::Bytes{1}).error().Text(), "client: not connected");
    EXPECT_EQ(p->Recv(ctx).error().Text(), "client: not connected");
    p->waitIdle();
  }
  {
    auto net = std::make_shared<fakeRelay>(clock);
    net->script[1] = {relayAnswer{.err = base::Error::New("client: request timed out")}};
    auto p = relayPipe::make(net, session(), 0, 0, nullptr, clock);
    // The send succeeds because the request went out; its bad answer arrives later in the task,
    // and Recv, blocked or not, then returns that error.
    ASSERT_TRUE(p->Send(ctx, base::Bytes{1}).ok());
    EXPECT_EQ(p->Recv(ctx).error().Text(), "client: request timed out");
    p->waitIdle();
  }
}

}  // namespace
}  // namespace velmora::xfer
