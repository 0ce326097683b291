/*
 * Turns the server's administration records into what the page reads, in two steps. The free
 * functions copy the proto structures into the header's plain structs, putting words in place of
 * codes and working out values such as an invite's state or whether a device is outdated; ToJson
 * then writes a struct as an object with its keys in a fixed order. Nothing is kept between calls:
 * the current time, the family logins and the key confirmations come in as arguments. Users and
 * audit entries are sorted here, while devices and invite rooms stay in the server's order.
 */
#include "desktop/admin.h"

#include <algorithm>
#include <map>

#include "desktop/app.h"

namespace velmora::desktop {
namespace {

// The bit of a device's Caps that adminUsers tests to decide whether the device is outdated.
constexpr uint64_t kCapMessageActions = 0x1;
constexpr int64_t kDefaultBotContext = 30;

// A mode other than 1 or 2 reads as "off", so 0 and values this code does not know look the same
// on the page.
std::string botWord(uint64_t mode) {
  switch (mode) {
    case 1: return "mentions";
    case 2: return "recent";
    default: return "off";
  }
}

}  // namespace

// "client" and "confirmed" are left out when empty, so the page must treat a missing key as
// "nothing known"; the flags and numbers are written even when false or 0.
base::OrderedJson AdminDevice::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["name"] = Name;
  j["created"] = Created;
  j["lastSeen"] = LastSeen;
  j["revoked"] = Revoked;
  j["online"] = Online;
  if (!Client.empty()) j["client"] = Client;
  j["caps"] = Caps;
  j["outdated"] = Outdated;
  if (!Confirmed.empty()) j["confirmed"] = Confirmed;
  return j;
}

base::OrderedJson AdminUser::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["username"] = Username;
  j["role"] = Role;
  if (!Owner.empty()) j["owner"] = Owner;
  j["created"] = Created;
  j["blocked"] = Blocked;
  j["quotaMb"] = QuotaMB;
  j["customQuota"] = CustomQuota;
  // Starting from array() gives a user without devices an empty list, so the page can loop over it
  // without a check.
  base::OrderedJson devices = base::OrderedJson::array();
  for (const AdminDevice& d : Devices) devices.push_back(d.ToJson());
  j["devices"] = std::move(devices);
  j["family"] = Family;
  return j;
}

// "revoked" and "state" are both written and may differ: an invite that was used and also revoked
// has the state "used" with revoked true.
base::OrderedJson AdminInvite::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["role"] = Role;
  j["createdBy"] = CreatedBy;
  j["created"] = Created;
  j["expires"] = Expires;
  if (!UsedBy.empty()) j["usedBy"] = UsedBy;
  j["revoked"] = Revoked;
  if (!ForUser.empty()) j["forUser"] = ForUser;
  j["state"] = State;
  j["family"] = Family;
  if (!Login.empty()) j["login"] = Login;
  // Unlike a user's devices, an empty room list leaves its key out altogether.
  if (!Rooms.empty()) {
    base::OrderedJson rooms = base::OrderedJson::array();
    for (const AdminInviteRoom& r : Rooms) rooms.push_back(base::OrderedJson{{"id", r.ID}, {"name", r.Name}});
    j["rooms"] = std::move(rooms);
  }
  return j;
}

base::OrderedJson AdminRoom::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["name"] = Name;
  j["createdBy"] = CreatedBy;
  j["created"] = Created;
  j["members"] = Members;
  j["messages"] = Messages;
  j["closed"] = Closed;
  j["noAgents"] = NoAgents;
  j["retentionSecs"] = RetentionSecs;
  j["transcribe"] = Transcribe;
  j["bot"] = Bot;
  j["botContext"] = BotContext;
  return j;
}

base::OrderedJson ServerStats::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["users"] = Users;
  j["devices"] = Devices;
  j["online"] = Online;
  j["messages"] = Messages;
  j["directs"] = Directs;
  j["files"] = Files;
  j["fileBytes"] = FileBytes;
  j["dbBytes"] = DBBytes;
  j["dataBytes"] = DataBytes;
  j["maxDataBytes"] = MaxDataBytes;
  j["heapBytes"] = HeapBytes;
  j["sysBytes"] = SysBytes;
  j["load"] = Load;
  j["cpus"] = CPUs;
  j["diskFree"] = DiskFree;
  j["diskTotal"] = DiskTotal;
  j["uptimeSecs"] = UptimeSecs;
  j["tasks"] = Tasks;
  return j;
}

base::OrderedJson AuditEntry::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["t"] = Time;
  j["actor"] = Actor;
  j["action"] = Action;
  j["detail"] = Detail;
  return j;
}

