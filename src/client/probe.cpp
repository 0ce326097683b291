// The probe of the direct path: a request that a server with edges answers with type 227. Silence
// or a closed link within the probe's time means the direct path stalls.
#include "client/client.h"
#include "client/edges.h"
#include "proto/edge.h"

namespace velmora::client {

base::Status Client::probe() {
  VELMORA_ASSIGN_OR_RETURN(call c, start(proto::TypeProbe, proto::Probe{.Size = proto::kProbeSize}));
  std::optional<proto::Frame> got;
  {
    std::unique_lock lock(c.ch->mu);
    c.ch->cv.wait_for(lock, std::chrono::milliseconds(probeTimeoutMs.load()),
                      [&] { return c.ch->frame.has_value() || c.ch->closed; });
    got = std::move(c.ch->frame);
  }
  forget(c);
  if (!got) return errDirectStalls;
  if (got->Type != proto::TypeProbeReply) return errBadProbeReply;
  return base::Status::Ok();
}

}  // namespace velmora::client
