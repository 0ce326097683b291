// The room cache and what each room description teaches about its members' devices: trust on
// first use for users seen the first time, a held-back new device of a known user, a changed or
// invalid key that stays unread until the user decides.
#include "client/rooms.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "client/client.h"
#include "e2e/safety_number.h"

namespace velmora::client {
// Sizes are compared first so that std::equal cannot read past the end of b; unsigned char is
// needed because std::tolower is undefined for negative values.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

namespace {

}  // namespace

std::string chainKey(uint64_t device, uint64_t keyID) {
  return std::to_string(device) + "/" + std::to_string(keyID);
}

// The caller holds mu. Devices are judged in two passes: the first holds back unpinned devices of
// known users, the second pins keys through checkDeviceLocked. Swapped, the first would find new
// devices with valid keys already pinned and hold none of them back.
void Client::setRoomLocked(const proto::Room& r) {
  auto room = std::make_shared<const proto::Room>(r);
  rooms_[r.ID] = room;
  if (r.RetentionSecs != 0) {
    st_->Retention[r.ID] = r.RetentionSecs;
  } else {
    st_->Retention.erase(r.ID);
  }
  // A sender key serves one epoch. With a key for epoch 1 and a room now at 2, both the key and
  // the record of who has it go, so the next key is handed out afresh.
  if (auto it = st_->SenderKeys.find(r.ID); it != st_->SenderKeys.end() && it->second.Epoch != r.Epoch) {
    st_->SenderKeys.erase(it);
    st_->Distributed.erase(r.ID);
  }
  bool trusted = false;
  for (const proto::Member& m : room->Members) {
    // Taken before this member's devices are pinned below, so a user first seen with two devices
    // has neither held back.
    bool known = st_->KnownUsers.contains(m.UserID) ||
                 std::any_of(m.Devices.begin(), m.Devices.end(),
                             [&](const proto::Device& d) { return st_->KnownKeys.contains(d.ID); });
    bool autoTrust = trustNew_ || (!st_->BotLogin.empty() && m.Role == 3 && equalFold(m.Username, st_->BotLogin));
    for (const proto::Device& d : m.Devices) {
      auto k = st_->KnownKeys.find(d.ID);
      if (k == st_->KnownKeys.end()) {
        if (familyExpectsLocked(m.Username, d)) continue;
        if (known && !autoTrust) {
          st_->NewDevices[d.ID] = true;
          warnLocked(base::Sprintf("%s has a new device %d; compare safety numbers before trusting it (velmora verify %s)",
                                   m.Username, d.ID, m.Username),
                     d.ID);
        }
      } else if (autoTrust && st_->NewDevices.contains(d.ID) && k->second == d.SignKey) {
        st_->NewDevices.erase(d.ID);
        // With the device gone from the sets, it counts as lacking the sender key in every room
        // and can be handed it again.
        for (auto& [id, set] : st_->Distributed) set.erase(d.ID);
        trusted = true;
      }
    }
    for (const proto::Device& d : m.Devices) (void)checkDeviceLocked(d);
    // A user listed without devices stays unknown, so a device that appears later still counts as
    // first use.
    if (!m.Devices.empty()) st_->KnownUsers[m.UserID] = true;
  }
  if (trusted) syncAsync();
  if (!familyLate_.empty()) retryFamilyLateLocked();
}

// True means usable now. A valid key is pinned even for a held device, which then still returns
// false; a changed key leaves the old pin in place.
bool Client::checkDeviceLocked(const proto::Device& d) {
  if (!e2e::VerifyDeviceKeys(d.SignKey, d.DHKey, d.DHSig)) {
    warnLocked(base::Sprintf("device %d has an invalid key signature, ignoring it", d.ID), d.ID);
    return false;
  }
  auto k = st_->KnownKeys.find(d.ID);
  if (k != st_->KnownKeys.end() && k->second != d.SignKey) {
    warnLocked(base::Sprintf("device %d changed its identity key; ignoring it until verified", d.ID), d.ID);
    return false;
  }
  st_->KnownKeys[d.ID] = d.SignKey;
  return !st_->NewDevices.contains(d.ID) && !st_->FamilyWait.contains(d.ID);
}

// The pointers lead into a cached description, so keep mu held while using them.
std::pair<const proto::Device*, const proto::Member*> Client::findDeviceLocked(uint64_t device) {
  for (const auto& [id, room] : rooms_) {
    for (const proto::Member& m : room->Members) {
      for (const proto::Device& d : m.Devices) {
        if (d.ID == device) return {&d, &m};
      }
    }
  }
  return {nullptr, nullptr};
}

// Unlike checkDeviceLocked this neither pins nor warns: a device without a pin is refused.
std::pair<const proto::Device*, const proto::Member*> Client::trustedDeviceLocked(uint64_t device) {
  auto [d, m] = findDeviceLocked(device);
  if (!d || st_->NewDevices.contains(device) || st_->FamilyWait.contains(device)) return {nullptr, nullptr};
  if (!e2e::VerifyDeviceKeys(d->SignKey, d->DHKey, d->DHSig)) return {nullptr, nullptr};
  auto k = st_->KnownKeys.find(device);
  if (k == st_->KnownKeys.end() || k->second != d->SignKey) return {nullptr, nullptr};
  return {d, m};
}

store::Line Client::senderLocked(uint64_t device) {
  store::Line l;
  auto [d, m] = findDeviceLocked(device);
  if (!d) {
    l.From = "?";
    return l;
  }
  l.From = m->Username;
  l.Agent = m->Role == 3;
  l.Phone = (d->Caps & proto::CapPhone) != 0;
  return l;
}

std::vector<proto::Room> Client::CachedRooms() {
  std::lock_guard lock(mu);
  std::vector<proto::Room> out;
  out.reserve(rooms_.size());
  for (const auto& [id, r] : rooms_) out.push_back(*r);
  return out;
}

// The returned snapshot stays valid after setRoomLocked puts a newer description in the cache.
std::shared_ptr<const proto::Room> Client::Room(uint64_t room) {
  std::lock_guard lock(mu);
  auto it = rooms_.find(room);
  return it == rooms_.end() ? nullptr : it->second;
}

// Works from the pinned key, not from the latest room description, so a held device has a number
// too.
base::Result<std::string> Client::SafetyNumber(uint64_t device) {
  std::lock_guard lock(mu);
  auto k = st_->KnownKeys.find(device);
  if (k == st_->KnownKeys.end()) return errUnknownDevice;
  return e2e::SafetyNumber(id_.SignPub(), k->second);
}

}  // namespace velmora::client
