// The sealed request of the server's services (transcription, chat bot, support): the server only
// relays bytes sealed between this device and the service account, which stands as device 0.
#include "client/client.h"
#include "e2e/seal.h"
#include "service/stamp.h"

namespace velmora::client {

base::Result<sealedReply> Client::sealedRequest(
    base::BytesView key, std::string_view json, const std::string& unopenable,
    const std::function<base::Result<proto::Frame>(const base::Bytes& sealed)>& send) {
  VELMORA_ASSIGN_OR_RETURN(service::Stamped stamped, service::Stamp(json, *clock_.load()));
  base::Bytes sealed;
  {
    std::lock_guard lock(mu);
    VELMORA_ASSIGN_OR_RETURN(sealed, e2e::Seal(id_, st_->DeviceID, 0, key, base::AsBytes(stamped.Body)));
  }
  VELMORA_ASSIGN_OR_RETURN(proto::Frame f, send(sealed));
  proto::Sealed reply;
  VELMORA_TRY(reply.Unmarshal(f.Payload));
  auto opened = [&] {
    std::lock_guard lock(mu);
    return e2e::Open(id_, 0, st_->DeviceID, key, reply.Sealed);
  }();
  if (!opened.ok()) return base::Error::Wrap(unopenable + ": " + opened.error().Text(), {opened.error()});
  return sealedReply{.body = std::string(base::AsString(*opened)), .nonce = std::move(stamped.Nonce)};
}

}  // namespace velmora::client
