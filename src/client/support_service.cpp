// The support service: its status (cached 30 s) with what it says of each channel room, and the
// sealed admin request, which names the room it concerns so that the server can check it.
#include "client/client.h"

namespace velmora::client {
namespace {

const std::string kUnopenable = "client: the support service's answer does not open";

}  // namespace

bool Client::ServerHasSupport() { return (serverFeatures() & proto::FeatureSupport) != 0; }

void Client::ForgetSupportStatus() {
  std::lock_guard l(support_.mu);
  support_.status.reset();
}

base::Result<proto::SupportStatusReply> Client::SupportStatus() {
  return serviceStatus(support_, proto::FeatureSupport, proto::TypeSupportStatus);
}

base::Result<std::string> Client::SupportAdmin(std::string_view request, uint64_t room) {
  VELMORA_ASSIGN_OR_RETURN(proto::SupportStatusReply st, SupportStatus());
  if (!st.Available || st.Key.size() != 32) return ErrNoSupport;
  VELMORA_ASSIGN_OR_RETURN(sealedReply r,
                           sealedRequest(st.Key, request, kUnopenable, [this, room](const base::Bytes& sealed) {
                             return this->request(proto::TypeSupportAdmin,
                                                  proto::SupportAdmin{.Sealed = sealed, .Room = room});
                           }));
  ForgetSupportStatus();
  VELMORA_TRY(checkNonce(base::AsBytes(r.body), r.nonce));
  return std::move(r.body);
}

}  // namespace velmora::client
