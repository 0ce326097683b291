/*
 * Relays file-link frames between two devices and keeps each session's state in the model's world,
 * under the session id in hex. An open creates the session, data frames and closes look it up, and
 * a close or a dropped connection erases it. The handlers decide and change state inside Locked,
 * but carry the resulting pushes out and send them afterwards. The session's token bucket and the
 * test switches in the world settle whether a data frame is taken, put off, dropped, held back or
 * passed on.
 */
#include "server/link_handlers.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "proto/types.h"
#include "server/model.h"

namespace velmora::testserver {
namespace {

// A frame decided on inside Locked and sent once it has returned; the payload is already
// marshalled, so sending needs nothing more from the world.
struct push {
  uint64_t device;
  proto::Type type;
  base::Bytes payload;
};

bool linksOn(Session& s) { return (s.server().Current().Features & proto::FeatureFileLinks) != 0; }

// Membership belongs to users, so the device is first resolved to its user. An unknown room or
// device counts as not in the room.
bool inRoom(const World& w, uint64_t room, uint64_t device) {
  auto r = w.rooms.find(room);
  auto d = w.devices.find(device);
  if (r == w.rooms.end() || d == w.devices.end()) return false;
  for (const auto& m : r->second.Members) {
    if (m.UserID == d->second.UserID) return true;
  }
  return false;
}

// Takes `n` bytes from the session's bucket, or gives how long until they are there.
uint64_t takeTokens(LinkSession& ls, size_t n) {
  if (ls.Kbps == 0) return 0;
  // KiB per second become bytes per second; the same number is the bucket's capacity, one second's
  // worth.
  double rate = double(ls.Kbps) * 1024;
  auto now = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(now - ls.Filled).count();
  ls.Tokens = std::min(rate, ls.Tokens + elapsed * rate);
  ls.Filled = now;
  // A frame larger than the bucket goes once the bucket is full, leaving it in debt.
  if (ls.Tokens >= std::min(double(n), rate)) {
    ls.Tokens -= double(n);
    return 0;
  }
  // At 64 KiB/s the rate is 65536, so an empty bucket and a 16384-byte frame give 250 ms. Debt
  // lengthens the wait: at 1 KiB/s a 3000-byte frame leaves a full bucket at -1976, and the next
  // such frame waits for 1024 + 1976 bytes, 2930 ms.
  double need = std::min(double(n), rate) - ls.Tokens;
  // Rounded up so that a retry after the wait finds enough tokens; the result must not be 0, which
  // means the frame was taken.
  return std::max<uint64_t>(1, uint64_t(std::ceil(need / rate * 1000)));
}

void pushAll(Server& srv, const std::vector<push>& ps) {
  for (const auto& p : ps) srv.PushTo(p.device, p.type, p.payload);
}

}  // namespace

// The disconnect callback keeps a reference to the server, so the server must outlive it.
void InstallLinkHandlers(Server& srv) {
  srv.Handle(proto::TypeLinkInfo, [](Session& s, const proto::Frame&) -> std::optional<Reply> {
    if (!s.Authed()) return Reply::Fail(proto::CodeAuth, "not logged in");
    if (!linksOn(s)) return Reply::Fail(proto::CodeForbidden, "file links are off");
    auto terms = s.server().model().Locked([](World& w) { return w.links.Terms; });
    return Reply::Of(proto::TypeLinkInfo, terms);
  });

  srv.Handle(proto::TypeLinkOpen, [](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    if (!s.Authed()) return Reply::Fail(proto::CodeAuth, "not logged in");
    if (!linksOn(s)) return Reply::Fail(proto::CodeForbidden, "file links are off");
    proto::LinkOpen o;
    if (!o.Unmarshal(f.Payload).ok() || o.Session.size() != 16) return Reply::Fail(proto::CodeBadRequest, "bad open");
    uint64_t self = s.DeviceID.load();
    bool members = s.server().model().Locked(
        [&](World& w) { return inRoom(w, o.Room, self) && inRoom(w, o.Room, o.Peer) && self != o.Peer; });
    if (!members) return Reply::Fail(proto::CodeForbidden, "the devices do not share the room");
    if (!s.server().Connected(o.Peer)) return Reply::Fail(proto::CodeNotFound, "peer offline");
    auto terms = s.server().model().Locked([&](World& w) {
      LinkSession ls{.Room = o.Room, .Opener = self, .Peer = o.Peer, .Kbps = w.links.Terms.Kbps};
      // The bucket starts full, so the first second's worth passes without a wait.
      ls.Tokens = double(ls.Kbps) * 1024;
      ls.Filled = std::chrono::steady_clock::now();
      w.links.sessions[base::Hex(o.Session)] = ls;
      return w.links.Terms;
    });
    // Peer is turned round for the receiver: it names the opener, the other end as seen from
    // there.
    s.server().PushTo(o.Peer, proto::TypeLinkOpen,
                      proto::Marshal(proto::LinkOpen{.Room = o.Room, .Peer = self, .Session = o.Session, .Kbps = terms.Kbps}));
    return Reply::Of(proto::TypeLinkOpen, terms);
  });

  srv.Handle(proto::TypeLinkData, [](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    if (!s.Authed()) return Reply::Fail(proto::CodeAuth, "not logged in");
    if (!linksOn(s)) return Reply::Fail(proto::CodeForbidden, "file links are off");
    proto::LinkData d;
    if (!d.Unmarshal(f.Payload).ok()) return Reply::Fail(proto::CodeBadRequest, "bad frame");
    uint64_t self = s.DeviceID.load();
    std::chrono::milliseconds delay{0};
    std::vector<push> out;
    std::optional<Reply> reply = s.server().model().Locked([&](World& w) -> std::optional<Reply> {
      auto it = w.links.sessions.find(base::Hex(d.Session));
      if (it == w.links.sessions.end()) return Reply::Fail(proto::CodeNotFound, "no such session");
      LinkSession& ls = it->second;
      if (self != ls.Opener && self != ls.Peer) return Reply::Fail(proto::CodeForbidden, "not an end of the session");
      // Checked before the bucket, so a forced wait spends no tokens.
      if (w.links.ForceWait) {
        ++w.links.Waited;
        return Reply::Of(proto::TypeLinkWait, proto::LinkWait{.RetryMs = w.links.WaitMs, .Kbps = w.links.WaitKbps});
      }
      // A frame answered with a wait is not queued; the sender has to send it again.
      if (uint64_t wait = takeTokens(ls, d.Body.size()); wait != 0) {
        ++w.links.Waited;
        return Reply::Of(proto::TypeLinkWait, proto::LinkWait{.RetryMs = wait});
      }
      // Frames that are then dropped or held back count as taken too, and have spent their tokens.
      ++w.links.Taken;
      delay = w.links.Delay;
      uint64_t to = self == ls.Opener ? ls.Peer : ls.Opener;
      if (w.links.DropNext > 0) {
        --w.links.DropNext;
      } else if (w.links.Reorder && !ls.Held) {
        // With frames A and B, A is kept here and B goes out first, followed by A. The receiver is
        // stored along with A because B may come from the other end. A frame still held when its
        // session is erased is never delivered.
        ls.Held = std::make_pair(to, proto::Marshal(d));
      } else {
        out.push_back({to, proto::TypeLinkData, proto::Marshal(d)});
        if (ls.Held) {
          out.push_back({ls.Held->first, proto::TypeLinkData, std::move(ls.Held->second)});
          ls.Held.reset();
        }
      }
      return Reply{proto::TypeLinkData, {}};
    });
    // Sleeping outside Locked keeps the world usable by other sessions meanwhile.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    pushAll(s.server(), out);
    return reply;
  });

  srv.Handle(proto::TypeLinkClose, [](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    if (!s.Authed()) return Reply::Fail(proto::CodeAuth, "not logged in");
    if (!linksOn(s)) return Reply::Fail(proto::CodeForbidden, "file links are off");
    proto::LinkClose c;
    if (!c.Unmarshal(f.Payload).ok()) return Reply::Fail(proto::CodeBadRequest, "bad close");
    uint64_t self = s.DeviceID.load();
    // An unknown session or a device that is not one of its ends yields no receiver, yet the close
    // is still acknowledged. So when both ends close, the second gets a normal answer.
    std::optional<uint64_t> to = s.server().model().Locked([&](World& w) -> std::optional<uint64_t> {
      auto it = w.links.sessions.find(base::Hex(c.Session));
      if (it == w.links.sessions.end()) return std::nullopt;
      if (self != it->second.Opener && self != it->second.Peer) return std::nullopt;
      uint64_t other = self == it->second.Opener ? it->second.Peer : it->second.Opener;
      w.links.sessions.erase(it);
      ++w.links.ClosesPushed;
      return other;
    });
    if (to) s.server().PushTo(*to, proto::TypeLinkClose, proto::Marshal(c));
    return Reply{proto::TypeLinkClose, {}};
  });

  // The survivor of a session whose other end dropped is told so.
  srv.OnDisconnect([&srv](uint64_t device) {
    std::vector<push> out;
    srv.model().Locked([&](World& w) {
      for (auto it = w.links.sessions.begin(); it != w.links.sessions.end();) {
        const LinkSession& ls = it->second;
        if (ls.Opener != device && ls.Peer != device) {
          ++it;
          continue;
        }
        // Copy what is needed from the entry before the erase below, which leaves `ls` dangling.
        // The key was made by base::Hex, so it decodes.
        auto session = base::FromHex(it->first);
        uint64_t other = ls.Opener == device ? ls.Peer : ls.Opener;
        out.push_back({other, proto::TypeLinkClose, proto::Marshal(proto::LinkClose{.Session = *session, .Code = 2})});
        ++w.links.ClosesPushed;
        it = w.links.sessions.erase(it);
      }
    });
    pushAll(srv, out);
  });
}

}  // namespace velmora::testserver
