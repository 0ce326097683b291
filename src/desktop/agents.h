// The user's own agents and cloud agents as the page's agent settings read them, and the Russian
// texts of their failures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agentadmin/records.h"
#include "base/error.h"
#include "base/json.h"
#include "client/cloud_agents.h"
#include "proto/admin.h"

namespace velmora::desktop {

struct MyAgent {
  uint64_t ID = 0;
  std::string Name;
  bool Online = false;
  bool Disabled = false;
  int64_t Created = 0;
  bool Muted = false;
  std::vector<uint64_t> Rooms;
  bool Shared = false;
  base::OrderedJson ToJson() const;
};

// The older permissions shared by all of the user's agents.
struct AgentSettings {
  bool Muted = false;
  std::vector<uint64_t> Rooms;
  base::OrderedJson ToJson() const;
};

struct CloudAgent {
  std::string Name;
  bool Linked = false;
  bool Connected = false;
  bool ReadOnly = false;
  int64_t Created = 0;
  int64_t LastUsed = 0;
  bool Locked = false;
  base::OrderedJson ToJson() const;
};

MyAgent myAgent(const proto::AgentInfo& a);
CloudAgent cloudAgent(const agentadmin::Agent& a);
// {"agent", "url", "header"}: what the user copies into the assistant's connector.
base::OrderedJson cloudLinkJson(const client::CloudLink& l);

// Failures of the own-agent requests.
base::Error explainAgents(const base::Error& err);
// Failures of the gateway requests: the gateway's codes first, then the shared translation.
base::Error explainCloud(const base::Error& err);

}  // namespace velmora::desktop
