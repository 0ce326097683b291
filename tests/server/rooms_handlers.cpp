// Rooms and the message relay of the test server. Membership changes raise the room's epoch;
// each room numbers its messages from 1; what a device has not acknowledged comes again at its
// next sync, directs first so that the sender keys arrive before the messages they open.
#include <algorithm>
#include <chrono>
#include <thread>

#include "proto/delivery.h"
#include "server/rooms.h"

namespace velmora::testserver {
namespace {

template <class R>
bool decode(const proto::Frame& f, R& r) {
  return r.Unmarshal(f.Payload).ok();
}

// Wraps a handler so that it runs only on a logged-in session; the handlers below rely on this
// when they use UserID and DeviceID unchecked.
Handler authed(Handler h) {
  return [h = std::move(h)](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    if (!s.Authed()) return Reply::Fail(proto::CodeAuth, "not logged in");
    return h(s, f);
  };
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool isMember(const proto::Room& r, uint64_t user) {
  return std::any_of(r.Members.begin(), r.Members.end(), [&](const proto::Member& m) { return m.UserID == user; });
}

// The devices of every member of a room.
std::vector<uint64_t> memberDevices(const World& w, const proto::Room& r) {
  std::vector<uint64_t> out;
  for (const proto::Member& m : r.Members) {
    // A member whose user no longer exists adds no devices.
    if (auto u = w.users.find(m.UserID); u != w.users.end()) out.insert(out.end(), u->second.Devices.begin(), u->second.Devices.end());
  }
  return out;
}

// A push prepared under the model's lock and sent after it is released. The payload is already
// marshalled, so later changes to the world do not alter it.
struct push {
  uint64_t device;
  proto::Type type;
  base::Bytes payload;
};

// Call it without the model's lock: sending takes the server's own lock and goes out to
// connections, which should not hold up the other handlers.
void deliver(Server& s, const std::vector<push>& ps) {
  for (const push& p : ps) s.PushTo(p.device, p.type, p.payload);
}

// Leaves Devices empty in the stored member; RoomView fills them in whenever a view is made.
proto::Member memberOf(const User& u) { return proto::Member{.UserID = u.ID, .Username = u.Login, .Role = u.Role}; }

// Request 10 or 11: the room after the change, pushed to whoever is a member afterwards.
std::optional<Reply> changeMember(Session& s, const proto::Frame& f, bool add) {
  proto::MemberChange c;
  if (!decode(f, c)) return Reply::Fail(proto::CodeBadRequest, "malformed request");
  uint64_t me = s.UserID;
  std::vector<push> ps;
  Reply out = s.server().model().Locked([&](World& w) -> Reply {
    auto r = w.rooms.find(c.RoomID);
    // Someone outside the room gets the same answer as for a room that does not exist, so the
    // reply does not reveal which it is.
    if (r == w.rooms.end() || !isMember(r->second, me)) return Reply::Fail(proto::CodeNotFound, "no such room");
    User* u = w.userByLogin(c.Username);
    if (!u) return Reply::Fail(proto::CodeNotFound, "no such user");
    auto& ms = r->second.Members;
    if (add) {
      if (isMember(r->second, u->ID)) return Reply::Fail(proto::CodeConflict, "already a member");
      ms.push_back(memberOf(*u));
      // Sets the marks of all the new member's devices to the last stored message: with 12
      // messages stored, their next sync starts at 13.
      w.startAfterStored(*u, c.RoomID);
    } else {
      if (!isMember(r->second, u->ID)) return Reply::Fail(proto::CodeNotFound, "not a member");
      std::erase_if(ms, [&](const proto::Member& m) { return m.UserID == u->ID; });
    }
    // Reached only when the member list really changed, since every refusal returns earlier. A new
    // room has epoch 1, so its first change makes it 2.
    ++r->second.Epoch;
    proto::Room view = RoomView(w, c.RoomID);
    for (uint64_t d : memberDevices(w, r->second)) {
      // The device that asked is left out because it gets the same view in the reply; the user's
      // other devices still get the push.
      if (d != s.DeviceID) ps.push_back({d, proto::TypeRoom, proto::Marshal(view)});
    }
    return Reply::Of(f.Type, view);
  });
  deliver(s.server(), ps);
  return out;
}

}  // namespace

// Works on a copy of the stored room and takes names, roles and devices from the current users.
// The caller must hold the model's lock. An unknown room gives an empty one.
proto::Room RoomView(const World& w, uint64_t room) {
  auto it = w.rooms.find(room);
  if (it == w.rooms.end()) return {};
  proto::Room r = it->second;
  for (proto::Member& m : r.Members) {
    m.Devices.clear();
    auto u = w.users.find(m.UserID);
    // A member whose user is gone keeps the name and role stored at joining, with no devices.
    if (u == w.users.end()) continue;
    m.Username = u->second.Login;
    m.Role = u->second.Role;
    for (uint64_t d : u->second.Devices) {
      // Revoked devices stay in the user's list but are hidden from the view.
      if (w.admin.revokedDevices.contains(d)) continue;
      if (auto dev = w.devices.find(d); dev != w.devices.end()) m.Devices.push_back(dev->second);
    }
  }
  return r;
}

// Must be called without the model's lock, because it takes that lock itself. An unknown room
// pushes nothing.
void PushRoom(Server& s, uint64_t room) {
  std::vector<push> ps;
  s.model().Locked([&](World& w) {
    auto it = w.rooms.find(room);
    if (it == w.rooms.end()) return;
    proto::Room view = RoomView(w, room);
    for (uint64_t d : memberDevices(w, it->second)) ps.push_back({d, proto::TypeRoom, proto::Marshal(view)});
  });
  deliver(s, ps);
}

void PushRoomsOf(Server& s, uint64_t user, uint64_t except) {
  std::vector<push> ps;
  s.model().Locked([&](World& w) {
    for (const auto& [id, r] : w.rooms) {
      if (!isMember(r, user)) continue;
      // Marshalled once per room and shared by all its pushes.
      base::Bytes view = proto::Marshal(RoomView(w, id));
      for (uint64_t d : memberDevices(w, r)) {
        // With the default `except` of 0 nobody is skipped as long as device ids start above 0.
        if (d != except) ps.push_back({d, proto::TypeRoom, view});
      }
    }
  });
  deliver(s, ps);
}

// Changes the model only and pushes nothing; PushRoomsOf can tell the rooms afterwards. It takes
// the model's lock, so the caller must not hold it.
bool MoveDevice(Server& s, uint64_t device, const std::string& login) {
  return s.model().Locked([&](World& w) {
    User* to = w.userByLogin(login);
    auto d = w.devices.find(device);
    if (!to || d == w.devices.end()) return false;
    // Read before the next line overwrites the owner, as it is needed below to remove the former
    // user.
    uint64_t from = d->second.UserID;
    d->second.UserID = to->ID;
    to->Devices.push_back(device);
    // Skipped when the device already belongs to the target, since the erase would then remove the
    // target user itself.
    if (from != to->ID) w.users.erase(from);
    return true;
  });
}

void InstallRoomHandlers(Server& srv) {
  srv.Handle(proto::TypeCreateRoom, authed([](Session& s, const proto::Frame& f) -> std::optional<Reply> {
               proto::CreateRoom c;
               if (!decode(f, c)) return Reply::Fail(proto::CodeBadRequest, "malformed request");
               uint64_t me = s.UserID;
               std::vector<push> ps;
               Reply out = s.server().model().Locked([&](World& w) -> Reply {
                 // The id is taken at once, but the room is built as a local value and put into
                 // the world only when every login has been found.
                 proto::Room r{.ID = ++w.nextRoom, .Name = c.Name, .Epoch = 1, .NoAgents = c.NoAgents, .CreatedBy = me};
                 r.Members.push_back(memberOf(w.users[me]));
                 for (const std::string& login : c.Members) {
                   User* u = w.userByLogin(login);
                   if (!u) {
                     // Gives the id back. The lock has been held since it was taken, so no other
                     // room can have got a later one.
                     --w.nextRoom;
                     return Reply::Fail(proto::CodeNotFound, "no such user");
                   }
                   // Drops repeats and the creator's own login: a creator `ann` who lists `Ann`,
                   // `bob` and `bob` gets a room of two.
                   if (!isMember(r, u->ID)) r.Members.push_back(memberOf(*u));
                 }
                 // Must come before RoomView, which looks the room up in the world by its id.
                 w.rooms[r.ID] = r;
                 w.admin.roomCreated[r.ID] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch()).count();
                 proto::Room view = RoomView(w, r.ID);
                 for (uint64_t d : memberDevices(w, r)) {
                   if (d != s.DeviceID) ps.push_back({d, proto::TypeRoom, proto::Marshal(view)});
                 }
                 return Reply::Of(f.Type, view);
               });
               deliver(s.server(), ps);
               return out;
             }));
  srv.Handle(proto::TypeAddMember,
             authed([](Session& s, const proto::Frame& f) { return changeMember(s, f, true); }));
  srv.Handle(proto::TypeRemoveMember,
             authed([](Session& s, const proto::Frame& f) { return changeMember(s, f, false); }));

