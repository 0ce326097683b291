/*
 * Turns a ping interval into the idle allowance that is announced to the server.
 */
#include "proto/delivery.h"

#include <algorithm>

namespace velmora::proto {

Keepalive KeepaliveFor(std::chrono::milliseconds pingEvery) {
  // Zero and negative intervals are raised too, and give 120 s.
  int64_t every = std::max<int64_t>(pingEvery.count(), 30000);
  return Keepalive{.IdleSecs = static_cast<uint64_t>((2 * every + 60000) / 1000)};
}

}  // namespace velmora::proto
