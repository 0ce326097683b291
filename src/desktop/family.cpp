// The family invite as the App offers it: whether it can be made, the rooms it may give, making it
// and the reset of a family member's devices with their checks and Russian texts, the family link,
// forgetting, and on an invited device its family information, update channel and health report.
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "base/format.h"
#include "client/family.h"
#include "desktop/app.h"
#include "desktop/explain.h"
#include "desktop/send.h"
#include "store/json_record.h"
#include "store/search_text.h"

namespace velmora::desktop {

namespace {

// The methods here return these texts unchanged, and family_test.cpp compares them letter by
// letter, so new wording has to be changed in both places.
const base::Error ErrFamilyLogin =
    base::Error::New("логин: от 2 до 32 знаков, только латиница, цифры, точка, дефис и _");
const base::Error ErrFamilyDays = base::Error::New("срок семейного приглашения: от 1 до 30 дней");
const base::Error ErrResetHours = base::Error::New("срок приглашения: от часа до 7 дней");
const base::Error ErrNoFamilyServer = base::Error::New("сервер ещё не умеет семейные приглашения: обновите его");
const base::Error ErrNoSuchFamily = base::Error::New("такого семейного приглашения нет");
const base::Error ErrChannel = base::Error::New("канал обновлений: family или stable");
const base::Error ErrNotFamilyJoined = base::Error::New("это устройство вошло не по семейному приглашению");

// Replaces a term of 0 days before the range check runs, so it has to stay within kMaxFamilyDays.
constexpr int64_t kDefaultFamilyDays = 30;
constexpr int64_t kMaxFamilyDays = 30;
// 7 days of 24 hours, the upper bound that the text of ErrResetHours names; a change here needs
// that text changed too.
constexpr int64_t kMaxResetHours = 168;

// An owner passes wherever an admin does.
bool adminRole(uint64_t role) { return role == proto::RoleAdmin || role == proto::RoleOwner; }

}  // namespace

base::OrderedJson FamilyRoom::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["name"] = Name;
  j["members"] = Members;
  return j;
}

// An empty login or sender is left out, while the flags and the channel are written even when
// false. A device that did not join by invite gives family, mobileData, proofSent and channel
// only.
base::OrderedJson FamilyInfo::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["family"] = Family;
  if (!Login.empty()) j["login"] = Login;
  if (!From.empty()) j["from"] = From;
  j["mobileData"] = MobileData;
  j["proofSent"] = ProofSent;
  j["channel"] = Channel;
  return j;
}

// Zero ids and times and empty lists are left out so the page can test for the key. Created and
// expires are the exception: they are written even when 0.
base::OrderedJson FamilyMember::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["login"] = Login;
  j["state"] = State;
  if (DeviceID != 0) j["deviceId"] = DeviceID;
  if (!Device.empty()) j["device"] = Device;
  j["created"] = Created;
  j["expires"] = Expires;
  if (!Rooms.empty()) j["rooms"] = Rooms;
  j["here"] = Here;
  if (Health) j["health"] = store::RecordJson(*Health);
  if (HealthAt != 0) j["healthAt"] = HealthAt;
  if (!Red.empty()) j["red"] = Red;
  if (!Yellow.empty()) j["yellow"] = Yellow;
  return j;
}

