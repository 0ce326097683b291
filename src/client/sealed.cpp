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
    // id_ and st_ are read under mu, which is released before send, so other users of the client
    // don't wait for the network. The receiver is device 0; opening the reply swaps the two
    // numbers.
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
  // The nonce is that of the request; comparing it with the one in the body is left to the caller.
  return sealedReply{.body = std::string(base::AsString(*opened)), .nonce = std::move(stamped.Nonce)};
}

template <class Reply>
base::Result<Reply> Client::serviceStatus(statusCache<Reply>& cache, uint64_t feature, proto::Type type,
                                          const std::function<void(const Reply&)>& stored, bool* fetched) {
  if (fetched) *fetched = false;
  {
    std::lock_guard l(cache.mu);
    if (cache.status && clock_.load()->Now() - cache.when < kServiceStatusFresh) return *cache.status;
  }
  // This default reply is not cached, so the feature is asked for as soon as the server announces
  // it.
  if ((serverFeatures() & feature) == 0) return Reply{};
  VELMORA_ASSIGN_OR_RETURN(proto::Frame f, request(type, proto::Empty{}));
  Reply rep;
  VELMORA_TRY(rep.Unmarshal(f.Payload));
  std::lock_guard l(cache.mu);
  // Reached only after a good reply; a failed request leaves the old entry as it was.
  cache.status = rep;
  cache.when = clock_.load()->Now();
  // Runs with cache.mu held, so the callback must not ask for the same status again, or it would
  // deadlock.
  if (stored) stored(rep);
  if (fetched) *fetched = true;
  return rep;
}

// The template's body is in this source file, so each reply type needs its instantiation here for
// other files to link.
template base::Result<proto::TranscribeStatusReply> Client::serviceStatus(
    statusCache<proto::TranscribeStatusReply>&, uint64_t, proto::Type,
    const std::function<void(const proto::TranscribeStatusReply&)>&, bool*);
template base::Result<proto::BotStatusReply> Client::serviceStatus(
    statusCache<proto::BotStatusReply>&, uint64_t, proto::Type, const std::function<void(const proto::BotStatusReply&)>&,
    bool*);
template base::Result<proto::SupportStatusReply> Client::serviceStatus(
    statusCache<proto::SupportStatusReply>&, uint64_t, proto::Type,
    const std::function<void(const proto::SupportStatusReply&)>&, bool*);

}  // namespace velmora::client
