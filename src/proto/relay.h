// Records of the server's relay for file links: the sealed frames of a device-to-device transfer
// pass through the server when the two devices cannot reach each other, paced at a rate the server
// sets. Rates are in units of 1024 bytes per second.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "proto/record.h"

namespace velmora::proto {

// Reply to 240 and 241. The client only reads it; MarshalTo serves the test server.
struct LinkInfo {
  bool Allowed = false;
  uint64_t MinMB = 0;     // files above this many MiB go by link; 0: no value
  uint64_t Kbps = 0;      // 0: the server relays nothing (in a pipe: no pacing)
  uint64_t CallKbps = 0;  // the lower rate while a call runs; 0: no separate rate
  static constexpr auto fields() {
    return std::tuple{F(1, &LinkInfo::Allowed), F(2, &LinkInfo::MinMB), F(3, &LinkInfo::Kbps),
                      F(4, &LinkInfo::CallKbps)};
  }
  VELMORA_RECORD(LinkInfo)
};

// Request and push 241.
struct LinkOpen {
  uint64_t Room = 0;
  uint64_t Peer = 0;     // request: the device asked to send; push: the device that opened
  base::Bytes Session;   // 16 bytes chosen by the opening device
  uint64_t Kbps = 0;     // push only: the rate for this end
  static constexpr auto fields() {
    return std::tuple{F(1, &LinkOpen::Room), F(2, &LinkOpen::Peer), F(3, &LinkOpen::Session),
                      F(4, &LinkOpen::Kbps)};
  }
  VELMORA_RECORD(LinkOpen)
};

// Request and push 242.
struct LinkData {
  base::Bytes Session;
  base::Bytes Body;  // one sealed frame, passed on unchanged
  static constexpr auto fields() { return std::tuple{F(1, &LinkData::Session), F(2, &LinkData::Body)}; }
  VELMORA_RECORD(LinkData)
};

// Reply of type 243 to 242: the piece cannot be taken yet. The client only reads it; MarshalTo
// serves the test server.
struct LinkWait {
  uint64_t RetryMs = 0;  // the sender waits at least 1 ms
  uint64_t Kbps = 0;     // 0: keep the current rate
  static constexpr auto fields() { return std::tuple{F(1, &LinkWait::RetryMs), F(2, &LinkWait::Kbps)}; }
  VELMORA_RECORD(LinkWait)
};

// Request and push 244.
struct LinkClose {
  base::Bytes Session;
  uint64_t Code = 0;  // this client always sends 1 and reads no meaning from a pushed one
  static constexpr auto fields() { return std::tuple{F(1, &LinkClose::Session), F(2, &LinkClose::Code)}; }
  VELMORA_RECORD(LinkClose)
};

}  // namespace velmora::proto
