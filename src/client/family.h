// Family invites: the proof an invited device gives of the invite's secret, the flags read from a
// family phone's health report, and the errors of the family operations of `Client`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "proto/delivery.h"
#include "store/state_records.h"

namespace velmora::client {

inline const base::Error ErrInviterAbsent = base::Error::New("client: the inviting device is not in a shared room yet");
inline const base::Error ErrNotFamilyDevice = base::Error::New("client: this device did not join with a family invite");
inline const base::Error ErrHealthTooLarge = base::Error::New("client: health report too large");
inline const base::Error ErrNoFamilyInvite = base::Error::New("client: no such family invite");
inline const base::Error ErrChannelName = base::Error::New("client: channel is family or stable");

// The label in front of every proof, its closing zero byte included: every device of the system
// must use the same bytes, or no proof would ever match.
inline constexpr std::string_view kFamilyProofLabel{"velmora-family-proof-v1\0", 24};

// The largest health report, as JSON text, that is sent or taken in.
inline constexpr size_t kMaxHealthJSON = 4096;

// A family invite made on this device: the server's invite and the secret the link carries.
struct FamilyInvite {
  proto::Invite Invite;
  base::Bytes Secret;
};

// HMAC-SHA256 under the invite secret over the label, the login, a zero byte and the signing key.
base::Bytes InviteProof(base::BytesView secret, std::string_view login, base::BytesView signKey);
// Compares two proofs without an early exit, so the time taken tells nothing of where they differ.
bool SameProof(base::BytesView a, base::BytesView b);

// The red flags (attention now) and yellow flags (worth a look) of a report received at
// `reportTime`, each in its fixed order; no report gives none.
std::pair<std::vector<std::string>, std::vector<std::string>> FamilyFlags(const std::optional<store::FamilyHealth>& h,
                                                                          int64_t reportTime, int64_t nowMs);

}  // namespace velmora::client
