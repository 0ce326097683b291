// Administration on the test server: users, roles, blocking, devices, quotas, invites, rooms,
// server settings, the audit log, the panic PIN and the panic, own settings, devices and agents.
// Who may do what follows the real server's rules closely enough for the client's tests, with
// the refusal texts the application recognises.
#include "server/admin_handlers.h"

#include <algorithm>
#include <chrono>

#include "base/random.h"
#include "e2e/primitives.h"
#include "proto/delivery.h"
#include "server/model.h"
#include "server/rooms.h"

namespace velmora::testserver {
namespace {

// Parses the frame's payload into r. Handlers call it before they change the model, so a malformed
// request leaves the model as it was.
template <class R>
bool decode(const proto::Frame& f, R& r) {
  return r.Unmarshal(f.Payload).ok();
}

// An empty reply of type t. Handlers pass the request's own type, so a plain success comes back
// under the type that was asked.
Reply none(proto::Type t) { return Reply{t, {}}; }

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Reply malformed() { return Reply::Fail(proto::CodeBadRequest, "malformed request"); }
Reply adminsOnly() { return Reply::Fail(proto::CodeForbidden, "admins only"); }
Reply unknownUser() { return Reply::Fail(proto::CodeNotFound, std::string(proto::TextUnknownUser)); }
Reply noSuchRoom() { return Reply::Fail(proto::CodeNotFound, std::string(proto::TextNoSuchRoom)); }
Reply wrongPIN() { return Reply::Fail(proto::CodeAuth, "wrong panic PIN"); }

// The owner counts as an admin too. Rules for the owner alone compare with RoleOwner directly.
bool isAdmin(uint64_t role) { return role == proto::RoleAdmin || role == proto::RoleOwner; }

// A handler that runs under the model's lock for a logged-in device, with the caller's user.
using WorldHandler = std::function<Reply(World&, Session&, User& me, const proto::Frame&)>;

// The user is looked up again for each request, so a changed role counts from the next frame on.
// `me` refers into the model, and writing to it changes the stored user. A session whose user is
// gone gets the same answer as one that never logged in.
Handler inWorld(WorldHandler h) {
  return [h = std::move(h)](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    if (!s.Authed()) return Reply::Fail(proto::CodeAuth, "not logged in");
    return s.server().model().Locked([&](World& w) -> Reply {
      auto me = w.users.find(s.UserID.load());
      if (me == w.users.end()) return Reply::Fail(proto::CodeAuth, "not logged in");
      return h(w, s, me->second, f);
    });
  };
}

// The role is checked under the same lock as the work itself and before the payload is decoded, so
// a caller who is no admin gets "admins only" even for a malformed request.
Handler adminOnly(WorldHandler h) {
  return inWorld([h = std::move(h)](World& w, Session& s, User& me, const proto::Frame& f) {
    if (!isAdmin(me.Role)) return adminsOnly();
    return h(w, s, me, f);
  });
}

// Ids start at 1 and follow the last entry, so they rise through the log. The paging of the audit
// query depends on that order. Callers hold the model's lock.
void audit(World& w, const User& actor, std::string action, std::string detail) {
  auto& log = w.admin.audit;
  uint64_t id = log.empty() ? 1 : log.back().ID + 1;
  log.push_back(proto::AuditEntry{.ID = id, .Time = nowMs(), .Actor = actor.Login, .Action = std::move(action),
                                  .Detail = std::move(detail)});
}

proto::UserInfo userInfo(World& w, Session& s, const User& u) {
  // The [] lookups here and for `seen` below add a blank record when there is none, so even a
  // listing can write to the model and needs its lock.
  AdminUser& a = w.admin.users[u.ID];
  proto::UserInfo out{.ID = u.ID, .Username = u.Login, .Role = u.Role, .OwnerID = a.OwnerID, .Created = a.Created,
                      .Disabled = a.Disabled, .QuotaMB = a.QuotaMB, .CustomQuota = a.CustomQuota};
  for (uint64_t d : u.Devices) {
    auto it = w.devices.find(d);
    // Device ids that the user still lists but the model no longer knows are left out. Revoked
    // devices stay in the list, marked as such.
    if (it == w.devices.end()) continue;
    const DeviceSeen& seen = w.admin.seen[d];
    out.Devices.push_back(proto::DeviceInfo{.ID = d, .Name = it->second.Name, .Created = seen.Created,
                                            .LastSeen = seen.LastSeen, .Revoked = w.admin.revokedDevices.contains(d),
                                            .Online = s.server().Connected(d), .Client = seen.Client,
                                            .Caps = it->second.Caps});
  }
  return out;
}

uint64_t inviteID(World& w, const std::string& code) {
  // The model keys invites by code, while clients name them by number. The first call for a code
  // takes the next number and later calls return the same one, so listing and revoking agree on
  // it.
  auto [it, fresh] = w.admin.inviteIDs.try_emplace(code, 0);
  if (fresh) it->second = ++w.admin.nextInvite;
  return it->second;
}

// An invite for one more device of `login` (a reset, or the user's own device invite).
proto::Invite newInvite(World& w, const User& by, uint64_t role, uint64_t ttlSecs, const std::string& login) {
  // The code is 12 random bytes in hex, 24 characters. The lifetime comes in seconds and the clock
  // runs in milliseconds, so a ttlSecs of 3600 puts the expiry 3,600,000 after now.
  std::string code = base::Hex(base::RandomBytes(12));
  int64_t expires = nowMs() + static_cast<int64_t>(ttlSecs) * 1000;
  w.invites[code] = Invite{.Code = code, .Role = role, .Login = login, .Creator = by.ID, .Created = nowMs(),
                           .Expires = expires};
  // Numbered at once, so invites made here are numbered in order of creation and not in the order
  // a later listing meets their codes.
  inviteID(w, code);
  return proto::Invite{.Code = code, .ExpiresAt = expires, .Login = login};
}

// Ends every open connection of the user's devices.
void closeUser(Session& s, const User& u) {
  for (uint64_t d : u.Devices) s.server().CloseDevice(d);
}

// A user may act on another only from a higher role; nobody acts on themselves this way.
bool outranks(const User& me, const User& target) { return me.ID != target.ID && me.Role > target.Role; }

proto::AgentInfo agentInfo(World& w, const User& u) {
  AdminUser& a = w.admin.users[u.ID];
  proto::AgentInfo out{.ID = u.ID, .Username = u.Login, .Created = a.Created, .Disabled = a.Disabled,
                       .Rules = a.Rules};
  // Rules that were never set carry no agent id, so it is filled in for each reply.
  out.Rules.AgentID = u.ID;
  return out;
}

// The agent `id` of user `me`, or null.
User* ownAgent(World& w, const User& me, uint64_t id) {
  // An unknown id, a user who is no agent and somebody else's agent all give null, and callers
  // answer them alike. The owner is looked up last, so a stray id adds no blank admin record.
  auto it = w.users.find(id);
  if (it == w.users.end() || it->second.Role != proto::RoleAgent || w.admin.users[id].OwnerID != me.ID) {
    return nullptr;
  }
  return &it->second;
}

void installUsers(Server& srv) {
  srv.Handle(proto::TypeListUsers, adminOnly([](World& w, Session& s, User&, const proto::Frame& f) {
               proto::UserList out;
               for (auto& [id, u] : w.users) out.Users.push_back(userInfo(w, s, u));
               return Reply::Of(f.Type, out);
             }));

  srv.Handle(proto::TypeSetRole, inWorld([](World& w, Session&, User& me, const proto::Frame& f) {
               proto::Target t;
               if (!decode(f, t)) return malformed();
               if (me.Role != proto::RoleOwner) return Reply::Fail(proto::CodeForbidden, "only the owner changes roles");
               // Relies on RoleOwner being the highest role number.
               if (t.Value > proto::RoleOwner) return Reply::Fail(proto::CodeBadRequest, "invalid role");
               auto it = w.users.find(t.UserID);
               if (it == w.users.end()) return unknownUser();
               // Agents keep their role, because ownAgent recognises them by it. The caller's own
               // id must be refused because of the hand-over below: an owner who named themselves
               // owner would be made an admin by it.
               if (it->second.Role == proto::RoleAgent || it->second.ID == me.ID) {
                 return Reply::Fail(proto::CodeForbidden, "not allowed for this user");
               }
               it->second.Role = t.Value;
               if (t.Value == proto::RoleOwner) me.Role = proto::RoleAdmin;  // the ownership is handed over
               audit(w, me, "user.role", it->second.Login + " " + std::to_string(t.Value));
               return none(f.Type);
             }));

  srv.Handle(proto::TypeBlockUser, adminOnly([](World& w, Session& s, User& me, const proto::Frame& f) {
               proto::Target t;
               if (!decode(f, t)) return malformed();
               auto it = w.users.find(t.UserID);
               if (it == w.users.end()) return unknownUser();
               if (!outranks(me, it->second)) return Reply::Fail(proto::CodeForbidden, "not allowed for this user");
               // The flag is what the user and agent listings report. Only blocking ends
               // connections; unblocking just clears the flag.
               w.admin.users[t.UserID].Disabled = t.On;
               if (t.On) closeUser(s, it->second);
               audit(w, me, t.On ? "user.block" : "user.unblock", it->second.Login);
               return none(f.Type);
             }));

  srv.Handle(proto::TypeRevokeDevice, inWorld([](World& w, Session& s, User& me, const proto::Frame& f) {
               proto::Target t;
               if (!decode(f, t)) return malformed();
               auto d = w.devices.find(t.DeviceID);
               if (d == w.devices.end()) return Reply::Fail(proto::CodeNotFound, "unknown device");
               uint64_t owner = d->second.UserID;
               // Users may revoke their own devices whatever their role. For somebody else's
               // device the caller must be an admin and outrank its owner, and a device whose
               // owner is gone from the model is refused.
               if (owner != me.ID) {
                 if (!isAdmin(me.Role)) return adminsOnly();
                 auto u = w.users.find(owner);
                 if (u == w.users.end() || !outranks(me, u->second)) {
                   return Reply::Fail(proto::CodeForbidden, "not allowed for this device");
                 }
               }
               // The device record stays in the model and only its id joins the revoked set, so
               // listings can still show it.
               w.admin.revokedDevices.insert(t.DeviceID);
               s.server().CloseDevice(t.DeviceID);
               audit(w, me, "device.revoke", std::to_string(t.DeviceID));
               return none(f.Type);
             }));

  srv.Handle(proto::TypeResetUser, adminOnly([](World& w, Session& s, User& me, const proto::Frame& f) {
               proto::Target t;
               if (!decode(f, t)) return malformed();
               auto it = w.users.find(t.UserID);
               if (it == w.users.end()) return unknownUser();
               if (!outranks(me, it->second)) return Reply::Fail(proto::CodeForbidden, "not allowed for this user");
               // Each current device is revoked, and the user comes back through the invite below,
               // which keeps the login and role. Here t.Value is the lifetime of that invite in
               // seconds.
               for (uint64_t d : it->second.Devices) w.admin.revokedDevices.insert(d);
               closeUser(s, it->second);
               audit(w, me, "user.reset", it->second.Login);
               proto::Invite inv = newInvite(w, me, it->second.Role, t.Value, it->second.Login);
               // Sets the reset invite apart from a user's own device invite, which also comes
               // from newInvite but skips this step.
               w.invites[inv.Code].Announce = true;
               return Reply::Of(f.Type, inv);
             }));

  srv.Handle(proto::TypeSetQuota, adminOnly([](World& w, Session&, User& me, const proto::Frame& f) {
               proto::Target t;
               if (!decode(f, t)) return malformed();
               auto it = w.users.find(t.UserID);
               if (it == w.users.end()) return unknownUser();
               AdminUser& a = w.admin.users[t.UserID];
               a.QuotaMB = t.Value;
               // Zero stands for no quota of the user's own: 500 stores 500 with CustomQuota true,
               // while 0 stores 0 with CustomQuota false.
               a.CustomQuota = t.Value != 0;
               audit(w, me, "user.quota", it->second.Login + " " + std::to_string(t.Value));
               return none(f.Type);
             }));
}

void installInvitesAndRooms(Server& srv) {
  srv.Handle(proto::TypeListInvites, adminOnly([](World& w, Session&, User&, const proto::Frame& f) {
               proto::InviteList out;
               for (const auto& [code, inv] : w.invites) {
                 bool revoked = w.admin.revokedInvites.contains(code);
                 // An invite that has no number yet gets one here. That writes to inviteIDs and
                 // not to the map being walked, so the loop is not disturbed.
                 proto::InviteInfo info{.ID = inviteID(w, code), .Role = inv.Role, .UsedBy = inv.UsedBy,
                                        .Revoked = revoked};
                 // The stored Login goes out in one of two fields: as Login for a family invite,
                 // and as ForUser for another invite that names a user.
                 if (!inv.Family && !inv.Login.empty()) info.ForUser = inv.Login;
                 if (auto by = w.users.find(inv.Creator); by != w.users.end()) info.CreatedBy = by->second.Login;
                 info.Created = inv.Created;
                 info.Expires = inv.Expires;
                 if (inv.Family) info.Login = inv.Login;
                 for (uint64_t r : inv.Rooms) {
                   auto room = w.rooms.find(r);
                   // A room that no longer exists keeps its id in the list, with an empty name.
                   info.Rooms.push_back(proto::InviteRoom{.ID = r, .Name = room == w.rooms.end() ? "" : room->second.Name});
                 }
                 out.Invites.push_back(std::move(info));
               }
               // The walk goes by code, so the entries are put in order of number, lowest first.
               std::sort(out.Invites.begin(), out.Invites.end(),
                         [](const auto& a, const auto& b) { return a.ID < b.ID; });
               return Reply::Of(f.Type, out);
             }));

  srv.Handle(proto::TypeRevokeInvite, adminOnly([](World& w, Session&, User& me, const proto::Frame& f) {
               proto::Target t;
               if (!decode(f, t)) return malformed();
               for (auto& [code, inv] : w.invites) {
                 // Invites are stored by code, so the number has to be searched for.
                 if (inviteID(w, code) != t.InviteID) continue;
                 // The invite stays in the model, marked as used, and shows up as revoked in the
                 // listing. Revoking it again succeeds and adds another audit entry.
                 inv.Used = true;
                 w.admin.revokedInvites.insert(code);
                 audit(w, me, "invite.revoke", std::to_string(t.InviteID));
                 return none(f.Type);
               }
               return Reply::Fail(proto::CodeNotFound, "unknown invite");
             }));

  srv.Handle(proto::TypeListAllRooms, adminOnly([](World& w, Session&, User&, const proto::Frame& f) {
               proto::RoomList out;
               for (const auto& [id, r] : w.rooms) {
                 std::string creator;
                 if (auto u = w.users.find(r.CreatedBy); u != w.users.end()) creator = u->second.Login;
                 // Looked up with find, so a room without messages counts 0 and gains no empty
                 // list.
                 auto msgs = w.messages.find(id);
                 out.Rooms.push_back(proto::RoomInfo{.ID = id, .Name = r.Name, .CreatedBy = creator,
                                                     .Created = w.admin.roomCreated[id],
                                                     .Members = r.Members.size(),
                                                     .Messages = msgs == w.messages.end() ? 0 : msgs->second.size(),
                                                     .Archived = r.Archived,
                                                     .NoAgents = r.NoAgents, .RetentionSecs = r.RetentionSecs,
                                                     .Transcribe = r.Transcribe, .Bot = r.Bot,
                                                     .BotContext = r.BotContext, .Channel = r.Channel});
               }
               return Reply::Of(f.Type, out);
             }));

  // Kept in a variable so that the handler registered below can run it whole, lock included, and
  // push afterwards. Admins may change any room, other users only the rooms they created.
  Handler settings = inWorld([](World& w, Session&, User& me, const proto::Frame& f) {
               proto::RoomSettings rs;
               if (!decode(f, rs)) return malformed();
               auto it = w.rooms.find(rs.RoomID);
               if (it == w.rooms.end()) return noSuchRoom();
               proto::Room& r = it->second;
               if (!isAdmin(me.Role) && r.CreatedBy != me.ID) {
                 return Reply::Fail(proto::CodeForbidden, "only the room's creator or an admin");
               }
               // All six settings are replaced together, so a client has to send the ones it does
               // not want to change as well.
               r.Archived = rs.Archived;
               r.NoAgents = rs.NoAgents;
               r.RetentionSecs = rs.RetentionSecs;
               r.Transcribe = rs.Transcribe;
               r.Bot = rs.Bot;
               r.BotContext = rs.BotContext;
               audit(w, me, "room.update", std::to_string(r.ID));
               return Reply::Of(f.Type, RoomView(w, r.ID));
             });
  // Every member's devices hear of the change, pushed once the model is unlocked.
  srv.Handle(proto::TypeRoomSettings, [settings](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    std::optional<Reply> out = settings(s, f);
    proto::RoomSettings rs;
    // A reply of the request's type is what the success path returns, so a refused change is not
    // pushed. The payload is decoded again because the inner handler keeps its copy to itself.
    if (out && out->Type == f.Type && decode(f, rs)) PushRoom(s.server(), rs.RoomID);
    return out;
  });

  srv.Handle(proto::TypeClearRoom, adminOnly([](World& w, Session&, User& me, const proto::Frame& f) {
               proto::Target t;
               if (!decode(f, t)) return malformed();
               if (!w.rooms.contains(t.RoomID)) return noSuchRoom();
               audit(w, me, "room.clear", std::to_string(t.RoomID));
               return none(f.Type);
             }));
}

// What a fresh server holds, as the administration's server tab knows the keys.
const std::map<std::string, uint64_t>& defaultSettings() {
  // Built once, on the first call. It is only read, and the values in force live in
  // w.admin.settings.
  static const std::map<std::string, uint64_t> d = {
      {"message_ttl_days", 30},   {"direct_ttl_days", 7},       {"file_ttl_days", 30},
      {"max_file_mb", 100},       {"user_quota_mb", 1024},      {"max_db_mb", 10240},
      {"admin_can_panic", 0},     {"dead_hand_days", 0},        {"file_links", 1},
      {"file_relay_kbps", 1024},  {"file_relay_call_kbps", 256}, {"file_relay_total_kbps", 4096},
      {"file_relay_edge_kbps", 2048},
  };
  return d;
}

// Admins see these keys in the settings record, but only the owner may set them.
bool ownerOnly(const std::string& key) { return key == "admin_can_panic" || key == "dead_hand_days"; }

proto::ServerSettings settingsRecord(World& w) {
  // Fills in missing keys and leaves stored values alone, so a value set before the first read
  // survives. Keys outside the defaults are returned too once somebody has set them.
  for (const auto& [k, v] : defaultSettings()) w.admin.settings.try_emplace(k, v);
  proto::ServerSettings out;
  for (const auto& [k, v] : w.admin.settings) out.Settings.push_back(proto::Setting{.Key = k, .Value = v});
  return out;
}

void installServer(Server& srv) {
  srv.Handle(proto::TypeGetServerSettings, adminOnly([](World& w, Session&, User&, const proto::Frame& f) {
               return Reply::Of(f.Type, settingsRecord(w));
             }));

  srv.Handle(proto::TypeSetServerSettings, adminOnly([](World& w, Session&, User& me, const proto::Frame& f) {
               proto::ServerSettings in;
               if (!decode(f, in)) return malformed();
               // The whole request is checked before anything is written. An admin who sends
               // file_links together with dead_hand_days is refused, and neither value changes.
               for (const proto::Setting& s : in.Settings) {
                 if (ownerOnly(s.Key) && me.Role != proto::RoleOwner) {
                   return Reply::Fail(proto::CodeForbidden, s.Key + " " + std::string(proto::TextOwnerOnly));
                 }
               }
               for (const proto::Setting& s : in.Settings) {
                 w.admin.settings[s.Key] = s.Value;
                 // One entry for each key sent, even when its value stays the same.
                 audit(w, me, "settings", s.Key + "=" + std::to_string(s.Value));
               }
               return Reply::Of(f.Type, settingsRecord(w));
             }));

  srv.Handle(proto::TypeAudit, adminOnly([](World& w, Session&, User&, const proto::Frame& f) {
               proto::AuditQuery q;
               if (!decode(f, q)) return malformed();
               // A limit of 0 asks for the default page of 50 entries.
               uint64_t limit = q.Limit == 0 ? 50 : q.Limit;
               proto::AuditList out;
               // Goes from the newest entry to the oldest, and Before is exclusive. With ids 1 to
               // 120 and no limit given, the first page holds 120 down to 71, and Before = 71 then
               // gives 70 down to 21. Skipped entries do not count towards the limit.
               for (auto it = w.admin.audit.rbegin(); it != w.admin.audit.rend() && out.Entries.size() < limit; ++it) {
                 if (q.Before != 0 && it->ID >= q.Before) continue;
                 out.Entries.push_back(*it);
               }
               return Reply::Of(f.Type, out);
             }));

  srv.Handle(proto::TypeSetPanicPIN, inWorld([](World& w, Session&, User& me, const proto::Frame& f) {
               proto::PanicPIN p;
               if (!decode(f, p)) return malformed();
               if (me.Role != proto::RoleOwner) {
                 return Reply::Fail(proto::CodeForbidden, "only the owner sets the panic PIN");
               }
               // The first PIN needs no old one. After that a wrong old PIN is logged and the
               // stored one stays.
               if (!w.admin.panicPIN.empty() && p.Old != w.admin.panicPIN) {
                 audit(w, me, "panic.badpin", "");
                 return wrongPIN();
               }
               // An empty PIN means that none is set. Storing one would let the next change pass
               // without the old PIN and would make the panic handler refuse every attempt.
               if (p.New.empty()) return Reply::Fail(proto::CodeBadRequest, "invalid settings");
               w.admin.panicPIN = p.New;
               audit(w, me, "panic.pin", "");
               return none(f.Type);
             }));

  // The panic itself: checked under the lock, and the wipe order handed out after it, because
  // pushing goes back into the server.
  srv.Handle(proto::TypePanic, [](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    if (!s.Authed()) return Reply::Fail(proto::CodeAuth, "not logged in");
    proto::Panic p;
    if (!decode(f, p)) return malformed();
    std::vector<uint64_t> others;
    proto::WipeOrder order;
    // The lambda returns a reply to refuse and nullopt to accept. It fills `others` and `order`
    // under the lock, for use once the lock is released.
    std::optional<Reply> refused = s.server().model().Locked([&](World& w) -> std::optional<Reply> {
      auto me = w.users.find(s.UserID.load());
      if (me == w.users.end()) return Reply::Fail(proto::CodeAuth, "not logged in");
      if (!isAdmin(me->second.Role)) return adminsOnly();
      // Without a PIN set the panic is refused as well. The check comes before the level, so a
      // wrong PIN is logged whatever level was asked for.
      if (w.admin.panicPIN.empty() || p.PIN != w.admin.panicPIN) {
        audit(w, me->second, "panic.badpin", "");
        return wrongPIN();
      }
      if (p.Level != proto::kPanicServer && p.Level != proto::kPanicAll) {
        return Reply::Fail(proto::CodeBadRequest, "bad panic level");
      }
      if (p.Level == proto::kPanicAll) {
        if (me->second.Role != proto::RoleOwner) return Reply::Fail(proto::CodeForbidden, "not allowed for this user");
        // The signature must match the key of the device that sent the request. The order then
        // carries that key with the signed time and the signature, so a receiving device has what
        // it needs to repeat the check.
        const base::Bytes& key = w.devices[s.DeviceID.load()].SignKey;
        if (!e2e::Ed25519Verify(key, proto::WipeMessage(p.Time), p.Sig)) {
          return Reply::Fail(proto::CodeBadRequest, "bad wipe signature");
        }
        order = proto::WipeOrder{.Time = p.Time, .SignKey = key, .Sig = p.Sig};
        for (const auto& [id, d] : w.devices) {
          // The calling device is left out, as it learns the outcome from the reply.
          if (id != s.DeviceID.load()) others.push_back(id);
        }
      }
      // Only accepted panics are recorded here; a wrong PIN leaves just its audit entry.
      w.admin.panics.push_back(p);
      audit(w, me->second, p.Level == proto::kPanicAll ? "panic.all" : "panic.server", "");
      return std::nullopt;
    });
    if (refused) return refused;
    // For a server-level panic the list is empty and nothing is pushed.
    for (uint64_t d : others) s.server().PushTo(d, proto::TypeWipeOrder, proto::Marshal(order));
    return none(f.Type);
  });
}

void installOwn(Server& srv) {
  srv.Handle(proto::TypeGetMySettings, inWorld([](World& w, Session&, User& me, const proto::Frame& f) {
               return Reply::Of(f.Type, w.admin.users[me.ID].Settings);
             }));

  srv.Handle(proto::TypeSetMySettings, inWorld([](World& w, Session&, User& me, const proto::Frame& f) {
               proto::MySettings in;
               if (!decode(f, in)) return malformed();
               w.admin.users[me.ID].Settings = in;
               return Reply::Of(f.Type, in);
             }));

  srv.Handle(proto::TypeMyDevices, inWorld([](World& w, Session& s, User& me, const proto::Frame& f) {
               // Uses the record of the admins' user list, with the caller as its only user.
               return Reply::Of(f.Type, proto::UserList{.Users = {userInfo(w, s, me)}});
             }));

  srv.Handle(proto::TypeCreateDeviceInvite, inWorld([](World& w, Session&, User& me, const proto::Frame& f) {
               proto::CreateInvite ci;
               if (!decode(f, ci)) return malformed();
               if (me.Role == proto::RoleAgent) return Reply::Fail(proto::CodeForbidden, "agents cannot add devices");
               audit(w, me, "device.invite", me.Login);
               // Role and login come from the caller's stored user, and the request decides only
               // the lifetime, so nobody can invite a device for another user this way.
               return Reply::Of(f.Type, newInvite(w, me, me.Role, ci.TTLSeconds, me.Login));
             }));

  srv.Handle(proto::TypeKeyOwner, inWorld([](World& w, Session&, User&, const proto::Frame& f) {
               proto::KeyOwner k;
               if (!decode(f, k)) return malformed();
               // Devices are stored by id, so the key is searched for and the first match answers.
               // Revoked devices are found as well, and the role is 0 when the device's user is
               // gone.
               for (const auto& [id, d] : w.devices) {
                 if (d.SignKey != k.SignKey) continue;
                 auto u = w.users.find(d.UserID);
                 return Reply::Of(f.Type, proto::KeyOwner{.SignKey = k.SignKey, .UserID = d.UserID,
                                                          .Role = u == w.users.end() ? 0 : u->second.Role});
               }
               return Reply::Fail(proto::CodeNotFound, "unknown key");
             }));
}

void installAgents(Server& srv) {
  srv.Handle(proto::TypeListAgents, inWorld([](World& w, Session&, User& me, const proto::Frame& f) {
               proto::AgentList out;
               for (auto& [id, u] : w.users) {
                 // No role is needed, since ownAgent lets through only the caller's own agents; a
                 // user without any gets an empty list.
                 if (ownAgent(w, me, id)) out.Agents.push_back(agentInfo(w, u));
               }
               return Reply::Of(f.Type, out);
             }));

  srv.Handle(proto::TypeAgentRules, inWorld([](World& w, Session&, User& me, const proto::Frame& f) {
               proto::AgentRules r;
               if (!decode(f, r)) return malformed();
               User* agent = ownAgent(w, me, r.AgentID);
               if (!agent) return unknownUser();
               // The client's value for Shared is dropped, so the stored rules hold false whatever
               // was sent.
               r.Shared = false;
               w.admin.users[agent->ID].Rules = r;
               proto::AgentList out;
               // The model decides how many copies of the agent the reply holds, so a client can
               // be shown an empty list, the usual single entry or several.
               for (int i = 0; i < w.admin.rulesReplyAgents; ++i) out.Agents.push_back(agentInfo(w, *agent));
               return Reply::Of(f.Type, out);
             }));

  srv.Handle(proto::TypeDeleteAgent, inWorld([](World& w, Session&, User& me, const proto::Frame& f) {
               proto::Target t;
               if (!decode(f, t)) return malformed();
               User* agent = ownAgent(w, me, t.UserID);
               if (!agent) return unknownUser();
               // The user record stays with its role and owner, so the agent still appears in its
               // owner's list, as disabled. Its memberships are removed from the rooms below.
               w.admin.users[agent->ID].Disabled = true;
               for (auto& [id, r] : w.rooms) {
                 std::erase_if(r.Members, [&](const proto::Member& m) { return m.UserID == agent->ID; });
               }
               audit(w, me, "agent.delete", agent->Login);
               return none(f.Type);
             }));
}

}  // namespace

// The groups register different frame types, so their order does not matter.
void InstallAdminHandlers(Server& s) {
  installUsers(s);
  installInvitesAndRooms(s);
  installServer(s);
  installOwn(s);
  installAgents(s);
}

void MakeAgent(Server& s, uint64_t agent, uint64_t owner) {
  s.model().Locked([&](World& w) {
    // ownAgent needs both the role and the owner. For an unknown id the owner is still noted, but
    // no user is created.
    if (auto it = w.users.find(agent); it != w.users.end()) it->second.Role = proto::RoleAgent;
    w.admin.users[agent].OwnerID = owner;
  });
}

}  // namespace velmora::testserver
