// Rooms and their members, invite links for new people and for one more device of the user, the
// user's own devices, and the safety numbers compared before a new or changed key is trusted.
#include "desktop/members.h"

#include <set>

#include "base/format.h"
#include "base/quote.h"
#include "client/edges.h"
#include "desktop/app.h"
#include "desktop/explain.h"
#include "desktop/history_reads.h"
#include "desktop/send.h"
#include "desktop/url_escape.h"
#include "store/search_text.h"

namespace velmora::desktop {

namespace {

const base::Error ErrNoRoomName = base::Error::New("укажите название комнаты");
const base::Error ErrNoLogin = base::Error::New("укажите логин");
const base::Error ErrInviteHours = base::Error::New("срок приглашения: от часа до 30 дней");
const base::Error ErrOwnDevice = base::Error::New("это устройство: отзовите его с другого или очистите данные в настройках");
const base::Error ErrKeyNotChanged = base::Error::New("ключ этого устройства не менялся или недействителен");

// 30 days of 24 hours.
constexpr int kMaxInviteHours = 720;
// Ten minutes, fixed: CreateDeviceInvite takes no duration from the page.
constexpr std::chrono::seconds kDeviceInviteLife{600};

}  // namespace

// Only "uri" and "expires" are always present; the page must read a missing key as empty or false.
base::OrderedJson Invite::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["uri"] = URI;
  if (!Page.empty()) j["page"] = Page;
  j["expires"] = Expires;
  if (!Login.empty()) j["login"] = Login;
  if (!Rooms.empty()) j["rooms"] = Rooms;
  if (Family) j["family"] = true;
  return j;
}

base::OrderedJson SafetyCode::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["device"] = Device;
  j["code"] = Code;
  if (!Confirmed.empty()) j["confirmed"] = Confirmed;
  j["state"] = State;
  return j;
}

// "code" is missing for the current device, for an invalid key and whenever no number could be
// had, so "state" has to be read along with it.
base::OrderedJson DeviceView::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["name"] = Name;
  j["current"] = Current;
  if (!Code.empty()) j["code"] = Code;
  j["state"] = State;
  j["canTrust"] = CanTrust;
  if (!Message.empty()) j["message"] = Message;
  if (!Client.empty()) j["client"] = Client;
  if (!Confirmed.empty()) j["confirmed"] = Confirmed;
  return j;
}

// The words must match exactly, so "Admin" is refused.
base::Result<uint64_t> inviteRole(const std::string& word) {
  if (word == "member") return proto::RoleMember;
  if (word == "admin") return proto::RoleAdmin;
  if (word == "agent") return proto::RoleAgent;
  return base::Error::New(base::Sprintf("неизвестная роль %q", word));
}

// For " @ Bob " the first trim gives "@ Bob" and the erase leaves " Bob"; trimAgain then gives
// "bob", otherwise the result is " bob" with its space. Only one "@" goes, so "@@bob" becomes
// "@bob". A lone "@" gives an empty string, which callers must handle.
std::string typedLogin(const std::string& text, bool trimAgain) {
  std::string s = trimSpace(text);
  if (s.starts_with('@')) s.erase(0, 1);
  if (trimAgain) s = trimSpace(s);
  return store::lowerText(s);
}

std::string linkOf(const std::string& server, const std::map<std::string, std::string>& values) {
  return "velmora://" + server + "?" + formEncode(values);
}

std::string pageLink(const std::string& uri) {
  size_t sep = uri.find("://");
  if (sep == std::string::npos) return "";
  std::string_view rest = std::string_view(uri).substr(sep + 3);
  // The host ends at the first of these characters, so a port stays part of it. With none of them
  // `end` is npos and substr takes the whole rest.
  size_t end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, end);
  if (host.empty()) return "";
  std::string_view query;
  // With "host?invite=ab" the query is "invite=ab" and the result ends in "/join#invite=ab". A
  // fragment already in the link is cut off, and a link without "?" yields an empty fragment.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    query = query.substr(0, query.find('#'));
  }
  return "https://" + std::string(host) + "/join#" + std::string(query);
}

