// Small rules shared by the room cache, the incoming-message path and device trust: the name of a
// receiver chain in the account record and the bound on messages held for a missing sender key.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace velmora::client {

inline const base::Error errUnknownDevice = base::Error::New("client: unknown device");
inline const base::Error errInvalidDeviceKey = base::Error::New("client: device key signature is invalid");
inline const base::Error errKeyNotChanged = base::Error::New("client: device key has not changed");
// Sending from the client core needs the messaging layer's outbox, which this build lacks.
inline const base::Error errNoOutbox = base::Error::New("client: sending needs the outbox, which is not available");

// Messages held while their sender key has not arrived; one more becomes a failed line at once.
inline constexpr size_t kMaxWaiting = 1000;

// "device/keyid" in decimal: the key of a receiver chain in "chains".
std::string chainKey(uint64_t device, uint64_t keyID);

}  // namespace velmora::client
