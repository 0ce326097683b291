#include "desktop/quiet.h"

namespace velmora::desktop {

bool inHours(int from, int to, int m) {
  if (from == to) return false;
  if (from < to) return from <= m && m < to;
  return m >= from || m < to;
}

bool quietRule::at(const LocalTime& t) const {
  if (until == -1 || t.UnixMs < until) return true;
  return hours && inHours(from, to, t.Minute);
}

quietRule quietNow(const store::LocalSettings& s) {
  return quietRule{.until = s.QuietUntil, .hours = s.QuietHours, .from = int(s.QuietFrom), .to = int(s.QuietTo)};
}

}  // namespace velmora::desktop
