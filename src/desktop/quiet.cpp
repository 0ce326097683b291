#include "desktop/quiet.h"

#include <date/tz.h>

namespace velmora::desktop {

namespace {

using msTime = std::chrono::sys_time<std::chrono::milliseconds>;

// The local wall time of `ms` in `zone` (UTC when none).
date::local_time<std::chrono::milliseconds> wall(int64_t ms, const date::time_zone* zone) {
  msTime t{std::chrono::milliseconds(ms)};
  if (!zone) return date::local_time<std::chrono::milliseconds>{t.time_since_epoch()};
  return zone->to_local(t);
}

// Minute `minute` of the local day `day` as a moment; a time that the clock skips or repeats that
// night resolves to the earlier moment, never throwing.
int64_t atMinute(date::local_days day, int minute, const date::time_zone* zone) {
  date::local_time<std::chrono::minutes> lt = day + std::chrono::minutes(minute);
  if (!zone) return std::chrono::duration_cast<std::chrono::milliseconds>(lt.time_since_epoch()).count();
  auto sys = zone->to_sys(lt, date::choose::earliest);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

}  // namespace

LocalTime localAt(int64_t ms, const date::time_zone* zone) {
  auto lt = wall(ms, zone);
  auto day = date::floor<date::days>(lt);
  int minute = int(std::chrono::duration_cast<std::chrono::minutes>(lt - day).count());
  return LocalTime{ms, minute, zone};
}

bool inHours(int from, int to, int m) {
  if (from == to) return false;
  if (from < to) return from <= m && m < to;
  return m >= from || m < to;
}

bool quietRule::at(const LocalTime& t) const {
  if (until == -1 || t.UnixMs < until) return true;
  return hours && inHours(from, to, t.Minute);
}

LocalTime quietRule::end(const LocalTime& from0) const {
  if (until == -1) return LocalTime{};
  LocalTime t = from0;
  // Four steps cover an `until` that ends inside the hours and hours that end before it.
  for (int step = 0; step < 4; ++step) {
    if (t.UnixMs < until) {
      t = localAt(until, t.Zone);
    } else if (hours && inHours(from, to, t)) {
      auto day = date::floor<date::days>(wall(t.UnixMs, t.Zone));
      int64_t next = atMinute(day, to, t.Zone);
      if (next <= t.UnixMs) next = atMinute(day + date::days(1), to, t.Zone);
      t = localAt(next, t.Zone);
    } else {
      break;
    }
  }
  return t;
}

quietRule quietNow(const store::LocalSettings& s) {
  return quietRule{.until = s.QuietUntil, .hours = s.QuietHours, .from = int(s.QuietFrom), .to = int(s.QuietTo)};
}

quietRule roomQuiet(const store::LocalSettings& s, const store::RoomPrefs& p) {
  quietRule r = quietNow(s);
  if (p.Quiet == "off") {
    r.hours = false;
  } else if (p.Quiet == "own") {
    r.hours = true;
    r.from = int(p.QuietFrom);
    r.to = int(p.QuietTo);
  }
  return r;
}

}  // namespace velmora::desktop
