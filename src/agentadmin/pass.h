// Signing requests to the agent gateway and opening the secret it hands back. A request is signed by
// the device's Ed25519 key over a fixed byte transcript that binds every member but the signature.
#pragma once

#include <string>

#include "agentadmin/records.h"
#include "base/clock.h"
#include "base/result.h"
#include "e2e/identity.h"

namespace velmora::agentadmin {

// The bytes that Request::Sig signs.
base::Bytes Transcript(const Request& r);

// A complete request for `op` on `agent`, stamped with `now` and a fresh 16-byte nonce, signed by `id`.
base::Result<Request> SignPass(const e2e::Identity& id, std::string op, std::string agent, std::string invite,
                               bool readOnly, base::BytesView pass, base::TimePoint now);

// The text sealed to this device in reply.Sealed, or Open's error unchanged.
//
// Not a proof of origin: the envelope is opened with the sender key `From` carried in the same
// reply, so whoever answered can seal any text under a key of their choosing. The pass is only
// ever sent back to the same gateway over the same link; never treat it, or its successful opening,
// as evidence of who sent it.
base::Result<std::string> OpenToken(const e2e::Identity& id, const Reply& reply);

}  // namespace velmora::agentadmin
