// The requests that return rooms (list, create, add and remove members), the immediate send of a
// text, invitations and the server's statistics. Each sends before it takes mu.
#include <set>

#include "client/client.h"
#include "client/rooms.h"

namespace velmora::client {

// Makes the cached rooms match the server's list and returns that list. A failed request or an
// unreadable reply returns before the lock, with the cache untouched.
base::Result<std::vector<proto::Room>> Client::Rooms() {
  VELMORA_ASSIGN_OR_RETURN(proto::Frame f, request(proto::TypeListRooms, proto::Empty{}));
  proto::Rooms list;
  VELMORA_TRY(list.Unmarshal(f.Payload));
  std::lock_guard lock(mu);
  std::set<uint64_t> seen;
  for (const proto::Room& r : list.List) {
    setRoomLocked(r);
    seen.insert(r.ID);
  }
  // With rooms 1, 2 and 3 cached and a list of 1 and 3, room 2 is dropped.
  std::erase_if(rooms_, [&](const auto& kv) { return !seen.contains(kv.first); });
  persistLocked();
  return list.List;
}

// Sends a request whose reply is a room, and brings the cache in line with it before returning, so
// the caller's next step already sees the new members.
base::Result<proto::Room> Client::roomRequest(proto::Type t, const proto::AnyMarshaler& m) {
  VELMORA_ASSIGN_OR_RETURN(proto::Frame f, request(t, m));
  proto::Room r;
  VELMORA_TRY(r.Unmarshal(f.Payload));
  // Taken only after the reply, because handlePush needs mu too and pushed rooms and messages
  // would otherwise wait for the whole round trip.
  std::lock_guard lock(mu);
  bool member = std::any_of(r.Members.begin(), r.Members.end(),
                            [&](const proto::Member& mem) { return mem.UserID == st_->UserID; });
  if (member) {
    setRoomLocked(r);
  } else {
    // After removing oneself the reply no longer lists this user. With the entry gone,
    // roomKeyLocked answers errUnknownRoom instead of sealing for a room this user has left.
    rooms_.erase(r.ID);
  }
  persistLocked();
  return r;
}

base::Result<proto::Room> Client::CreateRoom(const std::string& name, bool noAgents,
                                             const std::vector<std::string>& members) {
  return roomRequest(proto::TypeCreateRoom, proto::CreateRoom{.Name = name, .NoAgents = noAgents, .Members = members});
}

base::Result<proto::Room> Client::AddMember(uint64_t room, const std::string& login) {
  return roomRequest(proto::TypeAddMember, proto::MemberChange{.RoomID = room, .Username = login});
}

base::Result<proto::Room> Client::RemoveMember(uint64_t room, const std::string& login) {
  return roomRequest(proto::TypeRemoveMember, proto::MemberChange{.RoomID = room, .Username = login});
}

base::Status Client::SendText(uint64_t room, const std::string& text) { return sendNow(room, store::Content{.Text = text}); }

base::Status Client::SendReply(uint64_t room, const std::string& text, uint64_t replyTo) {
  return sendNow(room, store::Content{.Text = text, .ReplyTo = replyTo});
}

base::Result<proto::Invite> Client::CreateInvite(uint64_t role, std::chrono::nanoseconds ttl) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(ttl).count();
  // Fractions of a second are cut, so 1500 ms becomes 1 and 900 ms becomes 0. The test for a
  // positive value comes before the cast, since a negative ttl would wrap to a huge unsigned
  // number; it is sent as 0.
  proto::CreateInvite req{.Role = role, .TTLSeconds = secs > 0 ? uint64_t(secs) : 0};
  VELMORA_ASSIGN_OR_RETURN(proto::Frame f, request(proto::TypeCreateInvite, req));
  proto::Invite inv;
  VELMORA_TRY(inv.Unmarshal(f.Payload));
  return inv;
}

// Touches neither the cache nor the account state, so it needs no lock.
base::Result<proto::Stats> Client::Stats() {
  VELMORA_ASSIGN_OR_RETURN(proto::Frame f, request(proto::TypeStats, proto::Empty{}));
  proto::Stats s;
  VELMORA_TRY(s.Unmarshal(f.Payload));
  return s;
}

}  // namespace velmora::client
