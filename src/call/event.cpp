/*
 * Turns an Event into the JSON object sent to the page, writing type, callId and roomId
 * unconditionally and leaving out other fields that are false, unset or empty.
 */
#include "call/event.h"

namespace velmora::call {

base::OrderedJson Event::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["type"] = Type;
  j["callId"] = CallID;
  j["roomId"] = RoomID;
  if (Video) j["video"] = true;
  if (Peer) j["peer"] = base::OrderedJson{{"device", Peer->Device}, {"userId", Peer->UserID}, {"user", Peer->User}};
  if (Offer) j["offer"] = true;
  if (!Kind.empty()) j["kind"] = Kind;
  if (!Data.empty()) j["data"] = Data;
  if (!Reason.empty()) j["reason"] = Reason;
  return j;
}

}  // namespace velmora::call
