/*
 * Turns the client's agent records into the structures and JSON the page reads, and errors about
 * agents into the user's text. Data passes in two steps: myAgent and cloudAgent copy the fields,
 * then ToJson writes them under fixed keys. Errors take one of two ways, explainAgents for the
 * server's refusals and explainCloud for the gateway's, and both hand what they do not recognize
 * to explain(). The functions keep no state between calls.
 */
#include "desktop/agents.h"

#include "client/admin.h"
#include "desktop/explain.h"
#include "proto/session.h"
#include "proto/types.h"

namespace velmora::desktop {
namespace {

const base::Error ErrOldServer = base::Error::New(
    "сервер ещё старый: настраивать агентов по одному и удалять их можно после обновления сервера");
const base::Error ErrNoSuchAgent = base::Error::New("такого агента у вас нет: обновите список");

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Starts from an explicit array, so an empty list is written as [] and not as null.
base::OrderedJson ids(const std::vector<uint64_t>& v) {
  base::OrderedJson j = base::OrderedJson::array();
  for (uint64_t id : v) j.push_back(id);
  return j;
}

// The code decides first and the text only refines it. Text is matched by fragments of the
// gateway's English wording, so a change of that wording moves the user to a more general message.
std::string gatewayText(const agentadmin::Error& g) {
  const std::string& t = g.Text;
  if (g.Code == "join") {
    // For example, code "join" with a text containing "exists" gives the taken-login message;
    // other join failures show the gateway's own words after the prefix.
    if (contains(t, "taken") || contains(t, "exists")) return "такой логин уже занят на сервере, выберите другой";
    return "агент не смог вступить: " + t;
  }
  if (g.Code == "clock") return "часы на этом устройстве сбиты больше чем на 5 минут: поправьте время и повторите";
  if (g.Code == "limit") return "слишком много агентов или попыток, попробуйте позже";
  if (g.Code == "taken") return "такой логин уже занят, выберите другой";
  if (g.Code == "locked") {
    return "агент заперт: сервер перезапускался, а ключа к агенту на этом устройстве нет. Откройте его прежней "
           "ссылкой (попросите Claude что-нибудь сделать в Velmora) или сделайте новую ссылку с устройства, "
           "которым его подключали, либо подключите нового агента";
  }
  if (g.Code == "bad_name") return "логин агента: латиница, цифры, _ - ., от 2 до 32 символов, с буквы или цифры";
  if (g.Code == "no_agent") return "на шлюзе нет такого агента: обновите список";
  if (g.Code == "not_yours") {
    // Must be tested before the general answer below: both share the code "not_yours", but here
    // the agent is off for good and another device would not help.
    if (contains(t, "turned off")) {
      return "приглашение создано другим аккаунтом, поэтому шлюз отключил этого агента навсегда; пусть автор "
             "приглашения его заблокирует";
    }
    return "это не ваш агент, или это устройство отозвано: управлять агентом можно с любого своего действующего "
           "устройства";
  }
  // Reached only by codes not handled above, so from here on the text alone decides. The last line
  // keeps the gateway's words visible for a refusal that nothing matched.
  if (contains(t, "unknown operation")) return "шлюз на сервере старый: владельцу нужно обновить сервер (update-server.bat)";
  if (contains(t, "could not leave its rooms")) {
    return "ссылка отключена, но агент не смог выйти из комнат: уберите его из комнат вручную или удалите агента";
  }
  if (contains(t, "could not ask the server") || contains(t, "could not reach the server")) {
    return "шлюз не смог спросить у сервера, чей это агент: попробуйте через минуту (если агент уже подключился, "
           "нажмите «Новая ссылка»)";
  }
  return "шлюз отказал: " + t;
}

}  // namespace

base::OrderedJson MyAgent::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["name"] = Name;
  j["online"] = Online;
  j["disabled"] = Disabled;
  j["created"] = Created;
  j["muted"] = Muted;
  j["rooms"] = ids(Rooms);
  j["shared"] = Shared;
  return j;
}

base::OrderedJson AgentSettings::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["muted"] = Muted;
  j["rooms"] = ids(Rooms);
  return j;
}

base::OrderedJson CloudAgent::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["name"] = Name;
  j["linked"] = Linked;
  j["connected"] = Connected;
  j["readOnly"] = ReadOnly;
  j["created"] = Created;
  // Spelled with an underscore, unlike "readOnly"; the keys are what the reader of this JSON looks
  // up, so they cannot be renamed on this side alone.
  j["last_used"] = LastUsed;
  j["locked"] = Locked;
  return j;
}

// Flattens the nested rules: Muted, Rooms and Shared become direct fields of the page's record.
MyAgent myAgent(const proto::AgentInfo& a) {
  return MyAgent{.ID = a.ID, .Name = a.Username, .Online = a.Online, .Disabled = a.Disabled, .Created = a.Created,
                 .Muted = a.Rules.Muted, .Rooms = a.Rules.Rooms, .Shared = a.Rules.Shared};
}

CloudAgent cloudAgent(const agentadmin::Agent& a) {
  return CloudAgent{.Name = a.Name, .Linked = a.Linked, .Connected = a.Connected, .ReadOnly = a.ReadOnly,
                    .Created = a.Created, .LastUsed = a.LastUsed, .Locked = a.Locked};
}

base::OrderedJson cloudLinkJson(const client::CloudLink& l) {
  base::OrderedJson j = base::OrderedJson::object();
  j["agent"] = l.Agent;
  j["url"] = l.URL;
  j["header"] = l.Header;
  return j;
}

// Two cases get their own text, an old server and an agent that was not found. Here "not found"
// can name the agent, where the general explain() is not told what was missing.
base::Error explainAgents(const base::Error& err) {
  if (err.Is(client::errServerTooOld)) return ErrOldServer;
  if (const proto::Error* e = err.As<proto::Error>(); e && e->Code == proto::CodeNotFound) return ErrNoSuchAgent;
  return explain(err);
}

// A missing gateway is checked first. An error that did not come from the gateway, such as a lost
// connection, has no gateway error inside and goes to explain().
base::Error explainCloud(const base::Error& err) {
  if (err.Is(client::ErrNoGateway)) {
    return base::Error::New(
        "на сервере нет шлюза для Claude в облаке: владельцу нужно обновить сервер и включить шлюз (setup-agent.bat)");
  }
  const agentadmin::Error* g = err.As<agentadmin::Error>();
  if (!g) return explain(err);
  return base::Error::New(gatewayText(*g));
}

}  // namespace velmora::desktop
