// Quiet time: a moment until which everything is quiet, and daily quiet hours, judged at the
// device's local time.
#pragma once

#include <cstdint>

#include "store/local_settings.h"

namespace velmora::desktop {

// A moment with its minute of the day in the zone it was read in.
struct LocalTime {
  int64_t UnixMs = 0;
  int Minute = 0;  // hour * 60 + minute
};

// Whether minute `m` of the day lies in the hours from `from` to `to` (across midnight when `from`
// is later); never when both are equal.
bool inHours(int from, int to, int m);

struct quietRule {
  int64_t until = 0;  // -1: until switched off; 0 or a past moment: none
  bool hours = false;
  int from = 0, to = 0;
  // Whether it is quiet at `t`.
  bool at(const LocalTime& t) const;
};

// The device's own rule (the settings' quiet flag).
quietRule quietNow(const store::LocalSettings& s);

}  // namespace velmora::desktop