  srv.Handle(proto::TypeListRooms, authed([](Session& s, const proto::Frame& f) -> std::optional<Reply> {
               proto::Rooms out;
               uint64_t me = s.UserID;
               s.server().model().Locked([&](World& w) {
                 for (const auto& [id, r] : w.rooms) {
                   // Each room is given as a fresh view, so the list carries current devices and
                   // not those at joining.
                   if (isMember(r, me)) out.List.push_back(RoomView(w, id));
                 }
               });
               return Reply::Of(f.Type, out);
             }));

  srv.Handle(proto::TypeSend, authed([](Session& s, const proto::Frame& f) -> std::optional<Reply> {
               proto::Send m;
               if (!decode(f, m)) return Reply::Fail(proto::CodeBadRequest, "malformed request");
               uint64_t me = s.UserID, dev = s.DeviceID;
               std::vector<push> ps;
               Reply out = s.server().model().Locked([&](World& w) -> Reply {
                 auto r = w.rooms.find(m.RoomID);
                 // Membership is checked at the moment of storing, under the same lock, so a
                 // removed member's send is refused from then on.
                 if (r == w.rooms.end() || !isMember(r->second, me)) {
                   return Reply::Fail(proto::CodeNotFound, "no such room");
                 }
                 auto& list = w.messages[m.RoomID];
                 // The server's verdict on the sender: an admin or owner, or the room's creator.
                 const User& u = w.users[me];
                 // Roles 1 and 2 count in any room. A creator with role 0 counts in their own
                 // room, while a creator with role 3 does not.
                 bool admin = u.Role == 1 || u.Role == 2 || (r->second.CreatedBy == me && u.Role != 3);
                 // Ids follow the last stored message, so they rise by one within a room: an empty
                 // list gives 1, a last id of 7 gives 8. The binary search in sync depends on this
                 // order.
                 proto::Message msg{.ID = list.empty() ? 1 : list.back().ID + 1, .RoomID = m.RoomID, .SenderID = dev,
                                    .Time = nowMs(), .Body = m.Body, .SenderAdmin = admin};
                 list.push_back(msg);
                 for (uint64_t d : memberDevices(w, r->second)) {
                   // Only the sending device is skipped; the sender's other devices get the
                   // message like anyone else's.
                   if (d != dev) ps.push_back({d, proto::TypeMessage, proto::Marshal(msg)});
                 }
                 return Reply::Of(f.Type, proto::SendOK{.ID = msg.ID, .Time = msg.Time});
               });
               deliver(s.server(), ps);
               return out;
             }));

