// Server administration, own devices and settings, and own agents: thin wrappers over one request
// each. The server decides who may do what; its refusals come back as its own error texts.
#include "client/admin.h"

#include "client/client.h"
#include "proto/delivery.h"

namespace velmora::client {
namespace {

// Truncates toward zero, so 90,900 ms becomes 90 and 999 ms becomes 0. A negative duration also
// gives 0; cast straight to uint64_t it would turn into a huge lifetime.
uint64_t wholeSeconds(std::chrono::nanoseconds d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s > 0 ? static_cast<uint64_t>(s) : 0;
}

// Flattens the record's list into a map ordered by key, so the list a=1, b=2, a=3 comes out as
// a=3, b=2.
std::map<std::string, uint64_t> settingsMap(const proto::ServerSettings& s) {
  std::map<std::string, uint64_t> out;
  for (const proto::Setting& e : s.Settings) out[e.Key] = e.Value;  // a repeated key: the last wins
  return out;
}

}  // namespace

// The shared path of the wrappers here, except UpdateRoom. A null req sends an Empty record, for
// requests that need no arguments. A null reply means the caller wants just success or failure,
// and the payload of the answer is then not looked at. A failed request returns before reply is
// touched.
base::Status Client::callRecord(proto::Type t, const proto::AnyMarshaler* req, proto::AnyUnmarshaler* reply) {
  proto::Empty none;
  VELMORA_ASSIGN_OR_RETURN(proto::Frame f, request(t, req ? *req : proto::AnyMarshaler(none)));
  if (reply) return reply->Unmarshal(f.Payload);
  return base::Status::Ok();
}

namespace {
// Shorthands for the common shapes.
template <class Req>
proto::AnyMarshaler any(const Req& r) {
  return proto::AnyMarshaler(r);
}
}  // namespace

// The out adapter decodes into l, so l holds the answer once callRecord has succeeded. The other
// wrappers that return data follow the same pattern.
base::Result<std::vector<proto::UserInfo>> Client::AdminUsers() {
  proto::UserList l;
  proto::AnyUnmarshaler out(l);
  VELMORA_TRY(callRecord(proto::TypeListUsers, nullptr, &out));
  return l.Users;
}

base::Result<proto::UserInfo> Client::MyDevices() {
  proto::UserList l;
  proto::AnyUnmarshaler out(l);
  VELMORA_TRY(callRecord(proto::TypeMyDevices, nullptr, &out));
  // The reply has the same list form as AdminUsers, but here it must hold exactly one user. The
  // check also keeps front() from being called on an empty vector, which is undefined.
  if (l.Users.size() != 1) return errBadResponse;
  return l.Users.front();
}

// One record type serves both directions: the request fills in just SignKey. The answer is decoded
// into a separate rep, so what the caller gets does not start out with the key that was asked for.
base::Result<proto::KeyOwner> Client::KeyOwner(base::BytesView signKey) {
  proto::KeyOwner req{.SignKey = base::Bytes(signKey.begin(), signKey.end())}, rep;
  auto in = any(req);
  proto::AnyUnmarshaler out(rep);
  VELMORA_TRY(callRecord(proto::TypeKeyOwner, &in, &out));
  return rep;
}

// The lifetime travels in whole seconds, rounded down. Anything under one second is sent as 0, and
// what 0 means is left to the server.
base::Result<proto::Invite> Client::CreateDeviceInvite(std::chrono::nanoseconds lifetime) {
  proto::CreateInvite req{.TTLSeconds = wholeSeconds(lifetime)};
  proto::Invite inv;
  auto in = any(req);
  proto::AnyUnmarshaler out(inv);
  VELMORA_TRY(callRecord(proto::TypeCreateDeviceInvite, &in, &out));
  return inv;
}

// Target is shared by many requests, and the request type decides how its fields are read: Value
// is a role here, a lifetime in seconds in ResetUser and a quota in SetQuota.
base::Status Client::SetRole(uint64_t user, uint64_t role) {
  proto::Target req{.UserID = user, .Value = role};
  auto in = any(req);
  return callRecord(proto::TypeSetRole, &in, nullptr);
}

// One request both blocks and unblocks; passing false for on lifts the block.
base::Status Client::SetBlocked(uint64_t user, bool on) {
  proto::Target req{.UserID = user, .On = on};
  auto in = any(req);
  return callRecord(proto::TypeBlockUser, &in, nullptr);
}

base::Status Client::RevokeDevice(uint64_t device) {
  proto::Target req{.DeviceID = device};
  auto in = any(req);
  return callRecord(proto::TypeRevokeDevice, &in, nullptr);
}

// The lifetime of the returned invite goes in Value, cut to whole seconds like that of
// CreateDeviceInvite.
base::Result<proto::Invite> Client::ResetUser(uint64_t user, std::chrono::nanoseconds lifetime) {
  proto::Target req{.UserID = user, .Value = wholeSeconds(lifetime)};
  proto::Invite inv;
  auto in = any(req);
  proto::AnyUnmarshaler out(inv);
  VELMORA_TRY(callRecord(proto::TypeResetUser, &in, &out));
  return inv;
}

base::Status Client::SetQuota(uint64_t user, uint64_t value) {
  proto::Target req{.UserID = user, .Value = value};
  auto in = any(req);
  return callRecord(proto::TypeSetQuota, &in, nullptr);
}

base::Result<std::vector<proto::InviteInfo>> Client::Invites() {
  proto::InviteList l;
  proto::AnyUnmarshaler out(l);
  VELMORA_TRY(callRecord(proto::TypeListInvites, nullptr, &out));
  return l.Invites;
}

base::Status Client::RevokeInvite(uint64_t invite) {
  proto::Target req{.InviteID = invite};
  auto in = any(req);
  return callRecord(proto::TypeRevokeInvite, &in, nullptr);
}

base::Result<std::vector<proto::RoomInfo>> Client::AdminRooms() {
  proto::RoomList l;
  proto::AnyUnmarshaler out(l);
  VELMORA_TRY(callRecord(proto::TypeListAllRooms, nullptr, &out));
  return l.Rooms;
}

// The signature has no way to leave a setting out, so a caller changing one setting must pass the
// wanted values of the others too.
base::Result<proto::Room> Client::UpdateRoom(uint64_t room, bool archived, bool noAgents, uint64_t retentionSecs,
                                             bool transcribe, uint64_t bot, uint64_t botContext) {
  proto::RoomSettings s{.RoomID = room, .Archived = archived, .NoAgents = noAgents, .RetentionSecs = retentionSecs,
                        .Transcribe = transcribe, .Bot = bot, .BotContext = botContext};
  // Uses roomRequest instead of callRecord because the answer is a room, which also has to replace
  // the client's cached copy.
  return roomRequest(proto::TypeRoomSettings, s);
}

base::Status Client::ClearRoom(uint64_t room) {
  proto::Target req{.RoomID = room};
  auto in = any(req);
  return callRecord(proto::TypeClearRoom, &in, nullptr);
}

base::Result<std::map<std::string, uint64_t>> Client::ServerSettings() {
  proto::ServerSettings s;
  proto::AnyUnmarshaler out(s);
  VELMORA_TRY(callRecord(proto::TypeGetServerSettings, nullptr, &out));
  return settingsMap(s);
}

// The entries go out in key order, because that is how std::map iterates, and a value of 0 is sent
// as an entry like any other. The result is built from the server's answer, not from values, so it
// may hold other keys than those passed in.
base::Result<std::map<std::string, uint64_t>> Client::SetServerSettings(const std::map<std::string, uint64_t>& values) {
  proto::ServerSettings req, rep;
  for (const auto& [k, v] : values) req.Settings.push_back(proto::Setting{.Key = k, .Value = v});
  auto in = any(req);
  proto::AnyUnmarshaler out(rep);
  VELMORA_TRY(callRecord(proto::TypeSetServerSettings, &in, &out));
  return settingsMap(rep);
}

// Pages backwards through the log: 0 for before starts at the newest entry, and passing the
// smallest id already shown fetches the entries below it.
base::Result<std::vector<proto::AuditEntry>> Client::Audit(uint64_t before, uint64_t limit) {
  proto::AuditList l;
  proto::AuditQuery req{.Before = before, .Limit = limit};
  auto in = any(req);
  proto::AnyUnmarshaler out(l);
  VELMORA_TRY(callRecord(proto::TypeAudit, &in, &out));
  return l.Entries;
}

// Both PINs are sent just as given. The server compares the old one; when none has been set yet,
// the old PIN is empty.
base::Status Client::SetPanicPIN(const std::string& oldPIN, const std::string& newPIN) {
  proto::PanicPIN req{.Old = oldPIN, .New = newPIN};
  auto in = any(req);
  return callRecord(proto::TypeSetPanicPIN, &in, nullptr);
}

base::Result<proto::MySettings> Client::MySettings() {
  proto::MySettings s;
  proto::AnyUnmarshaler out(s);
  VELMORA_TRY(callRecord(proto::TypeGetMySettings, nullptr, &out));
  return s;
}

// Returns the settings from the server's answer. Start from a record read with MySettings, since
// it carries fields this client does not know, and a freshly built one would lack them.
base::Result<proto::MySettings> Client::SetMySettings(const proto::MySettings& s) {
  proto::MySettings rep;
  auto in = any(s);
  proto::AnyUnmarshaler out(rep);
  VELMORA_TRY(callRecord(proto::TypeSetMySettings, &in, &out));
  return rep;
}

base::Result<std::vector<proto::AgentInfo>> Client::MyAgents() {
  // Checked before anything is sent, so a server without the feature never sees the request.
  if (!(serverFeatures() & proto::FeatureAgentRules)) return errServerTooOld;
  proto::AgentList l;
  proto::AnyUnmarshaler out(l);
  VELMORA_TRY(callRecord(proto::TypeListAgents, nullptr, &out));
  return l.Agents;
}

base::Result<proto::AgentInfo> Client::SetAgentRules(uint64_t agent, bool muted, const std::vector<uint64_t>& rooms,
                                                     bool shared) {
  if (!(serverFeatures() & proto::FeatureAgentRules)) return errServerTooOld;
  proto::AgentList l;
  proto::AgentRules req{.AgentID = agent, .Muted = muted, .Rooms = rooms, .Shared = shared};
  auto in = any(req);
  proto::AnyUnmarshaler out(l);
  VELMORA_TRY(callRecord(proto::TypeAgentRules, &in, &out));
  // At this point the server has already accepted the request, so errBadResponse speaks of the
  // shape of the answer and does not mean that the rules were refused.
  if (l.Agents.size() != 1) return errBadResponse;
  return l.Agents.front();
}

base::Status Client::DeleteAgent(uint64_t agent) {
  if (!(serverFeatures() & proto::FeatureAgentRules)) return errServerTooOld;
  // An agent is addressed as a user account here, so its id goes in UserID, while SetAgentRules
  // puts the same id in AgentID.
  proto::Target req{.UserID = agent};
  auto in = any(req);
  return callRecord(proto::TypeDeleteAgent, &in, nullptr);
}

}  // namespace velmora::client
