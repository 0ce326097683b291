#include "store/retention.h"

#include <limits>

namespace velmora::store {

std::optional<int64_t> ExpiredBefore(uint64_t retentionSecs, int64_t nowMs) {
  if (retentionSecs == 0) return std::nullopt;
  // Exact in 128 bits: 2^64 seconds in milliseconds is below 2^74.
  __int128 before = __int128(nowMs) - __int128(retentionSecs) * 1000;
  if (before <= std::numeric_limits<int64_t>::min()) return std::nullopt;
  return int64_t(before);
}

std::optional<int64_t> ExpiredBefore(const std::map<uint64_t, uint64_t>& retention, uint64_t room, int64_t nowMs) {
  auto it = retention.find(room);
  if (it == retention.end()) return std::nullopt;
  return ExpiredBefore(it->second, nowMs);
}

}  // namespace velmora::store
