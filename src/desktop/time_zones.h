// Time zones: loading and checking zone names against the system's time-zone database, a zone's
// offset at a moment with its UTC label, the list of zones offered for a manual choice, and the
// choice a settings save makes for the shared zone.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"

namespace date {
class time_zone;
}

namespace velmora::desktop {

inline const base::Error ErrUnknownZone = base::Error::New("неизвестный часовой пояс");

// One zone as the page lists it.
struct TimeZone {
  std::string ID;
  std::string Label;
  base::OrderedJson ToJson() const;
};

// The zone of a name from the time-zone database: the protocol's name rule, not "Local", and known.
base::Result<const date::time_zone*> loadZone(const std::string& name);
// The name and its offset east of UTC in seconds at `unixMs`; an empty name and 0 for a name that
// doesn't load.
std::pair<std::string, int64_t> zoneNow(const std::string& name, int64_t unixMs);
// "UTC", "UTC+3", "UTC+5:30", "UTC−3:30" (with the minus sign U+2212).
std::string utcLabel(int64_t offsetSecs);
// The built-in zones and the extra ones that load, each once, sorted by their offset at `unixMs`
// (the table's order, then the extras', among equal offsets).
std::vector<TimeZone> listZones(const std::vector<std::string>& extra, int64_t unixMs);

// The shared mode and zone a save stores: auto takes the device zone (else keeps the current
// one), manual the requested zone (which must load), any other mode no zone.
struct ZoneChoice {
  uint64_t Mode = 0;
  std::string Zone;
};
base::Result<ZoneChoice> chooseTimeZone(uint64_t mode, const std::string& requested, const std::string& current,
                                        const std::string& deviceZone);

}  // namespace velmora::desktop