  srv.Handle(proto::TypeSendDirect, authed([](Session& s, const proto::Frame& f) -> std::optional<Reply> {
               proto::SendDirect m;
               if (!decode(f, m)) return Reply::Fail(proto::CodeBadRequest, "malformed request");
               std::optional<proto::Direct> d = s.server().model().Locked([&](World& w) -> std::optional<proto::Direct> {
                 if (!w.devices.contains(m.ToDevice)) return std::nullopt;
                 proto::Direct d{.ID = ++w.nextDirect, .SenderID = s.DeviceID, .Body = m.Body};
                 // Stored before it is pushed, so a device that is offline, or loses the
                 // connection, finds it at its next sync.
                 w.directs[m.ToDevice].push_back(d);
                 return d;
               });
               if (!d) return Reply::Fail(proto::CodeNotFound, "no such device");
               s.server().PushTo(m.ToDevice, proto::TypeDirect, proto::Marshal(*d));
               return Reply{f.Type, {}};
             }));

  srv.Handle(proto::TypeSync, authed([](Session& s, const proto::Frame& f) -> std::optional<Reply> {
               uint64_t me = s.UserID, dev = s.DeviceID;
               // Pushed on this connection before the reply, so the client has them all when it
               // reads the reply. A long backlog goes out in batches, each written before the next
               // is taken from the model: neither side holds the whole of it at once.
               constexpr size_t kBatch = 256;
               std::vector<std::pair<proto::Type, base::Bytes>> ps;
               std::vector<uint64_t> rooms;
               std::chrono::milliseconds pace{0};
               // Sends what has been gathered and empties the list for the next batch. It runs
               // outside the model's lock, so the pauses hold up this sync and not the other
               // handlers.
               auto send = [&] {
                 for (auto& [t, p] : ps) {
                   s.Push(t, std::move(p));
                   s.Flush();
                   if (pace.count() > 0) std::this_thread::sleep_for(pace);
                 }
                 ps.clear();
               };
               s.server().model().Locked([&](World& w) {
                 pace = w.syncPace;
                 // The directs are copied, not removed; they come again at each sync until the
                 // device acknowledges them.
                 for (const proto::Direct& d : w.directs[dev]) ps.emplace_back(proto::TypeDirect, proto::Marshal(d));
                 for (const auto& [id, r] : w.rooms) {
                   if (isMember(r, me)) rooms.push_back(id);
                 }
               });
               // Sent before any room is read, so the directs are on their way ahead of the
               // messages.
               send();
               for (uint64_t room : rooms) {
                 // Sync reads the mark but never moves it; only an ack or a call to
                 // startAfterStored does. The local `from` tracks the progress of this run.
                 uint64_t from = s.server().model().Locked([&](World& w) { return w.acked[dev][room]; });
                 for (bool done = false; !done;) {
                   s.server().model().Locked([&](World& w) {
                     const auto& list = w.messages[room];
                     // Searched again for each batch, because the list may have grown and moved in
                     // memory while the lock was free. With `from` at 3 it finds the message with
                     // id 4.
                     auto it = std::upper_bound(list.begin(), list.end(), from,
                                                [](uint64_t id, const proto::Message& m) { return id < m.ID; });
                     for (; it != list.end() && ps.size() < kBatch; ++it) {
                       // Moves past the device's own messages too, though they are not sent. With
                       // 4, 5 and 6 waiting and 5 its own, 4 and 6 go out.
                       from = it->ID;
                       if (it->SenderID != dev) ps.emplace_back(proto::TypeMessage, proto::Marshal(*it));
                     }
                     // A backlog of 600 messages from others takes three passes, of 256, 256 and
                     // 88. One of exactly 256 ends after the first, as the iterator has reached
                     // the end by then.
                     done = it == list.end();
                   });
                   send();
                 }
               }
               return Reply{f.Type, {}};
             }));

