// What the call manager needs of the network: who this device is, which devices a call in a room
// must reach, sending one signal to one device, the receiver of pushed signals, and the TURN
// credentials. The client is the one real implementation; tests give their own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "client/call_signal.h"
#include "proto/call.h"

namespace velmora::client {
class Client;
}

namespace velmora::call {

using client::CallPeer;
using client::CallSignal;

class Transport {
 public:
  virtual ~Transport() = default;
  virtual CallPeer CallSelf() = 0;
  virtual std::vector<CallPeer> CallTargets(uint64_t room) = 0;
  virtual base::Status SendCall(uint64_t device, const CallSignal& s) = 0;
  // A null handler uninstalls the receiver.
  virtual void SetCallHandler(client::CallHandler h) = 0;
  virtual base::Result<proto::TurnCreds> TURNCreds() = 0;
};

// The transport over a connected client; it keeps the client alive while it lives.
std::shared_ptr<Transport> ClientTransport(std::shared_ptr<client::Client> c);

}  // namespace velmora::call
