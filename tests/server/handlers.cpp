// The test server's built-in request handlers: the link's opening, registration, login, and the
// small requests of a logged-in device. Tests replace or add handlers by type.
#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/random.h"
#include "e2e/identity.h"
#include "e2e/primitives.h"
#include "proto/delivery.h"
#include "server/family_handlers.h"
#include "server/rooms.h"
#include "server/server.h"

namespace velmora::testserver {
namespace {

template <class R>
bool decode(const proto::Frame& f, R& r) {
  return r.Unmarshal(f.Payload).ok();
}

Reply empty(proto::Type t) { return Reply{t, {}}; }

// Takes 1 to 32 characters and allows capitals, which the check for family invites does not.
bool validLogin(const std::string& s) {
  if (s.empty() || s.size() > 32) return false;
  // The unsigned type matters: passing a negative char to std::isalnum is undefined behaviour.
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

// Wraps a handler that needs a logged-in device.
Handler authed(Handler h) {
  return [h = std::move(h)](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    if (!s.Authed()) return Reply::Fail(proto::CodeAuth, "not logged in");
    return h(s, f);
  };
}

}  // namespace

// The opening has an order: hello puts a nonce into the session, register or login must sign that
// nonce, and success writes the user and device IDs into the session for later handlers. Handlers
// wrapped in authed refuse a session that is not logged in.
void Server::installDefaults() {
  // Needs neither hello nor login.
  Handle(proto::TypePing, [](Session&, const proto::Frame& f) { return empty(f.Type); });

  Handle(proto::TypeHello, [](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    proto::Hello h;
    if (!decode(f, h)) return Reply::Fail(proto::CodeBadRequest, "malformed hello");
    Options o = s.server().Current();
    // The client name and capabilities wait in the session, since no device is known yet; register
    // or login copies them into the model.
    s.HelloClient = h.Client;
    s.Caps = h.Caps;
    // Every hello replaces the nonce, so a signature over the previous one no longer verifies. An
    // empty nonce is how register and login tell that no hello came.
    s.Nonce = base::RandomBytes(o.NonceSize);
    proto::Challenge ch{.Nonce = s.Nonce, .Wipe = o.Wipe, .Features = o.Features, .DedupSecs = o.DedupSecs,
                        .Version = o.Version};
    return Reply::Of(f.Type, ch);
  });

  Handle(proto::TypeRegister, [](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    proto::Register r;
    if (!decode(f, r)) return Reply::Fail(proto::CodeBadRequest, "malformed request");
    if (s.Nonce.empty()) return Reply::Fail(proto::CodeBadRequest, "hello first");
    if (s.Authed()) return Reply::Fail(proto::CodeBadRequest, "already logged in");
    // Ed25519 public keys are 32 bytes and signatures 64; wrong sizes are turned away before any
    // verification.
    if (r.SignKey.size() != 32 || r.DHKey.size() != 32 || r.DHSig.size() != 64 || r.Sig.size() != 64) {
      return Reply::Fail(proto::CodeBadRequest, "bad keys");
    }
    // Two separate proofs: this one ties the DH key to the signing key, and the next shows that
    // the client holds the signing key now, because it covers this session's nonce.
    if (!e2e::VerifyDeviceKeys(r.SignKey, r.DHKey, r.DHSig)) return Reply::Fail(proto::CodeAuth, "bad key signature");
    if (!e2e::Ed25519Verify(r.SignKey, proto::AuthMessage(s.Nonce), r.Sig)) {
      return Reply::Fail(proto::CodeAuth, "bad signature");
    }
    if (!validLogin(r.Username)) return Reply::Fail(proto::CodeBadRequest, "invalid username");
    std::vector<base::Bytes> owners = s.server().Current().OwnerKeys;
    // Carried out of the locked section, so that the push to the rooms happens after the lock is
    // released.
    bool announce = false;
    Reply out = s.server().model().Locked([&](World& w) -> Reply {
      auto inv = w.invites.find(r.Invite);
      if (inv == w.invites.end() || inv->second.Used) return Reply::Fail(proto::CodeAuth, "invalid invite");
      // An invite made for a login adds a device to that user; any other makes a new user.
      const std::string& forLogin = inv->second.Login;
      if (!forLogin.empty() && r.Username != forLogin) {
        if (inv->second.Family) return Reply::Fail(proto::CodeBadRequest, "this invite is for another login");
        return Reply::Fail(proto::CodeAuth, "invalid invite");
      }
      User* existing = w.userByLogin(r.Username);
      // An existing user is accepted only with an invite that names the login and is not a family
      // one; that case adds a device. A plain or family invite needs a login nobody has.
      if (existing && (forLogin.empty() || inv->second.Family)) {
        return Reply::Fail(proto::CodeConflict, std::string(proto::TextUsernameTaken));
      }
      // Set after the last refusal, so a failed attempt leaves the invite usable.
      inv->second.Used = true;
      inv->second.UsedBy = r.Username;
      // This is a copy in both cases, and the new device reaches the model only when the user is
      // written back below. The ID counter moves only for a new user.
      User u = existing ? *existing : User{++w.nextUser, r.Username, inv->second.Role, {}};
      int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
      // Indexing creates the record on first use, and a zero Created marks it as new, so a further
      // device keeps the user's first creation time.
      AdminUser& au = w.admin.users[u.ID];
      if (au.Created == 0) au.Created = now;
      // An agent belongs to whoever made its invite.
      if (!existing && inv->second.Role == proto::RoleAgent) au.OwnerID = inv->second.Creator;
      proto::Device d{.ID = ++w.nextDevice, .UserID = u.ID, .Name = r.DeviceName, .SignKey = r.SignKey,
                      .DHKey = r.DHKey, .DHSig = r.DHSig, .Caps = s.Caps};
      u.Devices.push_back(d.ID);
      w.users[u.ID] = u;
      w.devices[d.ID] = d;
      w.admin.seen[d.ID] = DeviceSeen{.Created = now, .LastSeen = now, .Client = s.HelloClient};
      // Concerns mainly a further device of an existing user: a new user gets the invite's rooms
      // only later, in JoinInviteRooms.
      for (const auto& [id, room] : w.rooms) {
        if (std::any_of(room.Members.begin(), room.Members.end(), [&](const proto::Member& m) { return m.UserID == u.ID; })) {
          w.startAfterStored(d.ID, id);
        }
      }
      s.UserID = u.ID;
      s.DeviceID = d.ID;
      // Has to follow the write to w.users, because JoinInviteRooms looks the user up there and
      // returns without joining any room when it finds none.
      if (inv->second.Family) JoinInviteRooms(w, u.ID, inv->second.Rooms);
      announce = inv->second.Announce;
      return Reply::Of(proto::TypeRegister, proto::AuthOK{.UserID = u.ID, .DeviceID = d.ID, .Username = u.Login,
                                                          .Role = u.Role, .OwnerKeys = owners});
    });
    // Family and reset invites: the inviter's device waits to see the new device in its rooms.
    if (announce) PushRoomsOf(s.server(), s.UserID, s.DeviceID);
    return out;
  });

  Handle(proto::TypeLogin, [](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    proto::Login l;
    if (!decode(f, l)) return Reply::Fail(proto::CodeBadRequest, "malformed request");
    if (s.Nonce.empty()) return Reply::Fail(proto::CodeBadRequest, "hello first");
    return s.server().model().Locked([&](World& w) -> Reply {
      auto d = w.devices.find(l.DeviceID);
      if (d == w.devices.end()) return Reply::Fail(proto::CodeAuth, "unknown device");
      // Revoked devices and blocked accounts are refused before the signature is checked, each
      // with its own text under the same code.
      if (w.admin.revokedDevices.contains(l.DeviceID)) return Reply::Fail(proto::CodeAuth, "device revoked");
      if (w.admin.users[d->second.UserID].Disabled) return Reply::Fail(proto::CodeAuth, "account blocked");
      // The key is the one stored at registration; the request brings only the device ID and the
      // signature.
      if (!e2e::Ed25519Verify(d->second.SignKey, proto::AuthMessage(s.Nonce), l.Sig)) {
        return Reply::Fail(proto::CodeAuth, "bad signature");
      }
      // Capabilities and client name follow the latest hello, so an updated client is recorded at
      // its next login.
      d->second.Caps = s.Caps;
      DeviceSeen& seen = w.admin.seen[d->second.ID];
      seen.LastSeen = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
      seen.Client = s.HelloClient;
      s.UserID = d->second.UserID;
      s.DeviceID = d->second.ID;
      return empty(proto::TypeLogin);
    });
  });

  Handle(proto::TypeListRooms, authed([](Session& s, const proto::Frame& f) -> std::optional<Reply> {
           proto::Rooms out;
           uint64_t me = s.UserID;
           // Matching rooms are copied under the lock and encoded after it is released.
           s.server().model().Locked([&](World& w) {
             for (const auto& [id, r] : w.rooms) {
               for (const proto::Member& m : r.Members) {
                 if (m.UserID == me) {
                   out.List.push_back(r);
                   // Stops at the first match, so a room is listed once.
                   break;
                 }
               }
             }
           });
           return Reply::Of(f.Type, out);
         }));

  // Sync is answered empty without reading its payload. Ack is decoded only to refuse a malformed
  // one, and it changes nothing in the model.
  Handle(proto::TypeSync, authed([](Session&, const proto::Frame& f) -> std::optional<Reply> { return empty(f.Type); }));
  Handle(proto::TypeAck, authed([](Session&, const proto::Frame& f) -> std::optional<Reply> {
           proto::Ack a;
           if (!decode(f, a)) return Reply::Fail(proto::CodeBadRequest, "malformed request");
           return empty(f.Type);
         }));

  // Shared by keepalive and push set. The feature bit is read on each request, so changing the
  // options takes effect on sessions already open.
  auto background = [](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    if (!(s.server().Current().Features & proto::FeatureBackground)) {
      return Reply::Fail(proto::CodeBadRequest, "background delivery is off");
    }
    return empty(f.Type);
  };
  Handle(proto::TypeKeepalive, authed(background));
  Handle(proto::TypePushSet, authed(background));
}

}  // namespace velmora::testserver
