// This device's preferences for its rooms, as the room list's menus change them: the allowed values
// of the notification mode and sound, and the longest timed mute.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "store/state_records.h"

namespace velmora::desktop {

// The seven notification sounds the page plays, in this order.
inline constexpr std::array<std::string_view, 7> kSounds = {"chime", "drop", "coo", "trill", "chord", "gong", "knock"};
// A timed mute lasts at most 366 days.
inline constexpr int64_t kMaxMuteMinutes = 527040;

// Hands out a room's stored preferences for change, creating an empty record on first use.
using PrefsAccess = std::function<store::RoomPrefs&(uint64_t room)>;
using PrefsEdit = std::function<void(const PrefsAccess& room)>;

}  // namespace velmora::desktop
