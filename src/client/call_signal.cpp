// Call signals between devices: each one sealed to exactly one trusted device and carried by the
// server as request and push 80; pushed signals are opened here and handed to the call or the
// file-link side.
#include "client/call_signal.h"

#include "client/client.h"
#include "client/rooms.h"
#include "e2e/seal.h"
#include "proto/call.h"
#include "store/envelope.h"

namespace velmora::client {

base::Status Client::SendCall(uint64_t device, const CallSignal& s) {
  proto::CallSignal req{.ToDevice = device, .Ring = RingFor(s.Kind)};
  {
    std::lock_guard lock(mu);
    const proto::Device* d = trustedDeviceLocked(device).first;
    if (!d) return errUnknownDevice;
    store::Envelope env{.Call = s};
    auto sealed = e2e::Seal(id_, st_->DeviceID, device, d->DHKey, proto::Marshal(env));
    if (!sealed.ok()) return sealed.error();
    req.Body = std::move(sealed).value();
  }
  auto reply = request(proto::TypeCallSignal, req);
  if (reply.ok()) return base::Status::Ok();
  if (const proto::Error* e = reply.error().As<proto::Error>(); e && e->Code == proto::CodeNotFound) {
    return ErrDeviceOffline;
  }
  return reply.error();
}

void Client::SetCallHandler(CallHandler h) {
  std::lock_guard lock(mu);
  callHandler_ = std::move(h);
}

CallPeer Client::CallSelf() {
  // The identity fields never change while the client lives.
  return CallPeer{.Device = st_->DeviceID, .UserID = st_->UserID, .User = st_->Username};
}

std::vector<CallPeer> Client::CallTargets(uint64_t room) {
  std::lock_guard lock(mu);
  std::vector<CallPeer> out;
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return out;
  for (const proto::Member& m : it->second->Members) {
    if (m.Role == 3) continue;
    for (const proto::Device& d : m.Devices) {
      if (d.ID == st_->DeviceID || !trustedDeviceLocked(d.ID).first) continue;
      out.push_back(CallPeer{.Device = d.ID, .UserID = m.UserID, .User = m.Username});
    }
  }
  return out;
}

base::Result<proto::TurnCreds> Client::TURNCreds() {
  proto::TurnCreds creds;
  proto::AnyUnmarshaler out(creds);
  VELMORA_TRY(callRecord(proto::TypeTurnCreds, nullptr, &out));
  return creds;
}

bool Client::CallWakeSupported() { return (serverFeatures() & proto::FeatureCallWake) != 0; }

void Client::handleCallSignal(base::BytesView payload) {
  proto::CallSignal push;
  if (!push.Unmarshal(payload).ok()) return;
  CallHandler onCall;
  CallPeer from;
  std::function<void()> onLink;
  store::Envelope env;
  {
    std::lock_guard lock(mu);
    if (!callHandler_ && !hasLinkHandlerLocked()) return;
    auto [d, m] = trustedDeviceLocked(push.SenderID);
    if (!d) return;
    auto plain = e2e::Open(id_, push.SenderID, st_->DeviceID, d->DHKey, push.Body);
    if (!plain.ok()) return;
    bool decoded = env.Unmarshal(*plain).ok();
    e2e::wipe(*plain);
    if (!decoded) return;
    from = CallPeer{.Device = push.SenderID, .UserID = m->UserID, .User = m->Username};
    onCall = callHandler_;
    if (!(env.Call && onCall)) onLink = handleLinkSignalLocked(push.SenderID, *m, env);
  }
  // Both handlers run without the client's lock: they hand the signal on and never wait for a reply.
  if (env.Call && onCall) {
    onCall(from, *env.Call);
    return;
  }
  if (onLink) onLink();
}

}  // namespace velmora::client
