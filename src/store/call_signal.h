// The plaintext of one call signal between two devices (field 10 of the device-to-device envelope),
// and a device as a call party. The signal is sealed to the one receiving device; the server only
// carries it.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/json.h"
#include "proto/call.h"
#include "proto/record.h"

namespace velmora::store {

// Signal kinds as they travel. Kinds 8 to 11 carry the page's own text in Data.
enum CallKind : uint64_t {
  kCallRing = 1,
  kCallJoin = 2,
  kCallWelcome = 3,
  kCallLeave = 4,
  kCallDecline = 5,
  kCallBusy = 6,
  kCallFull = 7,
  kCallOffer = 8,
  kCallAnswer = 9,
  kCallCandidate = 10,
  kCallMedia = 11,
};

struct CallSignal {
  base::Bytes CallID;  // 16 random bytes drawn by the caller
  uint64_t RoomID = 0;
  uint64_t Kind = 0;
  bool Video = false;
  std::string Data;  // opaque page text for kinds 8 to 11
  int64_t Time = 0;  // the sender's clock, Unix ms

  static constexpr auto fields() {
    using proto::F;
    return std::tuple{F(1, &CallSignal::CallID), F(2, &CallSignal::RoomID), F(3, &CallSignal::Kind),
                      F(4, &CallSignal::Video),  F(5, &CallSignal::Data),   F(6, &CallSignal::Time)};
  }
  VELMORA_RECORD(CallSignal)
};

// The class the carrying request 80 tells the server: a ring, a change in who takes part, or
// nothing the server acts on.
inline uint64_t RingFor(uint64_t kind) {
  switch (kind) {
    case kCallRing:
      return proto::kRingCall;
    case kCallJoin:
    case kCallLeave:
    case kCallDecline:
      return proto::kRingChange;
    default:
      return proto::kRingNone;
  }
}

// One device as a call party.
struct CallPeer {
  uint64_t Device = 0;
  uint64_t UserID = 0;
  std::string User;  // the owner's login
  bool operator==(const CallPeer&) const = default;
};

inline void to_json(base::Json& j, const CallPeer& p) {
  j = base::Json{{"device", p.Device}, {"userId", p.UserID}, {"user", p.User}};
}

}  // namespace velmora::store