// Builds the link shared by ordinary and device invites. The caller must not hold c.mu, because it
// is locked here.
std::string App::inviteURI(client::Client& c, const std::string& code,
                           const std::map<std::string, std::string>& extra) {
  std::string server, pin;
  bool insecure;
  {
    // The three fields are copied under one lock, so they belong to the same state. The lock ends
    // before the client is called again below, since those calls may need it.
    std::lock_guard l(c.mu);
    server = c.State().Server;
    pin = c.State().Pin;
    insecure = c.State().Insecure;
  }
  // `extra` goes in first, so the code, and the pin and owner keys when present, replace entries
  // of the same name.
  std::map<std::string, std::string> values = extra;
  values["invite"] = code;
  if (insecure && !pin.empty()) values["pin"] = pin;
  if (std::string owner = c.OwnerKeysParam(); !owner.empty()) values["owner"] = owner;
  client::AddEdgesParam(values, c);
  return linkOf(server, values);
}

base::Result<RoomView> App::CreateRoom(const std::string& name, const std::vector<std::string>& members,
                                       bool noAgents) {
  std::string title = trimSpace(name);
  if (title.empty()) return ErrNoRoomName;
  std::vector<std::string> logins;
  for (const auto& m : members) {
    // Entries that come out empty, such as a lone "@", are dropped without failing the call.
    if (std::string login = typedLogin(m, true); !login.empty()) logins.push_back(std::move(login));
  }
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto room = c->CreateRoom(title, noAgents, logins);
  if (!room.ok()) return explain(room.error());
  // The same view goes out as a "room" event and back to the caller.
  RoomView v = roomView(*c, *room);
  emitRecord("room", v);
  return v;
}

// Shared by AddMember and RemoveMember, which differ only in the client call. The changed room
// reaches the page through the "room" event, as the caller gets just a status.
base::Status App::member(uint64_t room, const std::string& login, bool add) {
  std::string who = typedLogin(login, false);
  if (who.empty()) return ErrNoLogin;
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto r = add ? c->AddMember(room, who) : c->RemoveMember(room, who);
  if (!r.ok()) return explain(r.error());
  emitRecord("room", roomView(*c, *r));
  return base::Status::Ok();
}

base::Status App::AddMember(uint64_t room, const std::string& login) { return member(room, login, true); }
base::Status App::RemoveMember(uint64_t room, const std::string& login) { return member(room, login, false); }

base::Result<Invite> App::CreateInvite(const std::string& role) { return CreateInviteFor(role, kDefaultInviteHours); }

base::Result<Invite> App::CreateInviteFor(const std::string& role, int64_t hours) {
  // Role and hours are checked before the client is asked for, so wrong input gets its own error
  // even when no client is available.
  VELMORA_ASSIGN_OR_RETURN(uint64_t r, inviteRole(role));
  if (hours < 1 || hours > kMaxInviteHours) return ErrInviteHours;
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto inv = c->CreateInvite(r, std::chrono::hours(hours));
  if (!inv.ok()) return explain(inv.error());
  Invite out;
  out.URI = inviteURI(*c, inv->Code);
  out.Expires = inv->ExpiresAt;
  // pageLink always builds an https link, so a server marked insecure gets no page; neither does
  // an agent invite. Page then stays empty and ToJson leaves it out.
  if (r != proto::RoleAgent) {
    bool insecure;
    {
      std::lock_guard l(c->mu);
      insecure = c->State().Insecure;
    }
    if (!insecure) out.Page = pageLink(out.URI);
  }
  return out;
}

base::Result<Invite> App::CreateDeviceInvite() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto inv = c->CreateDeviceInvite(kDeviceInviteLife);
  if (!inv.ok()) return explain(inv.error());
  Invite out;
  std::string login;
  {
    // This lock must end before inviteURI, which takes c->mu itself.
    std::lock_guard l(c->mu);
    login = c->State().Username;
  }
  out.URI = inviteURI(*c, inv->Code, {{"device", "1"}, {"user", login}});
  out.Expires = inv->ExpiresAt;
  return out;
}

