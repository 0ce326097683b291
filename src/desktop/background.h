// Background delivery as a host that manages the connection from outside drives it: the wake-up
// address, the keep-alive interval, and the answer of one complete catch-up.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/json.h"

namespace velmora::desktop {

struct SyncResult {
  bool Online = false;
  int64_t Notified = 0;
  base::OrderedJson ToJson() const;
};

// The time limit of one catch-up: 20 s when none is given, always within 1 s to 60 s.
std::chrono::milliseconds syncLimit(int64_t timeoutMs);
// Whether a keep-alive interval is allowed: 0 (the default) or 30 s to 15 min.
bool pingIntervalAllowed(int64_t seconds);

}  // namespace velmora::desktop