  srv.Handle(proto::TypeAck, authed([](Session& s, const proto::Frame& f) -> std::optional<Reply> {
               proto::Ack a;
               if (!decode(f, a)) return Reply::Fail(proto::CodeBadRequest, "malformed request");
               uint64_t dev = s.DeviceID;
               s.server().model().Locked([&](World& w) {
                 // A direct id takes precedence over a room id in the same request; with both 0
                 // nothing changes and the reply is still a success.
                 if (a.DirectID != 0) {
                   std::erase_if(w.directs[dev], [&](const proto::Direct& d) { return d.ID == a.DirectID; });
                 } else if (a.RoomID != 0) {
                   uint64_t& up = w.acked[dev][a.RoomID];
                   // Acks that arrive late or out of order cannot lower the mark: 8 and then 5
                   // leaves it at 8.
                   up = std::max(up, a.UpTo);
                 }
               });
               return Reply{f.Type, {}};
             }));

  srv.Handle(proto::TypeStats, authed([](Session& s, const proto::Frame& f) -> std::optional<Reply> {
               // The counts are the model's; the process figures are fixed stand-ins of a small server.
               proto::Stats st = s.server().model().Locked([&](World& w) {
                 proto::Stats st{.Users = w.users.size(), .Devices = w.devices.size(), .Directs = 0};
                 for (const auto& [id, list] : w.messages) st.Messages += list.size();
                 for (const auto& [id, list] : w.directs) st.Directs += list.size();
                 st.Files = w.files.files.size();
                 for (const auto& [id, file] : w.files.files) st.FileBytes += file.Info.Size;
                 return st;
               });
               // Counts open connections, logged in or not, and is read after the model's lock has
               // been released.
               st.Online = uint64_t(s.server().Open());
               st.DBBytes = 4u << 20;
               st.HeapBytes = 24u << 20;
               st.SysBytes = 48u << 20;
               st.UptimeSecs = 3723;
               st.Tasks = 17;
               st.Load1x100 = 42;
               // Widened before the shift, because 60 GiB does not fit in 32 bits.
               st.DiskFree = uint64_t(60) << 30;
               st.DiskTotal = uint64_t(100) << 30;
               // Needs the file sizes summed above: 1 MiB of files gives 5 MiB in total.
               st.DataBytes = st.DBBytes + st.FileBytes;
               st.MaxDataBytes = uint64_t(10) << 30;
               st.CPUs = 4;
               return Reply::Of(f.Type, st);
             }));
}

}  // namespace velmora::testserver