std::vector<AdminUser> adminUsers(const std::vector<proto::UserInfo>& list, bool versionKnown,
                                  const std::set<std::string>& family,
                                  const std::function<std::string(uint64_t device)>& confirmed) {
  // The names are gathered in a pass of their own because an agent may stand in the list before
  // its owner.
  std::map<uint64_t, std::string> logins;
  for (const proto::UserInfo& u : list) logins[u.ID] = u.Username;
  std::vector<AdminUser> out;
  for (const proto::UserInfo& u : list) {
    AdminUser a{.ID = u.ID, .Username = u.Username, .Role = roleWord(u.Role), .Created = u.Created,
                .Blocked = u.Disabled, .QuotaMB = u.QuotaMB, .CustomQuota = u.CustomQuota,
                .Family = family.contains(u.Username)};
    // An agent whose OwnerID is 7 gets the login of user 7. If that user is not in the list, Owner
    // stays empty and ToJson leaves the key out.
    if (u.Role == proto::RoleAgent) {
      if (auto it = logins.find(u.OwnerID); it != logins.end()) a.Owner = it->second;
    }
    // Caps of 0x6 lack the bit 0x1 and make a device outdated, caps of 0x3 do not; a revoked
    // device is not marked, nor is any while the version is unknown. `confirmed` may be an empty
    // function, and calling that would throw, hence the test before the call.
    for (const proto::DeviceInfo& d : u.Devices) {
      a.Devices.push_back(AdminDevice{.ID = d.ID, .Name = d.Name, .Created = d.Created, .LastSeen = d.LastSeen,
                                      .Revoked = d.Revoked, .Online = d.Online, .Client = d.Client, .Caps = d.Caps,
                                      .Outdated = versionKnown && !d.Revoked && !(d.Caps & kCapMessageActions),
                                      .Confirmed = confirmed ? confirmed(d.ID) : ""});
    }
    out.push_back(std::move(a));
  }
  // Comparing bytes puts capitals first: "Zoe" comes before "adam".
  std::sort(out.begin(), out.end(), [](const AdminUser& x, const AdminUser& y) { return x.Username < y.Username; });
  return out;
}

AdminInvite adminInvite(const proto::InviteInfo& in, int64_t nowMs) {
  AdminInvite a{.ID = in.ID, .Role = roleWord(in.Role), .CreatedBy = in.CreatedBy, .Created = in.Created,
                .Expires = in.Expires, .UsedBy = in.UsedBy, .Revoked = in.Revoked, .ForUser = in.ForUser,
                .Family = !in.Login.empty(), .Login = in.Login};
  // The order of the tests is the rule: a used invite stays "used" after its expiry. The
  // comparison is strict, so an invite with Expires 1000 is still "waiting" at 1000 and "expired"
  // at 1001.
  if (!in.UsedBy.empty()) a.State = "used";
  else if (in.Revoked) a.State = "revoked";
  else if (in.Expires < nowMs) a.State = "expired";
  else a.State = "waiting";
  for (const proto::InviteRoom& r : in.Rooms) a.Rooms.push_back(AdminInviteRoom{.ID = r.ID, .Name = r.Name});
  return a;
}

// The server's Archived becomes Closed. A BotContext of 0 means that none was set and is shown as
// the default of 30; 50 is passed on as 50.
AdminRoom adminRoom(const proto::RoomInfo& in) {
  return AdminRoom{.ID = in.ID, .Name = in.Name, .CreatedBy = in.CreatedBy, .Created = in.Created,
                   .Members = in.Members, .Messages = in.Messages, .Closed = in.Archived, .NoAgents = in.NoAgents,
                   .RetentionSecs = in.RetentionSecs, .Transcribe = in.Transcribe, .Bot = botWord(in.Bot),
                   .BotContext = in.BotContext == 0 ? kDefaultBotContext : static_cast<int64_t>(in.BotContext)};
}

// The load arrives as a whole number of hundredths, so 150 becomes 1.5; without the cast to double
// the division would cut it to 1.
ServerStats serverStats(const proto::Stats& s) {
  return ServerStats{.Users = s.Users, .Devices = s.Devices, .Online = s.Online, .Messages = s.Messages,
                     .Directs = s.Directs, .Files = s.Files, .FileBytes = s.FileBytes, .DBBytes = s.DBBytes,
                     .DataBytes = s.DataBytes, .MaxDataBytes = s.MaxDataBytes, .HeapBytes = s.HeapBytes,
                     .SysBytes = s.SysBytes, .Load = static_cast<double>(s.Load1x100) / 100.0, .CPUs = s.CPUs,
                     .DiskFree = s.DiskFree, .DiskTotal = s.DiskTotal, .UptimeSecs = s.UptimeSecs,
                     .Tasks = s.Tasks};
}

std::vector<AuditEntry> auditEntries(const std::vector<proto::AuditEntry>& list) {
  std::vector<AuditEntry> out;
  for (const proto::AuditEntry& e : list) {
    out.push_back(AuditEntry{.ID = e.ID, .Time = e.Time, .Actor = e.Actor, .Action = e.Action, .Detail = e.Detail});
  }
  // Sorting by id and not by time keeps a definite order among entries written at the same moment.
  std::sort(out.begin(), out.end(), [](const AuditEntry& x, const AuditEntry& y) { return x.ID > y.ID; });
  return out;
}

}  // namespace velmora::desktop
