// Records of the server's edge relays and of the probe that tests whether the direct path to the
// server stalls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proto/record.h"

namespace velmora::proto {

// One relay server. The client only reads it; MarshalTo serves the test server.
struct EdgeInfo {
  std::string Name;
  std::string Addr;  // "host:port"
  std::string Region;
  static constexpr auto fields() {
    return std::tuple{F(1, &EdgeInfo::Name), F(2, &EdgeInfo::Addr), F(3, &EdgeInfo::Region)};
  }
  VELMORA_RECORD(EdgeInfo)
};

// Reply to 224, in the server's order. An entry that fails to decode is still added and its error
// fails the whole list. The client only reads it; MarshalTo serves the test server.
struct EdgeList {
  std::vector<EdgeInfo> Edges;
  static constexpr auto fields() { return std::tuple{F(1, &EdgeList::Edges)}; }
  VELMORA_RECORD(EdgeList)
};

// The size of every probe this client sends.
inline constexpr uint64_t kProbeSize = 32768;

// Request 226; the server answers with a frame of type 227.
struct Probe {
  uint64_t Size = 0;
  static constexpr auto fields() { return std::tuple{F(1, &Probe::Size)}; }
  VELMORA_RECORD(Probe)
};

}  // namespace velmora::proto
