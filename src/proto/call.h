// Records of calls: the carrier of one sealed device-to-device signal (call and file-link signals
// alike), and the TURN/STUN servers with credentials for the calls' media paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "proto/record.h"

namespace velmora::proto {

// The signal's class for the server, which may use it to deliver in the background.
inline constexpr uint64_t kRingNone = 0;    // every other call signal and every file-link signal
inline constexpr uint64_t kRingCall = 1;    // a ring
inline constexpr uint64_t kRingChange = 2;  // a change in who takes part (join, leave, decline)

// Request and push 80.
struct CallSignal {
  uint64_t ToDevice = 0;  // request: the receiving device
  uint64_t SenderID = 0;  // push: set by the server; the client leaves it 0
  base::Bytes Body;       // the envelope sealed from the sending device to ToDevice
  uint64_t Ring = 0;
  static constexpr auto fields() {
    return std::tuple{F(1, &CallSignal::ToDevice), F(2, &CallSignal::SenderID), F(3, &CallSignal::Body),
                      F(4, &CallSignal::Ring)};
  }
  VELMORA_RECORD(CallSignal)
};

// One TURN/STUN server. The client only reads it; MarshalTo serves the test server.
struct TurnServer {
  std::vector<std::string> URLs;  // "stun:", "turn:" or "turns:" forms
  std::string Username;
  std::string Password;
  std::string Name;
  std::string Region;
  static constexpr auto fields() {
    return std::tuple{F(1, &TurnServer::URLs), F(2, &TurnServer::Username), F(3, &TurnServer::Password),
                      F(4, &TurnServer::Name), F(5, &TurnServer::Region)};
  }
  VELMORA_RECORD(TurnServer)
};

// Reply to 81. The top-level URLs and credentials serve servers that send no Servers list. The
// client only reads it; MarshalTo serves the test server.
struct TurnCreds {
  std::vector<std::string> URLs;
  std::string Username;
  std::string Password;
  uint64_t TTLSeconds = 0;
  std::vector<TurnServer> Servers;
  static constexpr auto fields() {
    return std::tuple{F(1, &TurnCreds::URLs), F(2, &TurnCreds::Username), F(3, &TurnCreds::Password),
                      F(4, &TurnCreds::TTLSeconds), F(5, &TurnCreds::Servers)};
  }
  VELMORA_RECORD(TurnCreds)
};

}  // namespace velmora::proto
