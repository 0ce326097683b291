// When a room's lines expire. A room may keep its lines for a period in seconds (the State's
// "retention" table, room to seconds, from the room's settings on the server); a line is expired
// when its time is earlier than now minus that period. Every read, announcement and deletion of
// expired lines asks here, so they all agree: 0 or no entry keeps everything, and so does a period
// that reaches back past the clock's earliest instant (the server sends any 64-bit value).
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace velmora::store {

// The instant (Unix ms) before which lines kept for `retentionSecs` are expired at `nowMs`; none
// when nothing is.
std::optional<int64_t> ExpiredBefore(uint64_t retentionSecs, int64_t nowMs);
// The same for a room by its entry in the retention table.
std::optional<int64_t> ExpiredBefore(const std::map<uint64_t, uint64_t>& retention, uint64_t room, int64_t nowMs);

}  // namespace velmora::store
