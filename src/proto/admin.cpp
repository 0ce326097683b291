/*
 * Fills a room's settings request, builds the bytes a wipe signature covers and picks the time
 * zone to share.
 */
#include "proto/admin.h"

namespace velmora::proto {

// A setting left out here would be sent as zero and reset.
RoomSettings RoomInfo::Settings() const {
  return RoomSettings{.RoomID = ID,
                      .Archived = Archived,
                      .NoAgents = NoAgents,
                      .RetentionSecs = RetentionSecs,
                      .Transcribe = Transcribe,
                      .Bot = Bot,
                      .BotContext = BotContext};
}

base::Bytes WipeMessage(int64_t time) {
  base::Bytes msg(kWipeLabel.begin(), kWipeLabel.end());
  uint64_t t = static_cast<uint64_t>(time);
  // Highest byte first: 258 ends in 01 02.
  for (int shift = 56; shift >= 0; shift -= 8) msg.push_back(static_cast<uint8_t>(t >> shift));
  return msg;
}

std::string MySettings::SharedTimeZone() const { return TimeZoneMode != 0 ? TimeZone : std::string(); }

}  // namespace velmora::proto
