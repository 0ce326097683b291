// The administration's bound operations: each checks its arguments first (sending nothing when
// they fail), sends one request on the connected client and turns the server's refusal into the
// user's text. The server decides who may do what.
#include <chrono>

#include "desktop/admin.h"
#include "desktop/app.h"
#include "desktop/explain.h"

namespace velmora::desktop {
namespace {

const base::Error ErrRoleWord = base::Error::New("роль: member, admin или owner");
const base::Error ErrResetHours = base::Error::New("срок приглашения: от часа до 7 дней");
const base::Error ErrRetention = base::Error::New("исчезающие сообщения: от часа до 30 дней");
const base::Error ErrShortPIN = base::Error::New("тревожный PIN: не короче 6 символов");

// 168 is 7 × 24, the week that the error text names; both ends of the range 1 to 168 are accepted.
constexpr int64_t kMaxResetHours = 168;
// In seconds: 3,600 is one hour and 2,592,000 is 30 × 86,400. Zero lies outside this range but is
// still allowed, so UpdateRoom tests for it separately.
constexpr uint64_t kMinRetention = 3600, kMaxRetention = 2'592'000;
constexpr int64_t kDefaultAuditPage = 50, kMaxAuditPage = 500;
constexpr size_t kMinPIN = 6;

// The match is exact and case-sensitive: "Admin" is refused just as "agent" is.
base::Result<uint64_t> roleNumber(const std::string& word) {
  if (word == "member") return proto::RoleMember;
  if (word == "admin") return proto::RoleAdmin;
  if (word == "owner") return proto::RoleOwner;
  return ErrRoleWord;
}

// Characters, not bytes: a PIN may be typed in any script.
size_t runes(const std::string& s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx. The mask skips them and counts the first byte
  // of each character, so "абвгд" is 10 bytes but counts as 5.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Shared path of the calls that answer with a status alone. Without a connection the macro returns
// before the request runs; an error of the request itself goes through explain() on its way out.
base::Status App::adminCall(const std::function<base::Status(client::Client&)>& request) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  if (base::Status st = request(*c); !st.ok()) return explain(st.error());
  return base::Status::Ok();
}

base::Result<std::vector<AdminUser>> App::AdminUsers() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto list = c->AdminUsers();
  if (!list.ok()) return explain(list.error());
  // An outdated device can be told only against a known server version, so both a live connection
  // and a non-empty version are required before adminUsers may mark one.
  auto [version, connected] = c->ServerVersion();
  std::set<std::string> family;
  for (const store::FamilyEntry& e : c->FamilyEntries()) family.insert(e.Login);
  return adminUsers(*list, connected && !version.empty(), family,
                    [&](uint64_t device) { return c->DeviceConfirmation(device); });
}

// The word is converted before the client is looked up, so a wrong role is reported as such even
// when there is no connection.
base::Status App::AdminSetRole(uint64_t user, const std::string& role) {
  VELMORA_ASSIGN_OR_RETURN(uint64_t r, roleNumber(role));
  return adminCall([&](client::Client& c) { return c.SetRole(user, r); });
}

base::Status App::AdminSetBlocked(uint64_t user, bool blocked) {
  return adminCall([&](client::Client& c) { return c.SetBlocked(user, blocked); });
}

base::Result<Invite> App::AdminResetUser(uint64_t user, int64_t hours) {
  if (hours < 1 || hours > kMaxResetHours) return ErrResetHours;
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto inv = c->ResetUser(user, std::chrono::hours(hours));
  if (!inv.ok()) return explain(inv.error());
  bool insecure;
  {
    // The state is shared and guarded by the client's mutex. Only the flag is copied out, and the
    // lock is released before the links are built.
    std::lock_guard l(c->mu);
    insecure = c->State().Insecure;
  }
  Invite out;
  out.URI = inviteURI(*c, inv->Code);
  // On a server marked insecure Page stays empty and the caller gets the URI alone.
  if (!insecure) out.Page = pageLink(out.URI);
  out.Expires = inv->ExpiresAt;
  return out;
}

base::Status App::AdminSetQuota(uint64_t user, uint64_t mb) {
  return adminCall([&](client::Client& c) { return c.SetQuota(user, mb); });
}

base::Result<std::vector<AdminInvite>> App::AdminInvites() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto list = c->Invites();
  if (!list.ok()) return explain(list.error());
  // One clock reading serves the whole list, so two invites with the same expiry cannot come out
  // in different states.
  int64_t now = clock_.NowMs();
  std::vector<AdminInvite> out;
  for (const proto::InviteInfo& i : *list) out.push_back(adminInvite(i, now));
  return out;
}

