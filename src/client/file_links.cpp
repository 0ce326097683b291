// File-link cards and the link signals between two devices.
#include <cstdio>

#include "client/client.h"
#include "e2e/seal.h"
#include "proto/call.h"

namespace velmora::client {

namespace {

// Formats in C style and then swaps the first dot for a comma, so 1.5 becomes "1,5 МБ"; text
// without a dot passes through unchanged.
std::string decimal(double v, const char* unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, unit);
  std::string s = buf;
  if (auto dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  return s;
}

}  // namespace

std::string HumanSize(uint64_t n) {
  if (n < 1024) return std::to_string(n) + " Б";
  // The shift drops the remainder, so 1536 bytes give "1 КБ", while megabytes and gigabytes keep
  // one rounded decimal.
  if (n < (uint64_t(1) << 20)) return std::to_string(n >> 10) + " КБ";
  if (n < (uint64_t(1) << 30)) return decimal(double(n) / double(uint64_t(1) << 20), "МБ");
  return decimal(double(n) / double(uint64_t(1) << 30), "ГБ");
}

std::string LinkFallbackText(const std::string& name, uint64_t size) {
  return "📦 " + name + " (" + HumanSize(size) + ") — большой файл по ссылке. Обновите Velmora, чтобы скачать.";
}

void Client::SetLinkHandler(LinkHandler h) {
  std::lock_guard lock(mu);
  linkHandler_ = std::move(h);
}

base::Status Client::SendLinkSignal(uint64_t device, store::LinkSignal s) {
  // Zero means "not stamped yet"; a time the caller has set travels unchanged.
  if (s.Time == 0) s.Time = nowMs();
  base::Bytes sealed;
  {
    // The lock covers only the trust lookup and the sealing, which need dev and st_. It is
    // released before request, so waiting for the server does not hold up other users of mu.
    std::lock_guard lock(mu);
    auto [dev, member] = trustedDeviceLocked(device);
    if (!dev) return ErrDeviceOffline;
    store::Envelope env{.Link = std::move(s)};
    VELMORA_ASSIGN_OR_RETURN(sealed, e2e::Seal(id_, st_->DeviceID, device, dev->DHKey, proto::Marshal(env)));
  }
  auto r = request(proto::TypeCallSignal, proto::CallSignal{.ToDevice = device, .Body = std::move(sealed)});
  if (!r.ok()) {
    if (auto* e = r.error().As<proto::Error>(); e && e->Code == proto::CodeNotFound) return ErrDeviceOffline;
    return r.error();
  }
  return base::Status::Ok();
}

// The caller holds mu. The handler is returned as a closure, not called, so it can run after mu is
// released; an empty function means there is nothing to run. The closure owns copies of handler,
// sender and signal.
std::function<void()> Client::handleLinkSignalLocked(uint64_t device, const proto::Member& member,
                                                     const store::Envelope& env) {
  // An agent account never takes part in file links, whatever its device sends.
  if (!env.Link || !linkHandler_ || member.Role == 3) return {};
  return [h = linkHandler_, peer = store::CallPeer{.Device = device, .UserID = member.UserID, .User = member.Username},
          s = *env.Link] { h(peer, s); };
}

bool Client::LinkMember(uint64_t room, uint64_t device) {
  std::lock_guard lock(mu);
  auto it = rooms_.find(room);
  if (it == rooms_.end() || !it->second || !it->second->Channel.empty()) return false;
  // The own device skips the trust lookup but must still be listed under a non-agent member below.
  if (device != st_->DeviceID && !trustedDeviceLocked(device).first) return false;
  for (const proto::Member& m : it->second->Members) {
    if (m.Role == 3) continue;
    for (const proto::Device& d : m.Devices) {
      if (d.ID == device) return true;
    }
  }
  return false;
}

// Lists the users for whom no device has the file-link bit; one capable device is enough to leave
// a user out. An unknown room also gives an empty list.
std::vector<std::string> Client::LinkRoomCaps(uint64_t room) {
  std::lock_guard lock(mu);
  std::vector<std::string> out;
  auto it = rooms_.find(room);
  if (it == rooms_.end() || !it->second) return out;
  for (const proto::Member& m : it->second->Members) {
    if (m.UserID == st_->UserID || m.Role == 3 || m.Devices.empty()) continue;
    bool any = false;
    for (const proto::Device& d : m.Devices) any = any || (d.Caps & proto::CapFileLinks) != 0;
    if (!any) out.push_back(m.Username);
  }
  return out;
}

base::Status Client::SendFileLink(uint64_t room, const store::FileLink& link) {
  return sendNow(room, store::Content{.Text = LinkFallbackText(link.Name, link.Size), .Link = link});
}

}  // namespace velmora::client