// The length from sodium counts the closing zero byte, so the buffer is cut back to the text. A
// 32-byte key gets a buffer of 44 and returns 43 characters.
std::string linkBase64(base::BytesView b) {
  std::string out(sodium_base64_encoded_len(b.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Answers false, not an error, when there is no online client, so the page can ask at any time.
// The role is read under the client's lock.
bool App::FamilyAvailable() {
  auto c = onlineClient();
  if (!c.ok() || !(*c)->ServerHasFamily()) return false;
  std::lock_guard l((*c)->mu);
  return adminRole((*c)->State().Role);
}

// Works from the cached rooms and needs an open account, not a connection. An admin or owner gets
// the rooms of others too; anyone else gets just the rooms they created.
base::Result<std::vector<FamilyRoom>> App::FamilyRooms() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  uint64_t me, role;
  {
    // The id and role are copied out so that the lock is not held while the rooms are walked.
    std::lock_guard l(c->mu);
    me = c->State().UserID;
    role = c->State().Role;
  }
  std::vector<FamilyRoom> out;
  for (const proto::Room& r : c->CachedRooms()) {
    if (r.Archived || !r.Channel.empty()) continue;
    if (!adminRole(role) && r.CreatedBy != me) continue;
    out.push_back(FamilyRoom{.ID = r.ID, .Name = r.Name, .Members = r.Members.size()});
  }
  // Ordering by id keeps the page's list steady whatever order the cache gives.
  std::sort(out.begin(), out.end(), [](const FamilyRoom& a, const FamilyRoom& b) { return a.ID < b.ID; });
  return out;
}

// Builds the link from the caller's code and secret plus this account's own name and signing key.
// The name is copied under the client's lock, which is released before inviteURI is called with
// the same client.
std::string App::familyURI(client::Client& c, const std::string& code, const std::string& login,
                           base::BytesView secret, bool mobileData, bool reset) {
  std::string own;
  {
    std::lock_guard l(c.mu);
    own = c.State().Username;
  }
  // The map is sorted by key, and the tests expect the link's query in that order: by, data,
  // family, from and so on.
  std::map<std::string, std::string> values{{"family", "1"},
                                            {"login", login},
                                            {"from", own},
                                            {"by", linkBase64(c.SignKey())},
                                            {"v", linkBase64(secret)}};
  // Both flags are present as "1" or absent; a "0" is not written.
  if (mobileData) values["data"] = "1";
  if (reset) values["reset"] = "1";
  return inviteURI(c, code, values);
}

namespace {

// The family link and, on servers with a trusted certificate, its web join page. The page is what
// the phone's install page reads the invite from; the secret travels in its fragment. The proof
// later shows which device opened the link, not that the server's page never saw the secret.
Invite familyInvite(std::string uri, bool insecure, const proto::Invite& inv, const std::string& login) {
  Invite out;
  out.URI = std::move(uri);
  // The text has been moved out of uri by now, so the page link must be made from out.URI.
  if (!insecure) out.Page = pageLink(out.URI);
  out.Expires = inv.ExpiresAt;
  out.Login = login;
  out.Rooms = inv.Rooms;
  out.Family = true;
  return out;
}

bool insecureServer(client::Client& c) {
  std::lock_guard l(c.mu);
  return c.State().Insecure;
}

}  // namespace

// Login and days are checked before the client is asked for, so bad input costs no request, and a
// login error wins over a days error. The cleaned login is the one sent, put in the link and
// returned: " Dasha " becomes "dasha".
base::Result<Invite> App::CreateFamilyInvite(const std::string& login, const std::vector<uint64_t>& rooms,
                                             int64_t days, bool mobileData) {
  static const std::regex kLogin("^[a-z0-9_.-]{2,32}$");
  std::string clean = store::lowerText(trimSpace(login));
  if (!std::regex_match(clean, kLogin)) return ErrFamilyLogin;
  // Must come before the range check, which would refuse 0.
  if (days == 0) days = kDefaultFamilyDays;
  if (days < 1 || days > kMaxFamilyDays) return ErrFamilyDays;
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  if (!c->ServerHasFamily()) return ErrNoFamilyServer;
  auto inv = c->CreateFamilyInvite(clean, rooms, std::chrono::hours(24 * days));
  if (!inv.ok()) return explain(inv.error());
  std::string uri = familyURI(*c, inv->Invite.Code, clean, inv->Secret, mobileData, false);
  return familyInvite(std::move(uri), insecureServer(*c), inv->Invite, clean);
}

// Unlike the days of a new invite, 0 hours has no default and is refused. The login goes to the
// server and into the link as given, without trimming or lowering.
base::Result<Invite> App::FamilyResetDevices(uint64_t user, const std::string& login, int64_t hours) {
  if (hours < 1 || hours > kMaxResetHours) return ErrResetHours;
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto inv = c->FamilyResetUser(user, login, std::chrono::hours(hours));
  if (!inv.ok()) return explain(inv.error());
  std::string uri = familyURI(*c, inv->Invite.Code, login, inv->Secret, false, true);
  Invite out = familyInvite(std::move(uri), insecureServer(*c), inv->Invite, login);
  // The result of a reset lists no rooms, whatever the invite itself carries.
  out.Rooms.clear();
  return out;
}

base::Status App::ForgetFamily(const std::string& login) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  if (!c->ForgetFamily(login).ok()) return ErrNoSuchFamily;
  return base::Status::Ok();
}

// With the account closed this still answers: not a family device, channel "stable". The join
// fields are filled only when the client has a record of a family join.
desktop::FamilyInfo App::GetFamilyInfo() {
  desktop::FamilyInfo out{.Channel = "stable"};
  auto c = client();
  if (!c.ok()) return out;
  out.Channel = (*c)->UpdateChannelName();
  if (auto j = (*c)->FamilyJoined()) {
    out.Family = true;
    out.Login = j->Login;
    out.From = j->From;
    out.MobileData = j->MobileData;
    out.ProofSent = j->ProofSent;
  }
  return out;
}

std::string App::UpdateChannel() {
  auto c = client();
  return c.ok() ? (*c)->UpdateChannelName() : "stable";
}

base::Status App::SetUpdateChannel(const std::string& name) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  if (!c->SetUpdateChannel(name).ok()) return ErrChannel;
  return base::Status::Ok();
}

// The send is tried first, and the join record is looked at only after a failure, to choose
// between the text for a device that did not join by family invite and the explained client error.
base::Status App::SendFamilyHealth(const store::FamilyHealth& report) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  base::Status st = c->SendFamilyHealth(report);
  if (st.ok()) return st;
  if (!c->FamilyJoined()) return ErrNotFamilyJoined;
  return explain(st.error());
}

}  // namespace velmora::desktop
