#include "xfer/meter.h"

#include <gtest/gtest.h>

namespace velmora::xfer {
namespace {

using std::chrono::milliseconds;

TEST(Meter, FiveSecondWindow) {
  base::FakeClock clock;
  meter m(clock);
  EXPECT_EQ(m.bps(), 0u);
  m.add(2000);
  clock.Advance(milliseconds(600));
  m.add(3000);
  // 5,000 bytes in one second read 1,000 B/s during it and the next four seconds, then 0.
  struct Step {
    int64_t afterMs;
    uint64_t bps;
  };
  int64_t at = 600;
  for (Step s : {Step{600, 1000}, Step{999, 1000}, Step{1000, 1000}, Step{4999, 1000}, Step{5000, 0}, Step{9000, 0}}) {
    clock.Advance(milliseconds(s.afterMs - at));
    at = s.afterMs;
    EXPECT_EQ(m.bps(), s.bps) << "at " << s.afterMs << " ms";
  }
}

TEST(Meter, SlotsPerSecondAndLongPause) {
  base::FakeClock clock;
  meter m(clock);
  for (int i = 0; i < 5; ++i) {
    m.add(1000 * (i + 1));  // 1000, 2000, ..., 5000 in five consecutive seconds
    clock.Advance(milliseconds(1000));
  }
  EXPECT_EQ(m.bps(), (2000u + 3000 + 4000 + 5000) / 5);  // the first second dropped out
  clock.Advance(milliseconds(3'600'000));
  EXPECT_EQ(m.bps(), 0u);
  m.add(10);
  EXPECT_EQ(m.bps(), 2u);
}

TEST(Meter, ClockMovedBack) {
  base::FakeClock clock;
  meter m(clock);
  m.add(500);
  clock.Advance(milliseconds(2000));
  m.add(500);
  clock.Set(clock.Now() - milliseconds(3000));  // one second before the first count
  // Nothing is cleared; counts go into the slot of the earlier second.
  EXPECT_EQ(m.bps(), 200u);
  m.add(1000);
  EXPECT_EQ(m.bps(), 400u);
}

}  // namespace
}  // namespace velmora::xfer
