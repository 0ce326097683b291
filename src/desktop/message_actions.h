// Actions on existing messages: the forward check the page shows before forwarding, the texts of a
// room whose message changes are off, and the client's refusals of a change as the user reads them.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "client/client.h"
#include "desktop/room_views.h"

namespace velmora::desktop {

// What forwarding into a room would bring with it.
struct ForwardCheck {
  std::string Room;
  bool AgentWarning = false;
  std::vector<std::string> Agents;
  int64_t Files = 0;
  base::OrderedJson ToJson() const;
};

// Hours after sending within which a message may be changed or deleted for everybody.
inline constexpr int kEditHours = 48;

// Why message changes are off in a room, from the gate's reason word and the outdated logins.
std::string mutationsReason(const std::string& reason, const std::vector<std::string>& outdated);
// What message actions the room allows now: the change gate, the offered reactions and the
// admin right, as the room view carries them.
RoomActions roomActions(client::Client& c, uint64_t room);
// A refused change as a Russian text.
base::Error explainAction(const base::Error& err);

}  // namespace velmora::desktop
