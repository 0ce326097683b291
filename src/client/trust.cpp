// The user's decisions on device trust: listing the devices that wait, the safety number of a
// changed key, accepting one device after the numbers were compared, and trusting every new device
// for the rest of the session. The rules applied at each room update live with the room cache.
#include <algorithm>

#include "client/client.h"
#include "client/rooms.h"
#include "e2e/safety_number.h"

namespace velmora::client {

std::vector<uint64_t> Client::NewDevices() {
  std::lock_guard lock(mu);
  std::vector<uint64_t> out;
  for (const auto& [id, on] : st_->NewDevices) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

base::Result<proto::Device> Client::changedDeviceLocked(uint64_t device) {
  const proto::Device* d = findDeviceLocked(device).first;
  if (!d) return errUnknownDevice;
  if (!e2e::VerifyDeviceKeys(d->SignKey, d->DHKey, d->DHSig)) return errInvalidDeviceKey;
  if (auto k = st_->KnownKeys.find(device); k != st_->KnownKeys.end() && k->second == d->SignKey) {
    return errKeyNotChanged;
  }
  return *d;
}

base::Result<std::string> Client::NewSafetyNumber(uint64_t device) {
  std::lock_guard lock(mu);
  VELMORA_ASSIGN_OR_RETURN(proto::Device d, changedDeviceLocked(device));
  return e2e::SafetyNumber(id_.SignPub(), d.SignKey);
}

base::Status Client::AcceptDeviceKey(uint64_t device) {
  {
    std::lock_guard lock(mu);
    if (!acceptFamilyCodeLocked(device)) {
      auto forget = [&](uint64_t id) {
        st_->NewDevices.erase(id);
        for (auto& [room, set] : st_->Distributed) set.erase(id);
      };
      const proto::Device* d = findDeviceLocked(device).first;
      auto k = st_->KnownKeys.find(device);
      // A waiting new device whose recorded key is still the one it shows; a key that does not
      // verify is never accepted, whatever was recorded for it.
      if (st_->NewDevices.contains(device) && d && k != st_->KnownKeys.end() && k->second == d->SignKey &&
          e2e::VerifyDeviceKeys(d->SignKey, d->DHKey, d->DHSig)) {
        st_->Confirmed[device] = store::Confirmation{.How = "code", .Key = k->second, .At = nowMs()};
        forget(device);
      } else {
        VELMORA_ASSIGN_OR_RETURN(proto::Device changed, changedDeviceLocked(device));
        st_->KnownKeys[device] = changed.SignKey;
        st_->Confirmed[device] = store::Confirmation{.How = "code", .Key = changed.SignKey, .At = nowMs()};
        forget(device);
      }
      persistLocked();
    }
  }
  // What the server kept for this device because it was not read comes again.
  (void)request(proto::TypeSync, proto::Empty{});
  return base::Status::Ok();
}

void Client::TrustNewDevices() {
  std::lock_guard lock(mu);
  trustNew_ = true;
  if (st_->NewDevices.empty()) return;
  for (const auto& [id, on] : st_->NewDevices) {
    for (auto& [room, set] : st_->Distributed) set.erase(id);
  }
  st_->NewDevices.clear();
  persistLocked();
}

}  // namespace velmora::client
