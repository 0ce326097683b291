// The rules behind notifications that the decision and the reminder passes share: the room's
// notification mode and sound, and how often a shown notification is repeated.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "store/local_settings.h"
#include "base/result.h"
#include "store/state_records.h"

namespace velmora::desktop {

// "off", "all", "mentions" or whatever other mode the room preferences hold; `synced` is the
// server-kept notify number (0 all, 1 mentions, 2 and above off).
std::string notifyMode(const store::RoomPrefs& p, uint64_t synced, int64_t nowMs);
// (sound on, sound name; empty: the default sound) of a room's notification.
std::pair<bool, std::string> roomSound(const store::RoomPrefs& p, const store::LocalSettings& s, bool dflt);

struct remindRule {
  bool on = false;
  int64_t every = 5;  // minutes
  int64_t times = 3;
};
remindRule remindRuleOf(const store::LocalSettings& s, const store::RoomPrefs& p);

// The checks of the room's quiet and reminder choices; the user's texts on failure.
base::Status checkRoomQuiet(const std::string& mode, int64_t from, int64_t to);
base::Status checkRoomRemind(const std::string& mode, int64_t every, int64_t times);

}  // namespace velmora::desktop

namespace velmora::store {
struct Line;
}

namespace velmora::desktop {

// The text a notification shows for a line: its own, or the voice message's word when it has none.
std::string noticeText(const store::Line& line);

}  // namespace velmora::desktop
