// The chat-bot and support services of the test server. Each opens a sealed request as the real
// service would (from the calling device to device 0, its stamp checked against the service's
// clock and its nonce remembered), runs the operation on the shared packages bot and support, and
// seals the answer back with the nonce echoed — unless a switch asks for one of the faults.
#include "server/service_handlers.h"

#include <algorithm>
#include <chrono>

#include "base/random.h"
#include "e2e/seal.h"
#include "proto/service.h"
#include "server/model.h"
#include "server/rooms.h"

namespace velmora::testserver {
namespace {

int64_t nowOf(const ServiceState& st) {
  if (st.NowMs) return st.NowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The identity is made once and then kept, because the status key, the opening of requests and the
// sealing of answers must all come from the same one. It may write `st.Identity`, so call it only
// inside `Model::Locked`.
const e2e::Identity& identityLocked(ServiceState& st) {
  if (!st.Identity) st.Identity = e2e::NewIdentity().value();
  return *st.Identity;
}

// Resizes a copy, so `KeyLength` changes just what a status reply announces; sealing and opening
// go on with the full key.
base::Bytes keyLocked(ServiceState& st) {
  base::Bytes k = identityLocked(st).DHPub();
  k.resize(st.KeyLength);
  return k;
}

// Finds the account by login or makes it with the agent role. The id is the incremented counter:
// with `nextUser` at 7 the account gets 8 and the counter stays at 8. The returned reference is to
// the entry in `w.users`, so changes through it reach the model.
User& accountLocked(World& w, const ServiceState& st) {
  if (User* u = w.userByLogin(st.Login)) return *u;
  User u{++w.nextUser, st.Login, proto::RoleAgent, {}};
  w.users[u.ID] = u;
  return w.users[u.ID];
}

// The request opened and its stamp checked; the error is the text the service answers with.
base::Result<base::Json> openStamped(World& w, ServiceState& st, uint64_t device, base::BytesView sealed,
                                     std::string& nonce) {
  auto d = w.devices.find(device);
  if (d == w.devices.end()) return base::Error::New("unknown device");
  // The ids 0 and `device` give the direction, from device to service; `sealedAnswer` passes them
  // the other way round.
  auto plain = e2e::Open(identityLocked(st), device, 0, d->second.DHKey, sealed);
  if (!plain.ok()) return base::Error::New("bad request: the request does not open");
  auto j = base::ParseJson(base::AsString(*plain));
  if (!j.ok() || !j->is_object()) return base::Error::New("bad request");
  // Recorded before the stamp and nonce checks, so a test also finds requests refused by those;
  // one that does not open or is not an object is left out.
  st.Requests.push_back(*j);
  int64_t t = j->value("time", int64_t(0));
  // A difference of exactly 300000 ms still passes, 300001 does not. This stands before the nonce
  // check, so a request refused for its clock does not use up its nonce.
  if (std::abs(t - nowOf(st)) > 5 * 60 * 1000) return base::Error::New("the device clock is off by more than 5 minutes");
  std::string n = j->value("nonce", std::string());
  // The length is tested first, so a nonce of another length is never stored. `insert` both looks
  // up and remembers: its `second` is false when the nonce was there already. Each service has its
  // own set.
  if (n.size() != 22 || !st.Nonces.insert(n).second) return base::Error::New("this request was already used");
  // Set only on success, so the answer to a refused request echoes no nonce.
  nonce = n;
  return *j;
}

// The answer sealed to the device, with the nonce as the switches say.
Reply sealedAnswer(World& w, ServiceState& st, uint64_t device, proto::Type type, base::OrderedJson body,
                   const std::string& nonce) {
  // `WrongNonce` wins over `NoNonce` and puts a nonce even into the answer to a refused request,
  // where `nonce` is empty.
  if (st.WrongNonce) {
    body["nonce"] = std::string(22, 'A');
  } else if (!st.NoNonce && !nonce.empty()) {
    body["nonce"] = nonce;
  }
  base::Bytes sealed = st.Unopenable ? base::RandomBytes(80)
                                     : e2e::Seal(identityLocked(st), 0, device, w.devices[device].DHKey,
                                                 base::AsBytes(base::DumpJson(body)))
                                           .value();
  return Reply::Of(type, proto::Sealed{.Sealed = std::move(sealed)});
}

bool member(const proto::Room& r, uint64_t user) {
  return std::any_of(r.Members.begin(), r.Members.end(), [&](const proto::Member& m) { return m.UserID == user; });
}

// A second join changes nothing, so the epoch counts real membership changes: from epoch 4 the
// first join gives 5 and a repeat leaves it at 5.
void join(World& w, proto::Room& r, const User& u) {
  if (member(r, u.ID)) return;
  r.Members.push_back(proto::Member{.UserID = u.ID, .Username = u.Login, .Role = u.Role});
  ++r.Epoch;
  w.startAfterStored(u, r.ID);
}

void leave(proto::Room& r, uint64_t user) {
  auto n = std::erase_if(r.Members, [&](const proto::Member& m) { return m.UserID == user; });
  if (n > 0) ++r.Epoch;
}

// ---- the bot ----

std::optional<Reply> botStatus(Session& s, const proto::Frame& f) {
  return s.server().model().Locked([&](World& w) -> Reply {
    BotService& b = w.services.Bot;
    // With an empty login there is no account to make; without this test `accountLocked` would add
    // a user with an empty name.
    if (!b.Login.empty()) accountLocked(w, b);
    return Reply::Of(f.Type, proto::BotStatusReply{.Available = b.Available,
                                                   .Configured = b.Config.Configured(),
                                                   .Login = b.Login,
                                                   .Model = b.Config.ModelName(),
                                                   .Key = keyLocked(b),
                                                   .Voice = !b.Config.NoVoice});
  });
}

// Refusals come in two forms. A malformed payload, `FailCode` and a caller who is not the owner
// get a plain error frame; whatever fails after that goes into `out.Error` and travels sealed in a
// reply of the request's own type.
std::optional<Reply> botAdmin(Session& s, const proto::Frame& f) {
  proto::Sealed req;
  if (!req.Unmarshal(f.Payload).ok()) return Reply::Fail(proto::CodeBadRequest, "malformed request");
  uint64_t device = s.DeviceID.load();
  return s.server().model().Locked([&](World& w) -> Reply {
    BotService& b = w.services.Bot;
    // Tested before the request is opened, so a request refused here is not recorded and its nonce
    // stays unused.
    if (b.FailCode != 0) return Reply::Fail(b.FailCode, "the bot service does not answer");
    auto me = w.users.find(s.UserID.load());
    if (me == w.users.end() || me->second.Role != proto::RoleOwner) {
      return Reply::Fail(proto::CodeForbidden, "only the server's owner sets the bot up");
    }
    std::string nonce;
    bot::AdminReply out;
    auto j = openStamped(w, b, device, req.Sealed, nonce);
    if (!j.ok()) {
      out.Error = j.error().Text();
    } else if (auto r = bot::AdminRequest::FromJson(*j); !r.ok()) {
      out.Error = "bad request";
    } else if (r->Op == "get") {
      out.Config = b.Config.View();
      out.Usage = b.Usage;
      out.Login = b.Login;
    } else if (r->Op == "set") {
      // The patch is applied to a copy that replaces the config only after `Validate` passes, so a
      // refused change leaves the old config whole. Without a patch the current config is checked
      // and returned.
      bot::Config next = r->Patch ? r->Patch->Apply(b.Config) : b.Config;
      if (base::Status st = next.Validate(); !st.ok()) {
        out.Error = st.error().Text();
      } else {
        b.Config = next;
        out.Config = next.View();
      }
    } else if (r->Op == "test") {
      // No model is called: a configured bot passes, and success is a reply whose `Error` is left
      // unset.
      if (!b.Config.Configured()) out.Error = "no key";
    } else {
      out.Error = "unknown op";
    }
    return sealedAnswer(w, b, device, f.Type, out.ToJson(), nonce);
  });
}

// Request 108 as the server with a bot: the bot's account joins a room it is switched on for and
// leaves when it is switched off; people-only rooms keep it out.
void wrapRoomSettings(Server& srv) {
  // Takes the handler installed at this moment, so the ordinary room settings handler must be in
  // the table first. If there is none, `inner` is empty and these requests get no reply.
  Handler inner = srv.HandlerOf(proto::TypeRoomSettings);
  srv.Handle(proto::TypeRoomSettings, [inner](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    proto::RoomSettings rs;
    if (!inner || !rs.Unmarshal(f.Payload).ok()) return inner ? inner(s, f) : std::nullopt;
    // A server that does not announce the bot leaves the mode as any other setting.
    if ((s.server().Current().Features & proto::FeatureBot) == 0) return inner(s, f);
    // Refused before `inner` runs, so none of the request's other settings are applied.
    if (rs.Bot != 0 && rs.NoAgents) return Reply::Fail(proto::CodeForbidden, "the room is for people only: the bot is an agent");
    std::optional<Reply> r = inner(s, f);
    // An error reply has its own frame type, so a type other than the request's means `inner`
    // refused and the bot's membership must stay as it is.
    if (!r || r->Type != f.Type) return r;
    bool changed = s.server().model().Locked([&](World& w) {
      auto room = w.rooms.find(rs.RoomID);
      if (room == w.rooms.end() || w.services.Bot.Login.empty()) return false;
      User& bot = accountLocked(w, w.services.Bot);
      bool was = member(room->second, bot.ID);
      if (rs.Bot != 0) {
        join(w, room->second, bot);
      } else {
        leave(room->second, bot.ID);
      }
      // Compares membership before and after, so repeating a setting already in force causes no
      // second view and no push.
      return was != member(room->second, bot.ID);
    });
    if (changed) {
      // The reply from `inner` was built before the bot joined or left, so the room is viewed
      // again to show the new member list.
      r = Reply::Of(f.Type, s.server().model().Locked([&](World& w) { return RoomView(w, rs.RoomID); }));
      PushRoom(s.server(), rs.RoomID);
    }
    return r;
  });
}

// ---- support ----

support::ChannelView viewOf(World& w, SupportService& sv, const support::Channel& c) {
  User& acc = accountLocked(w, sv);
  auto room = w.rooms.find(c.Room);
  // A channel counts as bound only while the service's account is in its room, so one added with a
  // delayed join is viewed as unbound until then.
  bool bound = room != w.rooms.end() && member(room->second, acc.ID);
  return c.View(sv.BaseURL, bound, support::Stats{.Today = 1, .Week = 3, .Visitors = 2});
}

std::optional<Reply> supportStatus(Session& s, const proto::Frame& f) {
  return s.server().model().Locked([&](World& w) -> Reply {
    SupportService& sv = w.services.Support;
    accountLocked(w, sv);
    proto::SupportStatusReply out{.Available = sv.Available, .Login = sv.Login, .Key = keyLocked(sv),
                                  .BaseURL = sv.BaseURL};
    for (const auto& c : sv.Channels) {
      out.Rooms.push_back(proto::SupportRoom{.Room = c.Room, .Name = c.Name, .Shared = c.Shared(), .Paused = c.Paused});
    }
    return Reply::Of(f.Type, out);
  });
}

// One operation of the support service; `pushes` gets the rooms whose membership changed.
support::AdminReply supportOp(World& w, SupportService& sv, const support::AdminRequest& r, uint64_t outer,
                              std::vector<uint64_t>& pushes) {
  support::AdminReply out;
  out.Login = sv.Login;
  User& acc = accountLocked(w, sv);
  auto find = [&](const std::string& id) {
    return std::find_if(sv.Channels.begin(), sv.Channels.end(), [&](const support::Channel& c) { return c.ID == id; });
  };
  auto joinRoom = [&](uint64_t room) {
    if (auto it = w.rooms.find(room); it != w.rooms.end() && !member(it->second, acc.ID)) {
      join(w, it->second, acc);
      pushes.push_back(room);
    }
  };
  if (r.Op == "list") {
    for (auto& [id, left] : sv.ListsToJoin) {
      // With `JoinAtList` 2, the first list after the add counts down to 1 and the second to 0,
      // which joins. The views are built after this loop, so that second list already shows the
      // channel as bound.
      if (--left == 0) {
        if (auto c = find(id); c != sv.Channels.end()) joinRoom(c->Room);
      }
    }
    // Erased after the loop, since erasing inside it would invalidate the iterator the loop stands
    // on.
    std::erase_if(sv.ListsToJoin, [](const auto& e) { return e.second <= 0; });
    for (const auto& c : sv.Channels) out.Channels.push_back(viewOf(w, sv, c));
    return out;
  }
  if (r.Op == "add") {
    // `outer` is the room named outside the seal, the one `supportAdmin` looked up; the sealed
    // room must be the same.
    if (r.Room != outer) return {.Error = "the request does not name the room the server checked"};
    auto room = w.rooms.find(r.Room);
    if (room == w.rooms.end()) return {.Error = "no room"};
    if (!room->second.Channel.empty()) return {.Error = "the room is a channel already"};
    support::Channel c{.ID = "ch_" + support::Base32Lower(base::RandomBytes(5)), .Room = r.Room,
                       .Created = nowOf(sv)};
    c.Code = support::NewCode().value();
    if (r.Channel && r.Channel->Kind) c.Kind = *r.Channel->Kind;
    if (r.Channel) c = r.Channel->Apply(c);
    // Nothing is stored before this check, so a refused add leaves both the room and the channel
    // list untouched.
    if (base::Status st = c.Validate(); !st.ok()) return {.Error = st.error().Text()};
    room->second.Channel = c.ID;
    sv.Channels.push_back(c);
    // A negative `JoinAtList` takes neither branch, so the account never joins by itself.
    if (sv.JoinAtList == 0) {
      joinRoom(c.Room);
    } else if (sv.JoinAtList > 0) {
      sv.ListsToJoin[c.ID] = sv.JoinAtList;
    }
    pushes.push_back(c.Room);
    out.Channel = viewOf(w, sv, c);
    return out;
  }
  // Every operation below needs an existing channel, so an unknown operation with an unknown id is
  // answered with "no such channel".
  auto c = find(r.ID);
  if (c == sv.Channels.end()) return {.Error = "no such channel"};
  if (r.Op == "remove") {
    if (r.Room != outer || r.Room != c->Room) return {.Error = "the request does not name the channel's room"};
    if (auto room = w.rooms.find(c->Room); room != w.rooms.end()) {
      room->second.Channel.clear();
      leave(room->second, acc.ID);
      pushes.push_back(c->Room);
    }
    // Must come before the erase from `Channels`, which invalidates `c` and with it `c->ID`.
    sv.ListsToJoin.erase(c->ID);
    sv.Channels.erase(c);
    return out;
  }
  if (r.Op == "set") {
    if (!r.Channel) return {.Error = "nothing to change"};
    support::Channel next = r.Channel->Apply(*c);
    if (base::Status st = next.Validate(); !st.ok()) return {.Error = st.error().Text()};
    *c = next;
  } else if (r.Op == "rotate") {
    (void)c->Rotate();
  } else if (r.Op == "pause" || r.Op == "resume") {
    c->Paused = r.Op == "pause";
  } else {
    return {.Error = "unknown op"};
  }
  out.Channel = viewOf(w, sv, *c);
  return out;
}

std::optional<Reply> supportAdmin(Session& s, const proto::Frame& f) {
  proto::SupportAdmin req;
  if (!req.Unmarshal(f.Payload).ok()) return Reply::Fail(proto::CodeBadRequest, "malformed request");
  uint64_t device = s.DeviceID.load();
  // Filled inside the `Locked` callback and sent after it returns, so each push is made once the
  // whole operation is in the model.
  std::vector<uint64_t> pushes;
  Reply reply = s.server().model().Locked([&](World& w) -> Reply {
    SupportService& sv = w.services.Support;
    if (sv.FailCode != 0) return Reply::Fail(sv.FailCode, "the support service does not answer");
    auto me = w.users.find(s.UserID.load());
    if (me == w.users.end() || me->second.Role != proto::RoleOwner) {
      return Reply::Fail(proto::CodeForbidden, "only the server's owner sets up support channels");
    }
    // Room 0 means that no room is named, as a request such as "list" may do, and passes.
    if (req.Room != 0 && !w.rooms.contains(req.Room)) {
      return Reply::Fail(proto::CodeNotFound, std::string(proto::TextNoSuchRoom));
    }
    // Recorded before opening, so a request that does not open appears here but not in `Requests`.
    sv.OuterRooms.push_back(req.Room);
    std::string nonce;
    support::AdminReply out;
    auto j = openStamped(w, sv, device, req.Sealed, nonce);
    if (!j.ok()) {
      out.Error = j.error().Text();
    } else if (auto r = support::AdminRequest::FromJson(*j); !r.ok()) {
      out.Error = "bad request";
    } else {
      out = supportOp(w, sv, *r, req.Room, pushes);
    }
    return sealedAnswer(w, sv, device, f.Type, out.ToJson(), nonce);
  });
  for (uint64_t room : pushes) PushRoom(s.server(), room);
  return reply;
}

ServiceState& serviceLocked(World& w, const std::string& which) {
  if (which == "bot") return w.services.Bot;
  return w.services.Support;
}

}  // namespace

void InstallServiceHandlers(Server& srv) {
  srv.Handle(proto::TypeBotStatus, botStatus);
  srv.Handle(proto::TypeBotAdmin, botAdmin);
  srv.Handle(proto::TypeSupportStatus, supportStatus);
  srv.Handle(proto::TypeSupportAdmin, supportAdmin);
  // Comes with a precondition: the room settings handler it wraps must be installed before this
  // function is called.
  wrapRoomSettings(srv);
}

std::string ServiceAccountInvite(Server& s, const std::string& which) {
  std::string code = s.AddInvite(proto::RoleAgent);
  s.model().Locked([&](World& w) {
    const User& u = accountLocked(w, serviceLocked(w, which));
    // Ties the invite to the account's login, so it stands for a device of that account.
    w.invites[code].Login = u.Login;
    return 0;
  });
  return code;
}

base::Bytes ServiceKey(Server& s, const std::string& which) {
  return s.model().Locked([&](World& w) { return identityLocked(serviceLocked(w, which)).DHPub(); });
}

}  // namespace velmora::testserver
