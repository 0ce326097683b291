// One change of a call as the page hears of it (the payload of the "call" event).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "client/call_signal.h"

namespace velmora::call {

struct Event {
  std::string Type;  // "incoming", "peer-join", "peer-leave", "declined", "signal", "ended"
  std::string CallID;
  uint64_t RoomID = 0;
  bool Video = false;
  std::optional<client::CallPeer> Peer;
  bool Offer = false;
  std::string Kind;
  std::string Data;
  std::string Reason;

  base::OrderedJson ToJson() const;
  bool operator==(const Event&) const = default;
};

}  // namespace velmora::call
