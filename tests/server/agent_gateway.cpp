/*
 * Answers signed JSON POSTs at "/agent-admin" over the server's in-memory World.
 * InstallAgentGateway registers a handler that passes each request to serve, which applies the
 * test switches and the checks of signature, clock, nonce and device, then hands the request and
 * the user it found to operate. The gateway state, with its agents, spent nonces, recorded
 * requests and switches, lives in the World and is touched only inside Locked, by requests and
 * test helpers alike. Install must run first, because sealing uses the identity it makes.
 */
#include "server/agent_gateway.h"

#include <chrono>
#include <regex>

#include "agentadmin/pass.h"
#include "base/json.h"
#include "base/random.h"
#include "e2e/primitives.h"
#include "e2e/seal.h"
#include "server/model.h"

namespace velmora::testserver {
namespace {

// Allowed in both directions: a request stamped 300000 ms early or late still passes, one at
// 300001 ms is refused.
constexpr int64_t kClockSlackMs = 5 * 60 * 1000;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Answer {
  int status = 200;
  std::string reason;
  std::string body;
  std::map<std::string, std::string> header;
};

Answer json(const agentadmin::Reply& r, int status = 200) {
  return Answer{.status = status, .body = base::DumpJson(base::OrderedJson(r)),
                .header = {{"Content-Type", "application/json"}}};
}

// The refusal travels in the JSON body, under HTTP 200 unless the caller changes the status
// afterwards, as serve does for a forced refusal.
Answer refused(std::string code, std::string text) {
  return json(agentadmin::Reply{.Error = std::move(text), .Code = std::move(code)});
}

Answer faulted(GatewayFault f) {
  switch (f) {
    case GatewayFault::kNotFound:
      return Answer{.status = 404, .body = "404 page not found\n"};
    case GatewayFault::kBadGateway:
      return Answer{.status = 502, .body = "<html><body>502 Bad Gateway</body></html>"};
    case GatewayFault::kNotJSON:
      return Answer{.status = 200, .body = "<html><body>Velmora</body></html>", .header = {{"Content-Type", "text/html"}}};
    case GatewayFault::kOversize: {
      agentadmin::Reply r;
      // Measures the serialized reply on each round, so the body ends just over 70000 bytes. Each
      // name alone adds 200, so the loop ends within 350 rounds.
      while (base::DumpJson(base::OrderedJson(r)).size() <= 70000) {
        r.Agents.push_back(agentadmin::Agent{.Name = std::string(200, 'a')});
      }
      return json(r);
    }
    case GatewayFault::kRedirect:
      return Answer{.status = 302, .header = {{"Location", "https://gateway.invalid/agent-admin"}}};
    case GatewayFault::kForbidden:
      return Answer{.status = 403, .body = "{}", .header = {{"Content-Type", "application/json"}}};
    case GatewayFault::kNone:
      break;
  }
  return Answer{};
}

// Takes the first "invite=" parameter after the '?', without percent-decoding:
// "x?a=1&invite=K7&b=2" skips "a=1" and gives "K7". A link with no query or no such parameter
// gives "", which connect refuses.
std::string inviteCode(const std::string& link) {
  size_t q = link.find('?');
  std::string_view rest = q == std::string::npos ? std::string_view() : std::string_view(link).substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (pair.starts_with("invite=")) return std::string(pair.substr(7));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return "";
}

// Two to 32 characters, since one leading letter or digit is followed by 1 to 31 more: "a1"
// passes, while "a", "-a1" and "Agent" do not.
bool validName(const std::string& s) {
  static const std::regex re("^[a-z0-9][a-z0-9_.-]{1,31}$");
  return std::regex_match(s, re);
}

// Seals `text` from device 0 to device 0 for the holder of `dh`, as the gateway hands secrets out.
base::Result<agentadmin::Reply> sealedTo(const GatewayState& g, base::BytesView dh, const std::string& text) {
  VELMORA_ASSIGN_OR_RETURN(base::Bytes sealed, e2e::Seal(*g.id, 0, 0, dh, base::AsBytes(text)));
  return agentadmin::Reply{.Sealed = std::move(sealed), .From = g.id->DHPub()};
}

Answer sealedAnswer(const GatewayState& g, base::BytesView dh, const std::string& text) {
  auto r = sealedTo(g, dh, text);
  if (!r.ok()) return refused("internal", r.error().Text());
  return json(*r);
}

// The checks of a request that names an agent: its presence, its owner, and a locked agent's key.
std::optional<Answer> reachAgent(GatewayState& g, const agentadmin::Request& req, uint64_t user, CloudAgent*& a) {
  auto it = g.agents.find(req.Agent);
  if (it == g.agents.end()) return refused("no_agent", "no such agent");
  a = &it->second;
  if (a->OwnerID != user) return refused("not_yours", "this agent belongs to someone else");
  if (!a->Locked) return std::nullopt;
  if (req.Pass.empty()) {
    // Sealed to the key stored at connect, not to the one in this request, so only the holder of
    // the connecting key can open it. The agent stays locked until a request brings the opened key
    // back in Pass.
    auto r = sealedTo(g, a->ConnectedDH, a->Key);
    if (!r.ok()) return refused("internal", r.error().Text());
    r->Code = "locked";
    r->Error = "the agent is locked: the gateway restarted";
    return json(*r);
  }
  if (std::string(req.Pass.begin(), req.Pass.end()) != a->Key) return refused("locked", "the agent's key is wrong");
  // The unlocking request is not spent on the unlock: operate goes on to carry out its link,
  // revoke or delete.
  a->Locked = false;
  return std::nullopt;
}

Answer connect(World& w, const agentadmin::Request& req, uint64_t user) {
  GatewayState& g = w.gateway;
  std::string code = inviteCode(req.Invite);
  auto inv = w.invites.find(code);
  // The invite must exist, be unused and be for the agent role. All refusals come before the first
  // change to the World, so a refused connect leaves the invite unspent.
  if (code.empty() || inv == w.invites.end() || inv->second.Used || inv->second.Role != proto::RoleAgent) {
    return refused("join", "the invite is not valid");
  }
  if (inv->second.Creator != user) {
    return refused("not_yours", "the invite was made by another account: the agent is turned off");
  }
  // The login must be free among the server's users as well as the gateway's agents, because
  // connect adds an entry to both.
  if (w.userByLogin(req.Agent) || g.agents.contains(req.Agent)) return refused("join", "this login already exists");
  User u{++w.nextUser, req.Agent, proto::RoleAgent, {}};
  w.users[u.ID] = u;
  w.admin.users[u.ID].OwnerID = user;
  w.admin.users[u.ID].Created = nowMs();
  inv->second.Used = true;
  inv->second.UsedBy = req.Agent;
  // Key and Token are independent random values of 32 hex digits. The token goes out in this
  // reply; the key is sent only once the agent is locked.
  CloudAgent a{.Name = req.Agent, .UserID = u.ID, .OwnerID = user, .ConnectedDH = req.DHKey,
               .Key = base::Hex(base::RandomBytes(16)), .Token = base::Hex(base::RandomBytes(16)),
               .ReadOnly = req.ReadOnly, .Created = nowMs()};
  g.agents[a.Name] = a;
  return sealedAnswer(g, req.DHKey, a.Token);
}

Answer operate(World& w, const agentadmin::Request& req, uint64_t user) {
  GatewayState& g = w.gateway;
  // Handled before the name and lock checks: it names no agent, and it shows locked agents without
  // unlocking them.
  if (req.Op == "list") {
    agentadmin::Reply r;
    for (const auto& [name, a] : g.agents) {
      if (a.OwnerID != user) continue;
      // Created is kept in milliseconds and reported in whole seconds, so 1500 becomes 1. Linked
      // turns false once revoke has cleared the token.
      r.Agents.push_back(agentadmin::Agent{.Name = name, .Linked = !a.Token.empty(), .ReadOnly = a.ReadOnly,
                                           .Created = a.Created / 1000, .Locked = a.Locked, .LastUsed = a.LastUsed});
    }
    return json(r);
  }
  if (req.Op != "connect" && req.Op != "link" && req.Op != "revoke" && req.Op != "delete") {
    return refused("bad_request", "unknown operation " + req.Op);
  }
  if (!validName(req.Agent)) return refused("bad_name", "bad agent name");
  if (req.Op == "connect") return connect(w, req, user);
  CloudAgent* a = nullptr;
  if (auto stop = reachAgent(g, req, user, a)) return *stop;
  if (req.Op == "link") {
    a->Token = base::Hex(base::RandomBytes(16));
    a->ReadOnly = req.ReadOnly;
    return sealedAnswer(g, req.DHKey, a->Token);
  }
  if (req.Op == "revoke") {
    // The agent's entry stays, so a later link can give it a new token.
    a->Token.clear();
    return json({});
  }
  g.agents.erase(req.Agent);
  return json({});
}

Answer serve(Server& srv, const testpeer::Request& hr) {
  if (hr.Method != "POST") return Answer{.status = 405, .body = "method not allowed"};
  // One lock spans the whole request, so two requests cannot both spend the same nonce or the same
  // invite.
  return srv.model().Locked([&](World& w) -> Answer {
    GatewayState& g = w.gateway;
    if (g.fault != GatewayFault::kNone) return faulted(g.fault);
    agentadmin::Request req;
    try {
      req = base::OrderedJson::parse(hr.Body).get<agentadmin::Request>();
    } catch (const std::exception&) {
      return json(agentadmin::Reply{.Error = "malformed request", .Code = "bad_request"}, 400);
    }
    // Recorded before the refusals below, so GatewayRequests also shows refused requests, but not
    // malformed ones or those answered by a fault.
    g.requests.push_back(req);
    if (!g.refuse.Code.empty()) {
      Answer out = refused(g.refuse.Code, g.refuse.Text);
      out.status = g.refuse.HTTP;
      out.reason = g.refuse.Reason;
      return out;
    }
    // Checked first because replies are sealed to DHKey, which must be vouched for by the signing
    // key.
    if (!e2e::VerifyDeviceKeys(req.SignKey, req.DHKey, req.DHSig)) return refused("bad_key", "bad key signature");
    if (!e2e::Ed25519Verify(req.SignKey, agentadmin::Transcript(req), req.Sig)) {
      return refused("bad_sig", "bad signature");
    }
    if (std::llabs(nowMs() - req.Time) > kClockSlackMs) return refused("clock", "the device clock is off");
    // Comes after the signature and clock checks, so a request failing those does not use up its
    // nonce. A nonce of the wrong length is refused without being stored.
    if (req.Nonce.size() != 16 || !g.nonces.insert(req.Nonce).second) {
      return refused("replay", "this request was already used");
    }
    // Zero means no device matched; a revoked device is passed over and so ends in the same
    // refusal as an unknown one.
    uint64_t user = 0;
    for (const auto& [id, d] : w.devices) {
      if (d.SignKey == req.SignKey && !w.admin.revokedDevices.contains(id)) user = d.UserID;
    }
    if (user == 0) return refused("not_yours", "this device is not known or was revoked");
    return operate(w, req, user);
  });
}

}  // namespace

void InstallAgentGateway(Server& srv) {
  auto id = e2e::NewIdentity();
  srv.model().Locked([&](World& w) {
    if (id.ok()) w.gateway.id = std::move(id).value();
  });
  srv.HTTP().Handle("/agent-admin", [&srv](const testpeer::Request& r, testpeer::ResponseWriter& out) {
    Answer a = serve(srv, r);
    out.SetStatus(a.status, a.reason);
    for (const auto& [k, v] : a.header) out.SetHeader(k, v);
    if (out.WriteHead(static_cast<int64_t>(a.body.size()))) out.Write(a.body);
  });
}

void SetGatewayFault(Server& s, GatewayFault f) {
  s.model().Locked([&](World& w) { w.gateway.fault = f; });
}

void RefuseGateway(Server& s, std::string code, std::string text, int http, std::string reason) {
  s.model().Locked([&](World& w) {
    w.gateway.refuse.Code = std::move(code);
    w.gateway.refuse.Text = std::move(text);
    w.gateway.refuse.HTTP = http;
    w.gateway.refuse.Reason = std::move(reason);
  });
}

void RestartGateway(Server& s) {
  s.model().Locked([](World& w) {
    // Only the flag changes: tokens, keys and spent nonces survive, so a request sent before the
    // restart still counts as used.
    for (auto& [name, a] : w.gateway.agents) a.Locked = true;
  });
}

std::vector<agentadmin::Request> GatewayRequests(Server& s) {
  return s.model().Locked([](World& w) { return w.gateway.requests; });
}

std::string GatewayToken(Server& s, const std::string& agent) {
  return s.model().Locked([&](World& w) -> std::string {
    auto it = w.gateway.agents.find(agent);
    return it == w.gateway.agents.end() ? "" : it->second.Token;
  });
}

}  // namespace velmora::testserver
