// Request 24 on the test server. A family invite is a member invite held for one login: only that
// login may register with it, and the new user is in the invite's rooms from the start. Each
// invite keeps its creator, its times and its rooms for the administration's invite list.
#include "server/family_handlers.h"

#include <algorithm>
#include <chrono>

#include "base/bytes.h"
#include "base/random.h"
#include "proto/delivery.h"

namespace velmora::testserver {

namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool familyLogin(const std::string& s) {
  if (s.size() < 2 || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
  });
}

bool isMember(const proto::Room& r, uint64_t user) {
  return std::any_of(r.Members.begin(), r.Members.end(), [&](const proto::Member& m) { return m.UserID == user; });
}

}  // namespace

void JoinInviteRooms(World& w, uint64_t user, const std::vector<uint64_t>& rooms) {
  auto u = w.users.find(user);
  if (u == w.users.end()) return;
  for (uint64_t id : rooms) {
    auto r = w.rooms.find(id);
    if (r == w.rooms.end() || isMember(r->second, user)) continue;
    r->second.Members.push_back(proto::Member{.UserID = user, .Username = u->second.Login, .Role = u->second.Role});
    ++r->second.Epoch;
  }
}

void InstallFamilyHandlers(Server& srv) {
  srv.Handle(proto::TypeCreateInvite, [](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    if (!s.Authed()) return Reply::Fail(proto::CodeAuth, "not logged in");
    proto::CreateInvite c;
    if (!c.Unmarshal(f.Payload).ok()) return Reply::Fail(proto::CodeBadRequest, "malformed request");
    uint64_t me = s.UserID;
    return s.server().model().Locked([&](World& w) -> Reply {
      bool family = !c.Login.empty() || !c.Rooms.empty();
      if (family && (c.Role != proto::RoleMember || !familyLogin(c.Login))) {
        return Reply::Fail(proto::CodeBadRequest, "a family invite is for a member with a valid login");
      }
      Invite inv{.Code = base::Hex(base::RandomBytes(8)), .Role = c.Role, .Used = false, .Login = c.Login,
                 .Family = family, .Rooms = {}, .Creator = me, .Created = nowMs(),
                 .Expires = nowMs() + static_cast<int64_t>(c.TTLSeconds) * 1000, .Announce = family};
      // Only rooms the inviter is in can be given away.
      for (uint64_t id : c.Rooms) {
        auto r = w.rooms.find(id);
        if (r != w.rooms.end() && isMember(r->second, me) &&
            std::find(inv.Rooms.begin(), inv.Rooms.end(), id) == inv.Rooms.end()) {
          inv.Rooms.push_back(id);
        }
      }
      w.invites[inv.Code] = inv;
      if (auto by = w.users.find(me); by != w.users.end()) {
        auto& log = w.admin.audit;
        log.push_back(proto::AuditEntry{.ID = log.empty() ? 1 : log.back().ID + 1, .Time = nowMs(),
                                        .Actor = by->second.Login, .Action = "invite.create",
                                        .Detail = inv.Login.empty() ? std::to_string(inv.Role) : inv.Login});
      }
      return Reply::Of(f.Type, proto::Invite{.Code = inv.Code, .ExpiresAt = inv.Expires, .Login = inv.Login,
                                             .Rooms = inv.Rooms});
    });
  });
}

}  // namespace velmora::testserver
