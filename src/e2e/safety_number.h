// The safety number two users compare to confirm each other's keys: 12 groups of 5 digits from a
// SHA-256 over both keys, the same whichever side computes it.
#pragma once

#include <string>

#include "base/bytes.h"

namespace velmora::e2e {

// 71 characters: 12 five-digit groups (leading zeros kept) joined by single spaces.
std::string SafetyNumber(base::BytesView a, base::BytesView b);

}  // namespace velmora::e2e
