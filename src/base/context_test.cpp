/*
 * Checks how cancellation and deadlines pass between related contexts and how they end a sleep.
 * The deadline and most sleep cases run on a FakeClock, with the sleeper in a second thread and
 * the test moving time; the last case uses the real clock.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"

namespace velmora::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  auto [grandchild, cancelGrand] = Context::WithCancel(child);
  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(grandchild.Err().Is(ErrCanceled));
  EXPECT_FALSE(parent.Done());
  cancelParent();
  EXPECT_TRUE(parent.Err().Is(ErrCanceled));
  // Background hands out one shared root, so a cancel leaking upwards would show here.
  EXPECT_FALSE(Context::Background().Done());
}

TEST(Context, DeadlineOnFakeClock) {
  FakeClock clock;
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), clock, 30s);
  auto [child, cancelChild] = Context::WithCancel(ctx);
  EXPECT_FALSE(child.Done());
  // One second short of the deadline is still live; the next advance lands exactly on 30 s, which
  // already counts as expired.
  clock.Advance(29s);
  EXPECT_FALSE(ctx.Done());
  clock.Advance(1s);
  EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded));
  EXPECT_TRUE(child.Err().Is(ErrDeadlineExceeded));
}

TEST(Context, SleepWakesOnAdvanceAndOnCancel) {
  FakeClock clock;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Each flag starts as the opposite of its expected result, so a sleep that never reports fails
  // the test.
  bool first = false, second = true;
  std::thread t([&, c = ctx] {
    first = c.SleepFor(clock, 5s);
    second = c.SleepFor(clock, 5s);
  });
  // The sleeper fixes its wake time from the current clock, so advancing before it sleeps would
  // leave it waiting for a later time.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(5s);
  // The second sleep starts after the first returns; cancel it.
  while (clock.Sleepers() == 0) std::this_thread::yield();
  cancel();
  t.join();
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
}

TEST(Context, SleepStopsAtDeadline) {
  FakeClock clock;
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), clock, 2s);
  bool slept = true;
  std::thread t([&, c = ctx] { slept = c.SleepFor(clock, 10s); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(2s);
  t.join();
  EXPECT_FALSE(slept);
}

TEST(Context, RealClockSleepIsCancelled) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread t([c = ctx] { EXPECT_FALSE(c.SleepFor(SystemClock(), 60s)); });
  // Gives the thread time to fall asleep. If it hasn't, SleepFor sees the cancelled context first
  // and still returns false.
  std::this_thread::sleep_for(10ms);
  cancel();
  t.join();
}

}  // namespace
}  // namespace velmora::base
