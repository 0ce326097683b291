// The control record between a device that wants a linked file and the device that offers it
// (field 12 of the envelope): get, accept, deny, busy and cancel, sealed to exactly one device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "proto/record.h"

namespace velmora::store {

enum LinkSignalKind : uint64_t {
  kLinkGet = 1,
  kLinkAccept = 2,
  kLinkDeny = 3,
  kLinkBusy = 4,
  kLinkCancel = 5,
};

struct LinkSignal {
  base::Bytes Offer;    // 16 bytes
  base::Bytes Session;  // 16 random bytes chosen by the getter for one attempt
  uint64_t Kind = 0;
  uint64_t From = 0;  // get: the first chunk still needed
  base::Bytes Key;    // accept: the 32-byte session key
  std::vector<std::string> Nets;  // get: home networks as "a.b.c.d/len"
  std::vector<std::string> Lan;   // get or accept: listening addresses as "a.b.c.d:port"
  uint64_t Reason = 0;  // deny or busy
  uint64_t After = 0;   // busy: seconds to wait before asking again
  int64_t Time = 0;     // the sender's clock, Unix ms

  static constexpr auto fields() {
    using proto::F;
    return std::tuple{F(1, &LinkSignal::Offer), F(2, &LinkSignal::Session), F(3, &LinkSignal::Kind),
                      F(4, &LinkSignal::From),  F(5, &LinkSignal::Key),     F(6, &LinkSignal::Nets),
                      F(7, &LinkSignal::Lan),   F(8, &LinkSignal::Reason),  F(9, &LinkSignal::After),
                      F(10, &LinkSignal::Time)};
  }
  VELMORA_RECORD(LinkSignal)
};

}  // namespace velmora::store
