/*
 * Adapts a client::Client to the Transport interface that calls run on: every method passes
 * straight to the client and hands back its result or failure unchanged.
 */
#include "call/transport.h"

#include "client/client.h"

namespace velmora::call {
namespace {

class clientTransport : public Transport {
 public:
  explicit clientTransport(std::shared_ptr<client::Client> c) : c_(std::move(c)) {}
  CallPeer CallSelf() override { return c_->CallSelf(); }
  std::vector<CallPeer> CallTargets(uint64_t room) override { return c_->CallTargets(room); }
  base::Status SendCall(uint64_t device, const CallSignal& s) override { return c_->SendCall(device, s); }
  void SetCallHandler(client::CallHandler h) override { c_->SetCallHandler(std::move(h)); }
  base::Result<proto::TurnCreds> TURNCreds() override { return c_->TURNCreds(); }

 private:
  // Shared ownership keeps the client alive for as long as the transport exists.
  std::shared_ptr<client::Client> c_;
};

}  // namespace

std::shared_ptr<Transport> ClientTransport(std::shared_ptr<client::Client> c) {
  return std::make_shared<clientTransport>(std::move(c));
}

}  // namespace velmora::call
