// The page's agent settings: the user's own agents with their permissions, and cloud agents
// through the server's agent gateway. Deleting an agent removes it from the gateway first, so no
// cloud connection is left to an account that is gone.
#include "desktop/agents.h"
#include "desktop/app.h"
#include "desktop/explain.h"
#include "desktop/send.h"
#include "store/search_text.h"

namespace velmora::desktop {
namespace {

const base::Error ErrNoSuchAgent = base::Error::New("такого агента у вас нет: обновите список");

}  // namespace

base::Result<std::vector<MyAgent>> App::MyAgents() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto list = c->MyAgents();
  if (!list.ok()) return explainAgents(list.error());
  std::vector<MyAgent> out;
  for (const proto::AgentInfo& a : *list) out.push_back(myAgent(a));
  return out;
}

base::Result<MyAgent> App::SetAgentRules(uint64_t agent, bool muted, const std::vector<uint64_t>& rooms) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  // Saved from here, the agent has permissions of its own from now on.
  auto a = c->SetAgentRules(agent, muted, rooms, false);
  if (!a.ok()) return explainAgents(a.error());
  return myAgent(*a);
}

base::Status App::DeleteAgent(uint64_t agent) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto list = c->MyAgents();
  if (!list.ok()) return explainAgents(list.error());
  const proto::AgentInfo* found = nullptr;
  for (const proto::AgentInfo& a : *list) {
    if (a.ID == agent) found = &a;
  }
  if (!found) return ErrNoSuchAgent;
  // Nothing at the gateway (no gateway, "no_agent", "not_yours") is not a failure here.
  auto cloud = c->DeleteCloudAgent(base::Context::Background(), found->Username);
  if (!cloud.ok()) return explainCloud(cloud.error());
  if (base::Status st = c->DeleteAgent(agent); !st.ok()) return explainAgents(st.error());
  return base::Status::Ok();
}

base::Result<AgentSettings> App::GetAgentSettings() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto s = c->MySettings();
  if (!s.ok()) return explain(s.error());
  return AgentSettings{.Muted = s->AgentMuted, .Rooms = s->AgentRooms};
}

base::Status App::SetAgentSettings(const AgentSettings& s) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto now = c->MySettings();
  if (!now.ok()) return explain(now.error());
  now->AgentMuted = s.Muted;
  now->AgentRooms = s.Rooms;
  if (auto saved = c->SetMySettings(*now); !saved.ok()) return explain(saved.error());
  return base::Status::Ok();
}

base::Result<std::vector<CloudAgent>> App::CloudAgents() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto list = c->CloudAgents(base::Context::Background());
  if (!list.ok()) return explainCloud(list.error());
  std::vector<CloudAgent> out;
  for (const agentadmin::Agent& a : *list) out.push_back(cloudAgent(a));
  return out;
}

base::Result<client::CloudLink> App::ConnectCloudAgent(const std::string& name, bool readOnly) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto link = c->ConnectCloudAgent(base::Context::Background(), store::lowerText(trimSpace(name)), readOnly);
  if (!link.ok()) return explainCloud(link.error());
  return *link;
}

base::Result<client::CloudLink> App::NewCloudLink(const std::string& name, bool readOnly) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto link = c->NewCloudLink(base::Context::Background(), name, readOnly);
  if (!link.ok()) return explainCloud(link.error());
  return *link;
}

base::Status App::RevokeCloudLink(const std::string& name) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  if (base::Status st = c->RevokeCloudLink(base::Context::Background(), name); !st.ok()) {
    return explainCloud(st.error());
  }
  return base::Status::Ok();
}

}  // namespace velmora::desktop
