// Cloud agents: signed JSON requests to the agent gateway on the account's own server, over the
// account's pinned TLS, and the link the assistant connects with. Nothing of a cloud agent is kept
// on this device; every caller asks the gateway again.
#include "client/cloud_agents.h"

#include <array>
#include <map>

#include "agentadmin/pass.h"
#include "base/json.h"
#include "client/client.h"
#include "client/tls.h"
#include "update/http_client.h"

namespace velmora::client {
namespace {

// One deadline for the whole exchange: agentAdminPass cancels its context only after the body is
// read, so a gateway that answers quickly but sends its body slowly still runs into it. A call
// that unlocks an agent makes two requests, each with its own 30 seconds.
constexpr std::chrono::seconds kGatewayDeadline{30};

// application/x-www-form-urlencoded in key order, as the invite links write their query.
std::string formQuery(const std::map<std::string, std::string>& values) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto put = [&](std::string_view s) {
    // The byte must be unsigned: a UTF-8 byte of 0x80 or above held in a signed char would make c
    // >> 4 a negative index into kHex.
    for (unsigned char c : s) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == '~') {
        out.push_back(char(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
  };
  for (const auto& [k, v] : values) {
    if (!out.empty()) out.push_back('&');
    put(k);
    out.push_back('=');
    put(v);
  }
  return out;
}

// At most `limit` bytes of the body; the rest is never read.
base::Result<std::string> readAtMost(update::Reader& body, size_t limit) {
  std::string out;
  std::array<uint8_t, 8192> buf;
  while (out.size() < limit) {
    size_t want = std::min(buf.size(), limit - out.size());
    VELMORA_ASSIGN_OR_RETURN(size_t n, body.Read(std::span<uint8_t>(buf.data(), want)));
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), n);
  }
  return out;
}

// Malformed JSON, a non-object and fields that do not convert all end as nullopt, so no parsing
// exception reaches the callers.
std::optional<agentadmin::Reply> decodeReply(const std::string& body) {
  try {
    base::OrderedJson j = base::OrderedJson::parse(body);
    if (!j.is_object()) return std::nullopt;
    return j.get<agentadmin::Reply>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Null for success and for errors of another type, such as transport failures, so callers can tell
// a refusal by the gateway from a failure to reach it.
const agentadmin::Error* gatewayError(const base::Error& err) { return err ? err.As<agentadmin::Error>() : nullptr; }

bool gatewayCode(const base::Error& err, std::string_view code) {
  const agentadmin::Error* g = gatewayError(err);
  return g && g->Code == code;
}

}  // namespace

std::string agentInviteLink(const std::string& server, const std::string& code, const std::string& owner,
                            const std::string& pin, bool insecure) {
  std::map<std::string, std::string> q{{"invite", code}};
  if (!owner.empty()) q["owner"] = owner;
  if (insecure && !pin.empty()) q["pin"] = pin;
  return "velmora://" + server + "?" + formQuery(q);
}

std::pair<agentadmin::Reply, base::Error> Client::agentAdminPass(const base::Context& ctx, const std::string& op,
                                                                 const std::string& agent, const std::string& invite,
                                                                 bool readOnly, base::BytesView pass) {
  std::string server, pin;
  bool insecure = false;
  // A Result needs an initial state; this error is replaced by SignPass inside the locked block.
  base::Result<agentadmin::Request> req = base::Error::New("client: not signed");
  {
    // Signing and copying the server settings under one lock keeps them consistent with each
    // other. The lock ends before any network work, so a slow gateway does not hold up other users
    // of mu.
    std::lock_guard lock(mu);
    req = agentadmin::SignPass(id_, op, agent, invite, readOnly, pass, clock_.load()->Now());
    server = st_->Server;
    pin = st_->Pin;
    insecure = st_->Insecure;
  }
  if (!req.ok()) return {{}, req.error()};
  auto tls = TLSConfig(server, pin, insecure);
  if (!tls.ok()) return {{}, tls.error()};
  std::shared_ptr<update::HttpClient> http = update::HTTPClient(&*tls);

  update::HTTPRequest hr;
  hr.Method = "POST";
  hr.URL = "https://" + server + "/agent-admin";
  hr.Header["Content-Type"] = "application/json";
  hr.Body = base::DumpJson(base::OrderedJson(*req));
  auto [dctx, cancel] = base::Context::WithTimeout(ctx, base::SystemClock(), kGatewayDeadline);
  auto resp = http->Do(dctx, hr);
  if (!resp.ok()) {
    cancel();
    return {{}, resp.error()};
  }
  auto body = readAtMost(*resp->Body, kGatewayReplyLimit);
  // The body is released before the cancel, and both come after the read, because cancelling
  // earlier could abort a body still in transit.
  resp->Body.reset();
  cancel();
  if (!body.ok()) return {{}, body.error()};
  // Checked before decoding, so whatever body comes with a 404 or 502 is ignored. Below, a body
  // that is not a JSON object also means no gateway, even with status 200.
  if (resp->StatusCode == 404 || resp->StatusCode == 502) return {{}, ErrNoGateway};
  std::optional<agentadmin::Reply> rep = decodeReply(*body);
  if (!rep) return {{}, ErrNoGateway};
  // An error in the reply outranks the HTTP status. The reply is returned along with it because
  // agentAdminUnlocking needs its Sealed field when the code is "locked".
  if (!rep->Error.empty()) return {*rep, agentadmin::Error{rep->Code, rep->Error}.ToError()};
  if (resp->StatusCode == 200) return {*rep, base::Error()};
  return {{}, base::Error::New("client: agent gateway: " + resp->Status)};
}

// Tries without a key first, and only a "locked" refusal carrying a sealed key leads to a second
// request. That one is signed afresh with the opened key, and its result is final: a second
// "locked" goes back to the caller, so there is no loop.
std::pair<agentadmin::Reply, base::Error> Client::agentAdminUnlocking(const base::Context& ctx, const std::string& op,
                                                                      const std::string& agent, bool readOnly) {
  auto [rep, err] = agentAdminPass(ctx, op, agent, "", readOnly, {});
  if (!gatewayCode(err, "locked") || rep.Sealed.empty()) return {rep, err};
  // The agent's key is a secret: it goes back to the same gateway once and is never logged or
  // kept. Opening it proves nothing about who sealed it (the sender key rides in the same reply).
  auto key = agentadmin::OpenToken(id_, rep);
  if (!key.ok()) return {{}, base::Error::New("client: the locked agent's key did not open: " + key.error().Text())};
  return agentAdminPass(ctx, op, agent, "", readOnly, base::AsBytes(*key));
}

base::Result<CloudLink> Client::openLink(const std::string& name, const agentadmin::Reply& reply) {
  // The token is a secret shown to the user once: never logged or kept, and never proof of who
  // sealed it (the sender key rides in the same reply).
  auto token = agentadmin::OpenToken(id_, reply);
  if (!token.ok()) return base::Error::New("client: the gateway's answer did not open: " + token.error().Text());
  std::string server;
  {
    std::lock_guard lock(mu);
    server = st_->Server;
  }
  return CloudLink{.Agent = name, .URL = "https://" + server + "/mcp", .Header = "Bearer " + *token};
}

// The invite must exist first because its code is part of the link sent to the gateway, and it is
// requested for one hour. This calls agentAdminPass directly, so a "locked" answer is returned as
// an error.
base::Result<CloudLink> Client::ConnectCloudAgent(const base::Context& ctx, const std::string& name, bool readOnly) {
  VELMORA_ASSIGN_OR_RETURN(proto::Invite inv, CreateInvite(proto::RoleAgent, std::chrono::hours(1)));
  std::string owner = OwnerKeysParam();
  std::string server, pin;
  bool insecure;
  {
    std::lock_guard lock(mu);
    server = st_->Server;
    pin = st_->Pin;
    insecure = st_->Insecure;
  }
  std::string link = agentInviteLink(server, inv.Code, owner, pin, insecure);
  auto [rep, err] = agentAdminPass(ctx, "connect", name, link, readOnly, {});
  if (err) return err;
  return openLink(name, rep);
}

base::Result<CloudLink> Client::NewCloudLink(const base::Context& ctx, const std::string& name, bool readOnly) {
  auto [rep, err] = agentAdminUnlocking(ctx, "link", name, readOnly);
  if (err) return err;
  return openLink(name, rep);
}

base::Status Client::RevokeCloudLink(const base::Context& ctx, const std::string& name) {
  auto [rep, err] = agentAdminUnlocking(ctx, "revoke", name);
  if (err) return err;
  return base::Status::Ok();
}

// True means the gateway accepted the delete. False covers no usable gateway, an unknown agent and
// one that is not the caller's; any other failure, such as a timeout, is returned as an error.
base::Result<bool> Client::DeleteCloudAgent(const base::Context& ctx, const std::string& name) {
  auto [rep, err] = agentAdminUnlocking(ctx, "delete", name);
  if (!err) return true;
  if (err.Is(ErrNoGateway) || gatewayCode(err, "no_agent") || gatewayCode(err, "not_yours")) return false;
  return err;
}

// Listing concerns no single agent, so the name and invite are empty and no key is passed.
base::Result<std::vector<agentadmin::Agent>> Client::CloudAgents(const base::Context& ctx) {
  auto [rep, err] = agentAdminPass(ctx, "list", "", "", false, {});
  if (err) return err;
  return rep.Agents;
}

bool Client::AgentRulesSupported() { return (serverFeatures() & proto::FeatureAgentRules) != 0; }

}  // namespace velmora::client