// Joins the account's device list with the open alerts: the alert's kind, or its absence, decides
// each device's state, message and which safety number is shown. Revoked devices are left out.
base::Result<std::vector<DeviceView>> App::MyDevices() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto me = c->MyDevices();
  if (!me.ok()) return explain(me.error());
  std::map<uint64_t, Alert> alerts;
  {
    // Working on a copy of alerts_ keeps mu_ free during the client calls in the loop.
    std::lock_guard l(mu_);
    alerts = alerts_;
  }
  uint64_t self;
  {
    std::lock_guard l(c->mu);
    self = c->State().DeviceID;
  }
  std::vector<DeviceView> out;
  for (const proto::DeviceInfo& d : me->Devices) {
    if (d.Revoked) continue;
    DeviceView v;
    v.ID = d.ID;
    v.Name = d.Name;
    v.Client = d.Client;
    v.Confirmed = c->DeviceConfirmation(d.ID);
    v.Current = d.ID == self;
    auto a = alerts.find(d.ID);
    std::string kind = a == alerts.end() ? "" : a->second.Kind;
    // Starts as a successful empty string, so the branches that ask for no number, the current
    // device and an invalid key, pass the code.ok() check below with a blank code and keep their
    // state.
    base::Result<std::string> code = std::string();
    if (v.Current) {
      v.State = "current";
      v.Message = "это устройство";
    } else if (kind.empty()) {
      v.State = "trusted";
      code = c->SafetyNumber(d.ID);
    } else if (kind == "changed") {
      v.State = "pending-changed";
      v.CanTrust = true;
      v.Message = "ключ устройства изменился; сверьте новый код";
      // The changed key has its own number; SafetyNumber is used only in the trusted and
      // new-device branches.
      code = c->NewSafetyNumber(d.ID);
    } else if (kind == "invalid") {
      v.State = "invalid";
      v.Message = "ключ устройства имеет неверную подпись";
    } else {
      // Any other alert kind lands here and is treated as a new device.
      v.State = "pending-new";
      v.CanTrust = true;
      v.Message = "новое устройство находится в карантине до сверки";
      code = c->SafetyNumber(d.ID);
    }
    if (code.ok()) {
      v.Code = *code;
    } else {
      // A failed number overrides the state chosen above, "trusted" included, and withdraws
      // CanTrust: without a code there is nothing to compare before accepting the key.
      v.State = "unavailable";
      v.CanTrust = false;
      v.Code.clear();
      v.Message = "код пока недоступен; устройство нельзя подтвердить";
    }
    out.push_back(std::move(v));
  }
  return out;
}

base::Status App::RevokeDevice(uint64_t device) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  uint64_t self;
  {
    std::lock_guard l(c->mu);
    self = c->State().DeviceID;
  }
  // The device's own ID is refused here, before any revocation is sent.
  if (device == self) return ErrOwnDevice;
  if (base::Status st = c->RevokeDevice(device); !st.ok()) return explain(st.error());
  return base::Status::Ok();
}

// Works from the cached rooms and compares the login exactly, so "@bob" or "Bob" won't find "bob".
base::Result<std::vector<SafetyCode>> App::Verify(const std::string& login) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  std::set<uint64_t> seen;
  std::vector<SafetyCode> out;
  for (const proto::Room& room : cachedRooms(*c)) {
    for (const proto::Member& m : room.Members) {
      if (m.Username != login) continue;
      for (const proto::Device& d : m.Devices) {
        // Someone met in several rooms brings the same devices each time; each ID is handled once.
        // It is noted before its number is asked for, so a device without a number still counts as
        // seen.
        if (!seen.insert(d.ID).second) continue;
        auto code = c->SafetyNumber(d.ID);
        if (!code.ok()) continue;
        SafetyCode sc{.ID = d.ID, .Device = d.Name, .Code = *code};
        sc.Confirmed = c->DeviceConfirmation(d.ID);
        sc.State = c->DeviceTrust(d.ID);
        out.push_back(std::move(sc));
      }
    }
  }
  // An error means no device of this login turned up in the cached rooms. An empty list means
  // devices were found but none had a number.
  if (seen.empty()) return base::Error::New(base::Sprintf("нет общих комнат с %s", login));
  return out;
}

base::Result<std::string> App::NewSafetyCode(uint64_t device) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  auto code = c->NewSafetyNumber(device);
  // Whatever the cause, the caller gets this one error.
  if (!code.ok()) return ErrKeyNotChanged;
  return *code;
}

base::Status App::TrustDevice(uint64_t device) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  // The alert is erased only once the key is accepted; after a failure it stays and MyDevices goes
  // on showing the device as pending.
  if (!c->AcceptDeviceKey(device).ok()) return ErrKeyNotChanged;
  {
    std::lock_guard l(mu_);
    alerts_.erase(device);
  }
  // Sent after mu_ is released, so that emitAlerts can take the lock to read alerts_.
  emitAlerts();
  return base::Status::Ok();
}

}  // namespace velmora::desktop
