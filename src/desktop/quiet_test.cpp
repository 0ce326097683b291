#include <date/tz.h>
#include <gtest/gtest.h>

#include "desktop/quiet.h"
#include "desktop/time_zones.h"

namespace velmora::desktop {
namespace {

const date::time_zone* berlin() {
  auto z = loadZone("Europe/Berlin");
  EXPECT_TRUE(z.ok());
  return z.ok() ? *z : nullptr;
}

// Milliseconds of a wall time in `zone` (the earlier one where the clock repeats).
int64_t wallMs(const date::time_zone* zone, int y, unsigned mo, unsigned d, int h, int mi) {
  date::local_days day{date::year(y) / mo / d};
  auto sys = zone->to_sys(day + std::chrono::hours(h) + std::chrono::minutes(mi), date::choose::earliest);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}
int64_t utcMs(int y, unsigned mo, unsigned d, int h, int mi) {
  date::sys_days day{date::year(y) / mo / d};
  return std::chrono::duration_cast<std::chrono::milliseconds>((day + std::chrono::hours(h) + std::chrono::minutes(mi)).time_since_epoch()).count();
}

TEST(QuietHours, NightHoursAcrossMidnight) {
  const auto* z = berlin();
  quietRule night{.until = 0, .hours = true, .from = 1320, .to = 420};
  struct C {
    int h, m;
    bool quiet;
  } cases[] = {{23, 30, true}, {6, 59, true}, {7, 0, false}, {21, 59, false}, {22, 0, true}, {0, 0, true}};
  for (const auto& c : cases) {
    LocalTime t = localAt(wallMs(z, 2026, 1, 15, c.h, c.m), z);
    EXPECT_EQ(t.Minute, c.h * 60 + c.m);
    EXPECT_EQ(inHours(1320, 420, t), c.quiet) << c.h << ":" << c.m;
    EXPECT_EQ(night.at(t), c.quiet) << c.h << ":" << c.m;
  }
  for (int m : {0, 420, 1320, 1439}) EXPECT_FALSE(inHours(420, 420, m)) << m;
  EXPECT_TRUE(inHours(420, 1320, 420));
  EXPECT_FALSE(inHours(420, 1320, 1320));
}

TEST(QuietHours, UntilAndTheEndOfQuietTime) {
  const auto* z = berlin();
  LocalTime late = localAt(wallMs(z, 2026, 1, 15, 23, 30), z);
  LocalTime early = localAt(wallMs(z, 2026, 1, 16, 6, 59), z);
  quietRule night{.until = 0, .hours = true, .from = 1320, .to = 420};
  EXPECT_EQ(night.end(late).UnixMs, wallMs(z, 2026, 1, 16, 7, 0));
  EXPECT_EQ(night.end(early).UnixMs, wallMs(z, 2026, 1, 16, 7, 0));
  LocalTime day = localAt(wallMs(z, 2026, 1, 16, 12, 0), z);
  EXPECT_EQ(night.end(day).UnixMs, day.UnixMs);  // not quiet: it ends at once

  // Until switched off: always quiet, never an end.
  quietRule forever{.until = -1};
  EXPECT_TRUE(forever.at(day));
  EXPECT_TRUE(forever.end(day).Zero());

  // Quiet for an hour, then hours that start right then: the end walks to the until moment and
  // on to the hours' end.
  int64_t hour = 3'600'000;
  quietRule both{.until = day.UnixMs + hour, .hours = true, .from = 13 * 60, .to = 15 * 60};
  EXPECT_TRUE(both.at(day));
  EXPECT_EQ(both.end(day).UnixMs, wallMs(z, 2026, 1, 16, 15, 0));
  quietRule past{.until = day.UnixMs - 1, .hours = false};
  EXPECT_FALSE(past.at(day));
}

TEST(QuietHours, ClockChangeNightsInBerlin) {
  const auto* z = berlin();
  quietRule r{.until = 0, .hours = true, .from = 60, .to = 150};  // 01:00 to 02:30
  // Spring: at 02:00 the clock jumps to 03:00, so 02:30 never comes; the end is the jump itself.
  LocalTime spring = localAt(utcMs(2026, 3, 29, 0, 30), z);  // 01:30 CET
  EXPECT_EQ(spring.Minute, 90);
  EXPECT_TRUE(r.at(spring));
  LocalTime springEnd = r.end(spring);
  EXPECT_EQ(springEnd.UnixMs, utcMs(2026, 3, 29, 1, 0));
  EXPECT_EQ(springEnd.Minute, 180);  // 03:00 CEST
  // Autumn: 02:30 comes twice; the first one ends it.
  LocalTime autumn = localAt(utcMs(2026, 10, 24, 23, 30), z);  // 01:30 CEST
  EXPECT_TRUE(r.at(autumn));
  EXPECT_EQ(r.end(autumn).UnixMs, utcMs(2026, 10, 25, 0, 30));
}

TEST(QuietHours, RoomRules) {
  store::LocalSettings s;
  s.QuietUntil = 5;
  s.QuietHours = true;
  s.QuietFrom = 1320;
  s.QuietTo = 420;
  store::RoomPrefs p;
  quietRule r = roomQuiet(s, p);
  EXPECT_EQ(r.until, 5);
  EXPECT_TRUE(r.hours);
  EXPECT_EQ(r.from * 10000 + r.to, 1320 * 10000 + 420);
  p.Quiet = "off";
  EXPECT_FALSE(roomQuiet(s, p).hours);
  EXPECT_EQ(roomQuiet(s, p).until, 5);
  p.Quiet = "own";
  p.QuietFrom = 600;
  p.QuietTo = 660;
  s.QuietHours = false;
  r = roomQuiet(s, p);
  EXPECT_TRUE(r.hours);
  EXPECT_EQ(r.from * 10000 + r.to, 600 * 10000 + 660);
}

}  // namespace
}  // namespace velmora::desktop
