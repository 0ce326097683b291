// The records the agent gateway of the account's server speaks: a signed request, its reply with the
// cloud agents, and the gateway's refusal as an error value. JSON members are fixed by the gateway;
// byte strings travel as standard base64 with padding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"

namespace velmora::agentadmin {

struct Request {
  std::string Op;      // "list", "connect", "link", "revoke", "delete"
  std::string Agent;   // the agent's login; empty for "list"
  std::string Invite;  // used by "connect"
  bool ReadOnly = false;
  base::Bytes Pass;  // the secret of a locked agent, from an earlier reply
  int64_t Time = 0;  // ms since the Unix epoch
  base::Bytes Nonce;
  base::Bytes SignKey;
  base::Bytes DHKey;
  base::Bytes DHSig;
  base::Bytes Sig;  // over Transcript(*this)

  bool operator==(const Request&) const = default;
};

struct Agent {
  std::string Name;
  bool Linked = false;
  bool Connected = false;
  bool ReadOnly = false;
  int64_t Created = 0;
  bool Locked = false;
  int64_t LastUsed = 0;

  bool operator==(const Agent&) const = default;
};

struct Reply {
  std::string Error;  // non-empty: the request failed
  std::string Code;   // "join", "clock", "limit", "taken", "locked", "bad_name", "no_agent", "not_yours", ...
  std::vector<agentadmin::Agent> Agents;
  base::Bytes Sealed;  // an envelope sealed to this device
  base::Bytes From;    // the X25519 key the gateway sealed it with

  bool operator==(const Reply&) const = default;
};

// The gateway's refusal. As an error value its text is Text alone, and the record rides along as
// its detail, so callers find the code with `err.As<agentadmin::Error>()`.
struct Error {
  std::string Code;
  std::string Text;

  base::Error ToError() const { return base::Error::WithDetail(Text, *this); }
  bool operator==(const Error&) const = default;
};

// JSON forms. Reading ignores unknown members, takes missing or null ones as zero, and throws a JSON
// error for a member of the wrong type or bad base64.
void to_json(base::OrderedJson& j, const Request& r);
void from_json(const base::OrderedJson& j, Request& r);
void to_json(base::OrderedJson& j, const Agent& a);
void from_json(const base::OrderedJson& j, Agent& a);
void to_json(base::OrderedJson& j, const Reply& r);
void from_json(const base::OrderedJson& j, Reply& r);

}  // namespace velmora::agentadmin
