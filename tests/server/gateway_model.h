// What the test server's agent gateway keeps: its own key pair, the cloud agents it holds, the
// nonces it has seen, the requests that reached it, and the switches that make it misbehave. Part
// of the server's `World`, under the model's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agentadmin/records.h"
#include "base/bytes.h"
#include "e2e/identity.h"

namespace velmora::testserver {

struct CloudAgent {
  std::string Name;
  uint64_t UserID = 0;       // the agent's account
  uint64_t OwnerID = 0;      // the user who connected it
  base::Bytes ConnectedDH;   // the X25519 key of the device that connected it
  std::string Key;           // the agent's key, which a restart loses ("locked")
  std::string Token;         // the current connection token; empty when revoked
  bool ReadOnly = false;
  bool Locked = false;
  int64_t Created = 0;
  int64_t LastUsed = 0;
};

// How the gateway answers instead of doing its work.
enum class GatewayFault {
  kNone,
  kNotFound,    // 404, as a server without a gateway
  kBadGateway,  // 502, as a gateway that is down behind its proxy
  kNotJSON,     // 200 with an HTML page
  kOversize,    // 200 with a JSON reply of more than 64 KiB
  kRedirect,    // 302 to another place
  kForbidden,   // 403 with an empty JSON object
};

struct GatewayState {
  std::optional<e2e::Identity> id;  // made at start
  std::map<std::string, CloudAgent> agents;
  std::set<base::Bytes> nonces;
  std::vector<agentadmin::Request> requests;  // as they arrived, checked or not
  GatewayFault fault = GatewayFault::kNone;
  // When Code is not empty every request is refused with it (HTTP status `HTTP`, 200 by default).
  struct {
    std::string Code, Text;
    int HTTP = 200;
    std::string Reason;
  } refuse;
};

}  // namespace velmora::testserver
