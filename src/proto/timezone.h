// The rule for time-zone names that the protocol accepts (a member's shared zone, the synced
// settings' zone): IANA-style names such as "Europe/Moscow", checked before any zone is loaded.
#pragma once

#include <string_view>

namespace velmora::proto {

// True when the name has at most 64 bytes and is a letter, then letters, digits, "_", "+" or "-",
// then at most two more parts, each a "/" and one or more of those characters.
bool ValidTimeZone(std::string_view name);

}  // namespace velmora::proto
