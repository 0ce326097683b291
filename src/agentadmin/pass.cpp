/*
 * Turns a request into the exact bytes to sign, fills in and signs new requests, and unseals the
 * text in a reply. SignPass sets the members first and signs what Transcript makes of them;
 * OpenToken handles the way back.
 */
#include "agentadmin/pass.h"

#include <chrono>

#include "base/random.h"
#include "e2e/primitives.h"
#include "e2e/seal.h"

namespace velmora::agentadmin {
namespace {

constexpr std::string_view kAgentAdminLabel = "velmora-agent-admin-v1";

// The length goes before the bytes so that neighbouring items can't run together: "ab","c" and
// "a","bc" would otherwise give the same transcript.
void putItem(base::Bytes& out, base::BytesView item) {
  uint8_t len[4];
  e2e::putUint32(len, static_cast<uint32_t>(item.size()));
  out.insert(out.end(), len, len + 4);
  base::Append(out, item);
}

}  // namespace

base::Bytes Transcript(const Request& r) {
  base::Bytes out = base::ToBytes(kAgentAdminLabel);
  putItem(out, base::AsBytes(r.Op));
  putItem(out, base::AsBytes(r.Agent));
  putItem(out, base::AsBytes(r.Invite));
  putItem(out, base::AsBytes(std::to_string(r.Time)));
  putItem(out, r.Nonce);
  putItem(out, r.SignKey);
  putItem(out, r.DHKey);
  putItem(out, r.DHSig);
  // The optional parts add bytes only when set, so an empty Pass signs the same as none.
  if (r.ReadOnly) base::Append(out, base::AsBytes("read-only"));
  if (!r.Pass.empty()) {
    base::Append(out, base::AsBytes("pass"));
    putItem(out, r.Pass);
  }
  return out;
}

base::Result<Request> SignPass(const e2e::Identity& id, std::string op, std::string agent, std::string invite,
                               bool readOnly, base::BytesView pass, base::TimePoint now) {
  Request r;
  r.Nonce = base::RandomBytes(16);
  r.Op = std::move(op);
  r.Agent = std::move(agent);
  r.Invite = std::move(invite);
  r.ReadOnly = readOnly;
  r.Pass.assign(pass.begin(), pass.end());
  // floor rounds down, also before 1970: 1.999 ms gives 1 and -0.5 ms gives -1.
  r.Time = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
  r.SignKey = id.SignPub();
  r.DHKey = id.DHPub();
  r.DHSig = id.DHSig();
  // Signing comes last because Transcript reads the members set above.
  r.Sig = id.Sign(Transcript(r));
  return r;
}

base::Result<std::string> OpenToken(const e2e::Identity& id, const Reply& reply) {
  // The sender key comes from the reply itself (see the header): this opens the gateway's envelope,
  // it does not authenticate the gateway.
  VELMORA_ASSIGN_OR_RETURN(base::Bytes plain, e2e::Open(id, 0, 0, reply.From, reply.Sealed));
  std::string text(base::AsString(plain));
  e2e::wipe(plain);
  return text;
}

}  // namespace velmora::agentadmin
