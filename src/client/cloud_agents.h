// Cloud agents through the agent gateway of the account's server: what a connection to Claude in
// the cloud hands the user, and the client's own failure texts of that exchange.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace velmora::client {

inline const base::Error ErrNoGateway =
    base::Error::New("client: the server has no agent gateway for Claude in the cloud");

// What the user copies into the assistant's connector settings.
struct CloudLink {
  std::string Agent;   // the agent's login
  std::string URL;     // "https://" + server + "/mcp"
  std::string Header;  // "Bearer " + the token
  bool operator==(const CloudLink&) const = default;
};

// The invite link a new cloud agent joins with: the query keys `invite`, `owner` (when not empty)
// and `pin` (a self-signed server's, when one is stored) in key order, form-encoded; never an edge,
// since the gateway sits beside the server.
std::string agentInviteLink(const std::string& server, const std::string& code, const std::string& owner,
                            const std::string& pin, bool insecure);

// The most of a gateway answer that is read; a longer one is cut and then fails to decode.
inline constexpr size_t kGatewayReplyLimit = 65536;

}  // namespace velmora::client
