// What every sealed service request shares: a status cache per service (its own lock, never held
// during a request) and the request itself, stamped, sealed to the service's key as device 0 and
// opened from it, with the reply's nonce to compare.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"

namespace velmora::client {

inline constexpr auto kServiceStatusFresh = std::chrono::seconds(30);

template <class Reply>
struct statusCache {
  std::mutex mu;
  std::optional<Reply> status;  // mu
  base::TimePoint when;         // mu
};

// An opened service reply and the nonce its request carried.
struct sealedReply {
  std::string body;
  std::string nonce;
};

}  // namespace velmora::client
