// What the transfer engine needs of the network: this device, link signals to one device, room
// membership, and the server's relay. The messenger client fills it (ClientNet).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/bytes.h"
#include "base/result.h"
#include "proto/relay.h"
#include "store/link_signal.h"

namespace velmora::xfer {

// The server's final or provisional answer to one relayed frame: wait 0 means taken; otherwise
// send the frame again after `wait`, at `rate` when that is not 0.
struct relayAnswer {
  std::chrono::milliseconds wait{0};
  uint64_t rate = 0;
  base::Error err;
};

class Pending {
 public:
  virtual ~Pending() = default;
  virtual relayAnswer Wait() = 0;
};

class Net {
 public:
  virtual ~Net() = default;
  virtual uint64_t Self() = 0;
  virtual base::Status Signal(uint64_t device, const store::LinkSignal& s) = 0;
  virtual bool Member(uint64_t room, uint64_t device) = 0;
  virtual base::Result<proto::LinkInfo> RelayInfo() = 0;
  virtual base::Result<proto::LinkInfo> RelayOpen(uint64_t room, uint64_t peer, base::BytesView session) = 0;
  virtual base::Result<std::unique_ptr<Pending>> RelaySend(base::BytesView session, base::BytesView body) = 0;
  virtual base::Status RelayClose(base::BytesView session, uint64_t code) = 0;
};

}  // namespace velmora::xfer
