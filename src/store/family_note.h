// The device-to-device family message (field 11 of the envelope): the invited device's proof, the
// inviter's note that a family device was confirmed, and the invited device's health report.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "proto/record.h"

namespace velmora::store {

enum FamilyNoteKind : uint64_t {
  kFamilyProof = 1,
  kFamilyConfirmed = 2,
  kFamilyHealth = 3,
};

struct FamilyNote {
  uint64_t Kind = 0;
  std::string Login;  // the invited, confirmed or sending login, by kind
  base::Bytes Proof;  // kind 1: the 32-byte invite proof
  uint64_t Device = 0;  // kind 2: the confirmed device
  base::Bytes SignKey;  // kind 2: its signing key
  std::string Health;   // kind 3: the health report as JSON text
  int64_t Time = 0;     // Unix ms

  static constexpr auto fields() {
    using proto::F;
    return std::tuple{F(1, &FamilyNote::Kind),    F(2, &FamilyNote::Login),  F(3, &FamilyNote::Proof),
                      F(4, &FamilyNote::Device),  F(5, &FamilyNote::SignKey), F(6, &FamilyNote::Health),
                      F(7, &FamilyNote::Time)};
  }
  VELMORA_RECORD(FamilyNote)
};

}  // namespace velmora::store
