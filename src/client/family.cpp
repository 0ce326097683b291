// The inviter's side of family invites: the entry book with its invites and reset invites, the
// hooks the room and direct-message paths call while a device answers an invite, the verdict on
// its proof and the note that tells the user's other devices, the timed changes, forgetting, and
// what the safety-code screens ask about a device's trust.
#include <algorithm>

#include "base/random.h"
#include "client/client.h"
#include "client/rooms.h"
#include "e2e/seal.h"
#include "store/envelope.h"

namespace velmora::client {

namespace {

constexpr int64_t kUnconfirmedAfterMs = 86'400'000;

// Fractions are cut off, so 1.9 s becomes 1 and 0.9 s becomes 0. A negative time also gives 0
// instead of wrapping to a huge unsigned number.
uint64_t wholeSeconds(std::chrono::nanoseconds d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s > 0 ? static_cast<uint64_t>(s) : 0;
}

base::Bytes newSecret() { return base::RandomBytes(32); }

}  // namespace

// Posts without waiting, which is why it can be called while the client's lock is held. Family
// events are of the ordinary kind, so a full queue drops them; the stored entry remains the record
// of what happened.
void Client::postFamily(const std::string& kind, const std::string& login, uint64_t device,
                        std::vector<std::string> flags) {
  Events.TryPost(Event{.Kind = EventFamily, .Text = kind, .Device = device, .User = login, .Flags = std::move(flags)});
}

// Only asks the server for the invite. The secret and the entry in the book are added by
// CreateFamilyInvite.
base::Result<proto::Invite> Client::RequestFamilyInvite(const std::string& login, const std::vector<uint64_t>& rooms,
                                                        std::chrono::nanoseconds ttl) {
  proto::CreateInvite req{.Role = proto::RoleMember, .TTLSeconds = wholeSeconds(ttl), .Login = login, .Rooms = rooms};
  proto::Invite out;
  proto::AnyMarshaler in(req);
  proto::AnyUnmarshaler rep(out);
  VELMORA_TRY(callRecord(proto::TypeCreateInvite, &in, &rep));
  return out;
}

// The secret is made here and is not part of the request; it goes to the caller with the invite
// and into the book for checking the proof later. The entry is written after the server has
// agreed, so a failed request leaves the book unchanged, and its expiry and rooms are those of the
// reply, not those asked for.
base::Result<FamilyInvite> Client::CreateFamilyInvite(const std::string& login, const std::vector<uint64_t>& rooms,
                                                      std::chrono::nanoseconds ttl) {
  base::Bytes secret = newSecret();
  VELMORA_ASSIGN_OR_RETURN(proto::Invite inv, RequestFamilyInvite(login, rooms, ttl));
  {
    std::lock_guard lock(mu);
    expectFamilyLocked(store::FamilyEntry{.Login = login, .Secret = secret, .Created = nowMs(),
                                          .Expires = inv.ExpiresAt, .Rooms = inv.Rooms});
  }
  postFamily("waiting", login);
  return FamilyInvite{std::move(inv), std::move(secret)};
}

// Takes the same path as CreateFamilyInvite, but the invite comes from ResetUser and the entry is
// marked as a reset and lists no rooms.
base::Result<FamilyInvite> Client::FamilyResetUser(uint64_t user, const std::string& login,
                                                   std::chrono::nanoseconds ttl) {
  base::Bytes secret = newSecret();
  VELMORA_ASSIGN_OR_RETURN(proto::Invite inv, ResetUser(user, ttl));
  {
    std::lock_guard lock(mu);
    expectFamilyLocked(store::FamilyEntry{.Login = login, .Secret = secret, .Reset = true, .Created = nowMs(),
                                          .Expires = inv.ExpiresAt});
  }
  postFamily("waiting", login);
  return FamilyInvite{std::move(inv), std::move(secret)};
}

// Needs the lock held. It replaces the whole entry for this login, secret included, so a proof
// made with an earlier invite's secret no longer matches.
void Client::expectFamilyLocked(store::FamilyEntry e) {
  e.Here = true;
  e.State = "waiting";
  // A new invite for the same person keeps what their phone last reported.
  if (auto old = st_->Family.find(e.Login); old != st_->Family.end()) {
    e.Health = old->second.Health;
    e.HealthAt = old->second.HealthAt;
    e.HealthDevice = old->second.HealthDevice;
    e.Red = old->second.Red;
  }
  // Copied out first, because the entry that holds the login is moved on the next line.
  std::string login = e.Login;
  st_->Family.insert_or_assign(login, std::move(e));
  persistLocked();
}

// Claims a device as the answer to an open invite. It works once per invite: the entry leaves
// "waiting" here, so a second device with the same login gets false and is not tied to the invite.
bool Client::familyExpectsLocked(const std::string& login, const proto::Device& d) {
  auto it = st_->Family.find(login);
  if (it == st_->Family.end() || it->second.Secret.empty() || it->second.State != "waiting") return false;
  store::FamilyEntry& e = it->second;
  e.State = "pending";
  e.DeviceID = d.ID;
  // The 24-hour limit that CheckFamily applies counts from this moment.
  e.SeenAt = nowMs();
  e.Warned = false;
  // A device is tracked either as an answer to an invite or as a new device, not both. DeviceTrust
  // looks here first and reports it as pending.
  st_->FamilyWait[d.ID] = login;
  st_->NewDevices.erase(d.ID);
  postFamily("pending", login, d.ID);
  return true;
}

// Handles a direct message from a device that is answering an invite. True means the message was
// used up here, with a good or a bad verdict; false leaves it to the caller, as for a sender that
// is not awaited or a message that opens but holds no proof.
bool Client::familyDirectLocked(const proto::Direct& direct) {
  auto w = st_->FamilyWait.find(direct.SenderID);
  if (w == st_->FamilyWait.end()) return false;
  std::string login = w->second;
  auto e = st_->Family.find(login);
  const proto::Device* d = findDeviceLocked(direct.SenderID).first;
  if (e == st_->Family.end() || !d || !e2e::VerifyDeviceKeys(d->SignKey, d->DHKey, d->DHSig)) return false;
  auto plain = e2e::Open(id_, direct.SenderID, st_->DeviceID, d->DHKey, direct.Body);
  if (!plain.ok()) {
    // A message that cannot be opened counts as a failed proof, unlike one that opens and turns
    // out to be something else.
    familyVerdictLocked(e->second, *d, false);
    return true;
  }
  store::Envelope env;
  bool decoded = env.Unmarshal(*plain).ok();
  // Wiped before the check below, so the plaintext buffer is cleared when decoding failed as well.
  e2e::wipe(*plain);
  if (!decoded || !env.Family || env.Family->Kind != store::kFamilyProof) return false;
  const store::FamilyNote& note = *env.Family;
  // The expected proof is computed from the invite's secret, the login and the device's signing
  // key, so a proof made for another login or another key does not match. An entry whose secret is
  // gone accepts none.
  bool ok = note.Login == login && !e->second.Secret.empty() &&
            SameProof(note.Proof, InviteProof(e->second.Secret, login, d->SignKey));
  familyVerdictLocked(e->second, *d, ok);
  return true;
}

void Client::familyNoteLocked(uint64_t device, const store::FamilyNote& note) {
  auto [d, m] = findDeviceLocked(device);
  if (!m) return;
  switch (note.Kind) {
    case store::kFamilyProof: {
      // The entry is looked up by the username of the member who owns the sending device. The
      // login inside the note must agree with it and cannot choose another entry.
      auto e = st_->Family.find(m->Username);
      if (e == st_->Family.end() || e->second.Secret.empty() || note.Login != m->Username) return;
      familyVerdictLocked(e->second, *d, SameProof(note.Proof, InviteProof(e->second.Secret, note.Login, d->SignKey)));
      return;
    }
    case store::kFamilyConfirmed: {
      // Such a note counts only when it comes from a device of this same account, and it must
      // bring a 32-byte key and a login.
      if (m->UserID != st_->UserID || note.SignKey.size() != 32 || note.Login.empty()) return;
      st_->Confirmed[note.Device] = store::Confirmation{.How = "invite", .Key = note.SignKey, .At = note.Time};
      // An entry that already exists keeps its own creation time; only a fresh one takes it from
      // the note.
      auto [it, fresh] = st_->Family.try_emplace(note.Login);
      if (fresh) {
        it->second.Login = note.Login;
        it->second.Created = note.Time;
      }
      // An invite this device made itself waits for its own proof.
      if (it->second.Secret.empty()) {
        it->second.State = "confirmed";
        it->second.DeviceID = note.Device;
      }
      persistLocked();
      postFamily("confirmed", note.Login, note.Device);
      return;
    }
    case store::kFamilyHealth:
      familyHealthLocked(*m, device, note);
      return;
    default:
      return;
  }
}

// Settles an invite, with the lock held. A failed proof leaves the secret and the FamilyWait
// record in place, so a correct proof from the same device can still confirm it later.
void Client::familyVerdictLocked(store::FamilyEntry& e, const proto::Device& d, bool ok) {
  if (!ok) {
    // A repeated failure of the same device neither saves nor posts again.
    if (e.State == "mismatch" && e.DeviceID == d.ID) return;
    e.State = "mismatch";
    e.DeviceID = d.ID;
    persistLocked();
    postFamily("mismatch", e.Login, d.ID);
    return;
  }
  int64_t now = nowMs();
  st_->FamilyWait.erase(d.ID);
  st_->NewDevices.erase(d.ID);
  for (auto& [room, set] : st_->Distributed) set.erase(d.ID);
  st_->Confirmed[d.ID] = store::Confirmation{.How = "invite", .Key = d.SignKey, .At = now};
  e.State = "confirmed";
  e.DeviceID = d.ID;
  // An empty secret is the mark of a used invite: familyExpectsLocked and both proof checks turn
  // such an entry away. The bytes are wiped before the length is set to zero.
  e2e::wipe(e.Secret);
  e.Secret.clear();
  persistLocked();
  postFamily("confirmed", e.Login, d.ID);
  // The note has its own copies of the login and key, because the task below runs later, when the
  // references to the entry and the device may no longer hold.
  store::FamilyNote note{.Kind = store::kFamilyConfirmed, .Login = e.Login, .Device = d.ID, .SignKey = d.SignKey,
                         .Time = now};
  // The verdict runs under the lock inside the reader: the requests wait for their own task.
  spawn([this, note] {
    (void)request(proto::TypeSync, proto::Empty{});
    (void)sendNote(userDevices(0), note);
  });
}

// Confirms an answering device by its safety code instead of a proof. The listed key must equal
// the known one and its signature must verify. All checks come before the first change, so false
// means that nothing was touched.
bool Client::acceptFamilyCodeLocked(uint64_t device) {
  auto w = st_->FamilyWait.find(device);
  if (w == st_->FamilyWait.end()) return false;
  const proto::Device* d = findDeviceLocked(device).first;
  auto k = st_->KnownKeys.find(device);
  if (!d || k == st_->KnownKeys.end() || k->second != d->SignKey ||
      !e2e::VerifyDeviceKeys(d->SignKey, d->DHKey, d->DHSig)) {
    return false;
  }
  // Copied before the erase, which ends the life of the record it is read from.
  std::string login = w->second;
  st_->FamilyWait.erase(w);
  st_->NewDevices.erase(device);
  for (auto& [room, set] : st_->Distributed) set.erase(device);
  st_->Confirmed[device] = store::Confirmation{.How = "code", .Key = k->second, .At = nowMs()};
  if (auto e = st_->Family.find(login); e != st_->Family.end()) {
    e->second.State = "code";
    e->second.DeviceID = device;
    // The invite is settled, so a proof that arrives afterwards finds no secret to match.
    e->second.Secret.clear();
  }
  persistLocked();
  postFamily("code", login, device);
  return true;
}

// Seals the note separately for each device. A failure does not stop the loop: with three devices
// and a failure at the second, the third is still tried and the second's error is returned. An
// empty list gives Ok.
base::Status Client::sendNote(const std::vector<proto::Device>& devices, const store::FamilyNote& note) {
  base::Bytes env = proto::Marshal(store::Envelope{.Family = note});
  uint64_t self;
  {
    // The lock covers just the reading of the device's own ID and is released before the requests.
    std::lock_guard lock(mu);
    self = st_->DeviceID;
  }
  base::Status first = base::Status::Ok();
  for (const proto::Device& d : devices) {
    auto sealed = e2e::Seal(id_, self, d.ID, d.DHKey, env);
    base::Status st = base::Status::Ok();
    if (!sealed.ok()) {
      st = sealed.error();
    } else if (auto sent = request(proto::TypeSendDirect, proto::SendDirect{.ToDevice = d.ID, .Body = *sealed});
               !sent.ok()) {
      st = sent.error();
    }
    if (!st.ok() && first.ok()) first = st;
  }
  e2e::wipe(env);
  return first;
}

std::vector<proto::Device> Client::userDevices(uint64_t user) {
  std::lock_guard lock(mu);
  // User 0 stands for the account itself.
  uint64_t who = user == 0 ? st_->UserID : user;
  std::vector<proto::Device> out;
  for (const auto& [id, room] : rooms_) {
    for (const proto::Member& m : room->Members) {
      if (m.UserID != who) continue;
      for (const proto::Device& d : m.Devices) {
        if (d.ID == st_->DeviceID || !trustedDeviceLocked(d.ID).first) continue;
        // A device appears once for every room its owner shares with this account, so it is added
        // only if its ID is not in the list yet; otherwise it would get the same note several
        // times.
        if (std::none_of(out.begin(), out.end(), [&](const proto::Device& o) { return o.ID == d.ID; })) out.push_back(d);
      }
    }
  }
  return out;
}

void Client::CheckFamily() {
  std::lock_guard lock(mu);
  int64_t now = nowMs();
  bool changed = false;
  for (auto& [login, e] : st_->Family) {
    // The limit must be passed, not just reached: a device seen at time 0 is still pending at
    // 86,400,000 ms and unconfirmed one millisecond later. The secret stays, so a late proof can
    // still confirm the device.
    if (e.State == "pending" && !e.Warned && now - e.SeenAt > kUnconfirmedAfterMs) {
      e.State = "unconfirmed";
      e.Warned = true;
      changed = true;
      postFamily("unconfirmed", login, e.DeviceID);
    } else if (e.State == "waiting" && e.Expires > 0 && e.Expires < now) {
      // Only an invite that no device has answered expires, and an expiry of 0 means it does not.
      // Without its secret it can no longer be claimed.
      e.State = "expired";
      e.Secret.clear();
      changed = true;
      postFamily("expired", login);
    }
  }
  if (changed) persistLocked();
}

base::Status Client::ForgetFamily(const std::string& login) {
  std::lock_guard lock(mu);
  if (!st_->Family.erase(login)) return ErrNoFamilyInvite;
  // More than one device may point to this login, so the whole map is walked. The erase returns
  // the next position, which is why only the other branch advances.
  for (auto it = st_->FamilyWait.begin(); it != st_->FamilyWait.end();) {
    if (it->second == login) {
      // No longer an answer to an invite: it waits for the user's check like any new device.
      st_->NewDevices[it->first] = true;
      it = st_->FamilyWait.erase(it);
    } else {
      ++it;
    }
  }
  persistLocked();
  postFamily("forgotten", login);
  return base::Status::Ok();
}

// Returns copies with their secrets removed, newest first. Entries created at the same moment keep
// their order from the book.
std::vector<store::FamilyEntry> Client::FamilyEntries() {
  std::vector<store::FamilyEntry> out;
  {
    std::lock_guard lock(mu);
    for (const auto& [login, e] : st_->Family) {
      out.push_back(e);
      out.back().Secret.clear();
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const store::FamilyEntry& a, const store::FamilyEntry& b) { return a.Created > b.Created; });
  return out;
}

std::optional<store::FamilyJoin> Client::FamilyJoined() {
  std::lock_guard lock(mu);
  if (!st_->FamilyJoin) return std::nullopt;
  store::FamilyJoin j = *st_->FamilyJoin;
  // Only the copy loses its secret; the stored record keeps it.
  j.Secret.clear();
  return j;
}

// The order of the checks decides the answer: bad key signatures outrank everything, then comes
// the state of an invite, then new, then changed.
std::string Client::DeviceTrust(uint64_t device) {
  std::lock_guard lock(mu);
  const proto::Device* d = findDeviceLocked(device).first;
  if (d && !e2e::VerifyDeviceKeys(d->SignKey, d->DHKey, d->DHSig)) return "invalid";
  if (auto w = st_->FamilyWait.find(device); w != st_->FamilyWait.end()) {
    auto e = st_->Family.find(w->second);
    // The entry's state is passed on only when it speaks of this very device; for another device
    // that waits under the same login the answer is "pending".
    if (e != st_->Family.end() && e->second.DeviceID == device &&
        (e->second.State == "mismatch" || e->second.State == "unconfirmed")) {
      return e->second.State;
    }
    return "pending";
  }
  if (st_->NewDevices.contains(device)) return "new";
  if (auto k = st_->KnownKeys.find(device); d && k != st_->KnownKeys.end() && k->second != d->SignKey) return "changed";
  return "trusted";
}

std::string Client::DeviceConfirmation(uint64_t device) {
  std::lock_guard lock(mu);
  auto k = st_->KnownKeys.find(device);
  if (k == st_->KnownKeys.end()) return "";
  // A confirmation belongs to a key, not just to a device: once the known key differs from the
  // confirmed one, it no longer counts.
  if (auto c = st_->Confirmed.find(device); c != st_->Confirmed.end() && c->second.Key == k->second) {
    return c->second.How;
  }
  // On an account that itself joined through a family invite, the key in the join record's By
  // field and the pinned owner keys count as confirmed by that invite.
  if (st_->FamilyJoin) {
    const auto& owners = st_->PinnedOwnerKeys;
    if (k->second == st_->FamilyJoin->By || std::find(owners.begin(), owners.end(), k->second) != owners.end()) {
      return "invite";
    }
  }
  return "";
}

std::string Client::UpdateChannelName() {
  std::lock_guard lock(mu);
  // Any stored value other than "family" reads as "stable", the empty default included.
  return st_->UpdateChannel == "family" ? "family" : "stable";
}

// The stable channel is stored as an empty string. An unknown name returns before anything is
// changed or saved.
base::Status Client::SetUpdateChannel(const std::string& name) {
  std::lock_guard lock(mu);
  if (name.empty() || name == "stable") {
    st_->UpdateChannel.clear();
  } else if (name == "family") {
    st_->UpdateChannel = "family";
  } else {
    return ErrChannelName;
  }
  persistLocked();
  return base::Status::Ok();
}

bool Client::ServerHasFamily() { return (serverFeatures() & proto::FeatureFamily) != 0; }
bool Client::ServerSharesTimeZones() { return (serverFeatures() & proto::FeatureTimeZones) != 0; }
base::Bytes Client::SignKey() const { return id_.SignPub(); }

}  // namespace velmora::client
