// Quiet time: a moment until which everything is quiet, and daily quiet hours, judged at the
// device's local time.
#pragma once

#include <cstdint>

#include "store/local_settings.h"
#include "store/state_records.h"

namespace date {
class time_zone;
}

namespace velmora::desktop {

// A moment and the zone it is read in (none: UTC). UnixMs 0 is the zero time ("no such moment").
struct LocalTime {
  int64_t UnixMs = 0;
  int Minute = 0;  // hour * 60 + minute in Zone
  const date::time_zone* Zone = nullptr;
  bool Zero() const { return UnixMs == 0; }
};

// `ms` read in `zone`.
LocalTime localAt(int64_t ms, const date::time_zone* zone);

// Whether minute `m` of the day lies in the hours from `from` to `to` (across midnight when `from`
// is later); never when both are equal.
bool inHours(int from, int to, int m);
inline bool inHours(int from, int to, const LocalTime& t) { return inHours(from, to, t.Minute); }

struct quietRule {
  int64_t until = 0;  // -1: until switched off; 0 or a past moment: none
  bool hours = false;
  int from = 0, to = 0;
  // Whether it is quiet at `t`.
  bool at(const LocalTime& t) const;
  // When the quiet time that holds at `t` ends: `t` itself when it is not quiet, the zero time when
  // it never ends (`until` -1).
  LocalTime end(const LocalTime& t) const;
};

// The device's own rule (the settings' quiet flag).
quietRule quietNow(const store::LocalSettings& s);
// The rule of a room: the device's `until`, and the hours the room chose (none, its own, or the
// device's).
quietRule roomQuiet(const store::LocalSettings& s, const store::RoomPrefs& p);

}  // namespace velmora::desktop
