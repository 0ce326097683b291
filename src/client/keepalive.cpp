// The pinger, the ping interval with its keep-alive allowance, and the small requests around them.
#include "client/client.h"

namespace velmora::client {
namespace {
constexpr std::chrono::nanoseconds kDefaultPing = std::chrono::seconds(30);
}

// An interval above 30 s holds only while the server has FeatureBackground. With 5 minutes set,
// the pinger waits 5 minutes with the feature and 30 s without it; 10 s is used either way, and
// zero or less gives 30 s.
std::chrono::nanoseconds Client::pingInterval() {
  std::chrono::nanoseconds every(pingEvery_.load());
  if (every <= std::chrono::nanoseconds::zero()) return kDefaultPing;
  if (every <= kDefaultPing || (serverFeatures() & proto::FeatureBackground)) return every;
  return kDefaultPing;
}

// Without the feature this is an error only for an interval above 30 s, since a shorter one needs
// no allowance from the server.
base::Status Client::keepalive() {
  std::chrono::nanoseconds every(pingEvery_.load());
  if (serverFeatures() & proto::FeatureBackground) {
    auto ka = proto::KeepaliveFor(std::chrono::duration_cast<std::chrono::milliseconds>(every));
    return request(proto::TypeKeepalive, ka).status();
  }
  if (every <= kDefaultPing) return base::Status::Ok();
  return ErrNoBackground;
}

// The interval is stored before the server is asked, so it stays set even when this returns an
// error; pingInterval() then caps what the pinger uses.
base::Status Client::SetPingEvery(std::chrono::nanoseconds interval) {
  if (interval <= std::chrono::nanoseconds::zero()) interval = kDefaultPing;
  pingEvery_ = interval.count();
  kickPinger();
  if (cur()) return keepalive();
  return base::Status::Ok();
}

void Client::kickPinger() {
  {
    // The flag is set under the pinger's mutex, so a kick that comes just before the pinger starts
    // to wait is not lost.
    std::lock_guard lock(pingMu_);
    pingKick_ = true;
  }
  pingCv_.notify_all();
}

void Client::pinger(std::shared_ptr<link> l) {
  l->closed.OnClose([this] { kickPinger(); });
  for (;;) {
    std::unique_lock lock(pingMu_);
    // The interval is read anew each round, so a kick restarts the wait with the new value and
    // sends no ping.
    bool woke = pingCv_.wait_for(lock, pingInterval(), [&] { return pingKick_ || l->closed.IsClosed(); });
    if (l->closed.IsClosed()) return;
    if (woke) {
      pingKick_ = false;
      continue;
    }
    // A ping can last the whole request timeout; with pingMu_ still held, kickPinger() would block
    // for as long.
    lock.unlock();
    auto c = startOn(l, proto::TypePing, proto::Empty{});
    if (!c.ok() || !finish(*c).ok()) {
      l->close();
      return;
    }
  }
}

bool Client::PushSupported() { return (serverFeatures() & proto::FeatureBackground) != 0; }

base::Status Client::SetPush(const std::string& url) {
  if (!PushSupported()) return ErrNoBackground;
  return request(proto::TypePushSet, proto::PushSet{.URL = url}).status();
}

base::Status Client::Ping() {
  auto l = cur();
  // A link still logging in is no connection yet; a ping refused there would close it mid-login.
  if (!l || !l->loggedIn.load()) return ErrNotConnected;
  auto c = startOn(l, proto::TypePing, proto::Empty{});
  base::Status st = c.ok() ? finish(*c).status() : c.status();
  if (!st.ok()) l->close();
  return st;
}

base::Status Client::Sync() { return request(proto::TypeSync, proto::Empty{}).status(); }

std::optional<Signal> Client::Barrier(const Signal& cancel) {
  Signal done;
  if (!Events.PostWait(Event{.Kind = EventBarrier, .Done = done}, cancel)) return std::nullopt;
  return done;
}

}  // namespace velmora::client