base::Status App::AdminRevokeInvite(uint64_t invite) {
  return adminCall([&](client::Client& c) { return c.RevokeInvite(invite); });
}

base::Result<std::vector<AdminRoom>> App::AdminRooms() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto list = c->AdminRooms();
  if (!list.ok()) return explain(list.error());
  std::vector<AdminRoom> out;
  for (const proto::RoomInfo& r : *list) out.push_back(adminRoom(r));
  return out;
}

base::Status App::UpdateRoom(uint64_t room, bool closed, bool noAgents, uint64_t retention) {
  // Zero skips the range check; 1,800 and 2,592,001 are both refused here, before any request.
  if (retention != 0 && (retention < kMinRetention || retention > kMaxRetention)) return ErrRetention;
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  // Request 108 replaces every setting, so the ones this call does not change are read first; a
  // failed read sends nothing rather than switch the room's transcription and bot off.
  auto now = roomSettings(*c, room);
  if (!now.ok()) return explain(now.error());
  auto r = c->UpdateRoom(room, closed, noAgents, retention, now->Transcribe, now->Bot, now->BotContext);
  if (!r.ok()) return explain(r.error());
  // The event is built from the server's answer, not from the arguments, and is sent only for a
  // room the client holds. Other rooms change without one.
  if (c->Room(room)) emitRecord("room", roomView(*c, *r));
  return base::Status::Ok();
}

base::Status App::ClearRoom(uint64_t room) {
  return adminCall([&](client::Client& c) { return c.ClearRoom(room); });
}

// The pair carries its error in the second member, so the client is unwrapped by hand; on failure
// the stats are left at their defaults.
std::pair<ServerStats, base::Status> App::AdminStats() {
  auto c = onlineClient();
  if (!c.ok()) return {{}, c.error()};
  auto s = (*c)->Stats();
  if (!s.ok()) return {{}, explain(s.error())};
  return {serverStats(*s), base::Status::Ok()};
}

base::Result<std::map<std::string, uint64_t>> App::AdminServerSettings() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto s = c->ServerSettings();
  if (!s.ok()) return explain(s.error());
  return *s;
}

// The map returned is the one the server answered with, not the values passed in.
base::Result<std::map<std::string, uint64_t>> App::AdminSetServerSettings(const std::map<std::string, uint64_t>& values) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto s = c->SetServerSettings(values);
  if (!s.ok()) return explain(s.error());
  return *s;
}

base::Result<std::vector<AuditEntry>> App::AdminAudit(uint64_t before, int64_t limit) {
  // A limit outside 1 to 500 becomes 50 rather than the nearest bound: 501 asks for 50, not 500.
  if (limit < 1 || limit > kMaxAuditPage) limit = kDefaultAuditPage;
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto list = c->Audit(before, static_cast<uint64_t>(limit));
  if (!list.ok()) return explain(list.error());
  return auditEntries(*list);
}

base::Status App::SetPanicPIN(const std::string& oldPIN, const std::string& newPIN) {
  // Only the new PIN is measured; the old one goes to the server as typed.
  if (runes(newPIN) < kMinPIN) return ErrShortPIN;
  return adminCall([&](client::Client& c) { return c.SetPanicPIN(oldPIN, newPIN); });
}

}  // namespace velmora::desktop
