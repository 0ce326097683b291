// Support channels as the page sees them, the form's JSON, and the link to the service over one
// client with the App's memory of the service's last status.
#include <algorithm>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/json_read.h"
#include "client/client.h"
#include "desktop/support.h"

namespace velmora::desktop {
namespace {

// Starts from an explicit array, so an empty list reaches the page as [] and not as null.
base::OrderedJson list(const std::vector<std::string>& v) {
  base::OrderedJson a = base::OrderedJson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// The link comes from the service's reply and the snippet goes into the owner's site: a quote or
// bracket in it must stay inside the attribute.
std::string htmlAttr(std::string_view s) {
  // One pass over the source characters, so the ampersand of an entity just written is never
  // escaped again: a"&b becomes a&quot;&amp;b.
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += ch;
    }
  }
  return out;
}

}  // namespace

// The keys must stay the same as those FromJson reads, since the page gets the form from here and
// sends it back there. Empty lists are written too, unlike in ServerSupport.
base::OrderedJson SupportSettings::ToJson() const {
  return base::OrderedJson{{"name", Name},
                           {"kind", Kind},
                           {"feed", Feed},
                           {"nameRequired", NameRequired},
                           {"askContact", AskContact},
                           {"files", Files},
                           {"fileMB", FileMB},
                           {"fileTypes", list(FileTypes)},
                           {"hint", Hint},
                           {"phone", Phone},
                           {"allowIPs", list(AllowIPs)},
                           {"embed", list(Embed)},
                           {"perIP10m", PerIP10m},
                           {"perDay", PerDay},
                           {"filesPerVisitorDay", FilesPerVisitorDay},
                           {"retentionDays", RetentionDays}};
}

// Only the shape is checked here: an exception thrown while a field is read becomes an error
// Result and doesn't reach the caller. Ranges, lengths and list entries are left to cleanSupport.
base::Result<SupportSettings> SupportSettings::FromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error::New("argument: expected the channel's settings");
  try {
    SupportSettings s;
    base::TakeJson(j, "name", s.Name);
    base::TakeJson(j, "kind", s.Kind);
    base::TakeJson(j, "feed", s.Feed);
    base::TakeJson(j, "nameRequired", s.NameRequired);
    base::TakeJson(j, "askContact", s.AskContact);
    base::TakeJson(j, "files", s.Files);
    base::TakeJson(j, "fileMB", s.FileMB);
    base::TakeJson(j, "fileTypes", s.FileTypes);
    base::TakeJson(j, "hint", s.Hint);
    base::TakeJson(j, "phone", s.Phone);
    base::TakeJson(j, "allowIPs", s.AllowIPs);
    base::TakeJson(j, "embed", s.Embed);
    base::TakeJson(j, "perIP10m", s.PerIP10m);
    base::TakeJson(j, "perDay", s.PerDay);
    base::TakeJson(j, "filesPerVisitorDay", s.FilesPerVisitorDay);
    base::TakeJson(j, "retentionDays", s.RetentionDays);
    return s;
  } catch (const std::exception& e) {
    return base::Errorf("argument: the channel's settings: %s", e.what());
  }
}

base::OrderedJson SupportStats::ToJson() const {
  return base::OrderedJson{{"today", Today}, {"week", Week}, {"visitors", Visitors}, {"last", Last}};
}

base::OrderedJson SupportChannel::ToJson() const {
  return base::OrderedJson{{"id", ID},         {"settings", Settings.ToJson()}, {"room", Room},
                           {"roomName", RoomName}, {"bound", Bound},          {"paused", Paused},
                           {"created", Created}, {"link", Link},              {"script", Script},
                           {"stats", Stats.ToJson()}};
}

// Empty members are left out, so the page has to read a missing key as "none"; "available" and
// "canAdmin" are present in every reply.
base::OrderedJson ServerSupport::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["available"] = Available;
  if (!Login.empty()) j["login"] = Login;
  j["canAdmin"] = CanAdmin;
  if (!Channels.empty()) {
    j["channels"] = base::OrderedJson::array();
    for (const auto& c : Channels) j["channels"].push_back(c.ToJson());
  }
  // The keys of this object are the keys of Defaults, each with a complete settings form as its
  // value.
  if (!Defaults.empty()) {
    j["defaults"] = base::OrderedJson::object();
    for (const auto& [k, v] : Defaults) j["defaults"][k] = v.ToJson();
  }
  if (!FileTypes.empty()) j["fileTypes"] = list(FileTypes);
  if (!Error.empty()) j["error"] = Error;
  return j;
}

