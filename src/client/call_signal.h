// The client's side of device-to-device signals (request and push 80): the handlers a pushed
// call or file-link signal is given to, and the errors of sending one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "store/call_signal.h"
#include "store/link_signal.h"

namespace velmora::client {

using CallSignal = store::CallSignal;
using CallPeer = store::CallPeer;
using store::RingFor;

inline const base::Error ErrDeviceOffline = base::Error::New("client: device offline");

// Called on the reader thread, without the client's lock: it must never wait for a reply.
using CallHandler = std::function<void(const CallPeer& from, const CallSignal& s)>;

}  // namespace velmora::client