// "others", "agents" and "why" appear only when they hold something, while "usable" is written
// even when false.
base::OrderedJson SupportRoomChoice::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["name"] = Name;
  if (!Others.empty()) j["others"] = list(Others);
  if (!Agents.empty()) j["agents"] = list(Agents);
  j["usable"] = Usable;
  if (!Why.empty()) j["why"] = Why;
  return j;
}

// Turns the service's view into what the page shows. The link has to be settled before the
// snippet, which is built from it. roomName is optional, and so is its answer.
SupportChannel supportChannel(const support::ChannelView& v, const std::string& server,
                              const std::function<std::optional<std::string>(uint64_t)>& roomName) {
  SupportChannel c;
  c.ID = v.ID;
  c.Settings = SupportSettings{.Name = v.Name, .Kind = v.Kind, .Feed = v.Feed, .NameRequired = v.NameRequired,
                               .AskContact = v.AskContact, .Files = v.Files, .FileMB = v.FileMB,
                               .FileTypes = v.FileTypes, .Hint = v.Hint, .Phone = v.Phone, .AllowIPs = v.AllowIPs,
                               .Embed = v.Embed, .PerIP10m = v.PerIP10m, .PerDay = v.PerDay,
                               .FilesPerVisitorDay = v.FilesPerVisitorDay, .RetentionDays = v.RetentionDays};
  c.Link = v.Link;
  if (c.Link.empty() && !v.Code.empty()) c.Link = "https://" + server + "/s/" + v.Code;
  if (!c.Link.empty()) c.Script = "<script src=\"" + htmlAttr(c.Link + "/widget.js") + "\" async></script>";
  // Calling an empty std::function throws, hence the test. When the function is missing or knows
  // no name, the room is shown by its number, for example "комната 7".
  std::optional<std::string> name = roomName ? roomName(v.Room) : std::nullopt;
  c.RoomName = name ? *name : base::Sprintf("комната %d", v.Room);
  c.Room = v.Room;
  c.Bound = v.Bound;
  c.Paused = v.Paused;
  c.Created = v.Created;
  c.Stats = SupportStats{.Today = v.Stats.Today, .Week = v.Stats.Week, .Visitors = v.Stats.Visitors,
                         .Last = v.Stats.Last};
  return c;
}

// Puts the newest channels first. The sort is stable, so channels created at the same moment keep
// the service's order and don't change places between refreshes.
std::vector<SupportChannel> supportChannels(const std::vector<support::ChannelView>& views, const std::string& server,
                                            const std::function<std::optional<std::string>(uint64_t)>& roomName) {
  std::vector<SupportChannel> out;
  out.reserve(views.size());
  for (const auto& v : views) out.push_back(supportChannel(v, server, roomName));
  std::stable_sort(out.begin(), out.end(),
                   [](const SupportChannel& a, const SupportChannel& b) { return a.Created > b.Created; });
  return out;
}

// The new map is filled before the lock is taken, which keeps the locked part short. It replaces
// the old one whole, so a room absent from the reply is forgotten; if a room is listed twice, the
// later entry stays. Login and rooms change under one lock and so come from the same reply.
void supportSeen::take(const proto::SupportStatusReply& st) {
  std::map<uint64_t, proto::SupportRoom> next;
  for (const auto& r : st.Rooms) next[r.Room] = r;
  std::lock_guard l(mu);
  login = st.Login;
  rooms = std::move(next);
}

base::Result<std::string> clientSupport::Admin(const std::string& request, uint64_t room) {
  return c_.SupportAdmin(request, room);
}

// Drops the status held by the client only; the login and rooms in seen_ stay until the next
// successful Status.
void clientSupport::Forget() { c_.ForgetSupportStatus(); }

bool clientSupport::Has() { return c_.ServerHasSupport(); }

// Returns a copy made under the lock. Login and Room lock separately, so a new reply may arrive
// between the two calls.
std::string clientSupport::Login() {
  std::lock_guard l(seen_.mu);
  return seen_.login;
}

// Hands out a copy, because take may replace the map as soon as the lock is released and a pointer
// into it would dangle. A room missing from the last remembered reply gives nullopt.
std::optional<proto::SupportRoom> clientSupport::Room(uint64_t room) {
  std::lock_guard l(seen_.mu);
  auto it = seen_.rooms.find(room);
  if (it == seen_.rooms.end()) return std::nullopt;
  return it->second;
}

// A failed request returns on this macro, before seen_ is touched, so the last known login and
// rooms survive it.
base::Result<proto::SupportStatusReply> clientSupport::Status() {
  VELMORA_ASSIGN_OR_RETURN(proto::SupportStatusReply st, c_.SupportStatus());
  // The reply is remembered only if the client says the server has the service. Otherwise the
  // earlier memory is kept, and the caller still gets the reply.
  if (Has()) seen_.take(st);
  return st;
}

}  // namespace velmora::desktop
