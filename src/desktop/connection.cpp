// Keeping the open account connected: the connection loop with its growing pause, wake-ups and
// suspension, what follows each connect, and the accessors through which the package reaches the
// open client.
#include <thread>

#include "desktop/app.h"
#include "desktop/explain.h"
#include "desktop/history_reads.h"
#include "store/retention.h"

namespace velmora::desktop {

namespace {
constexpr std::chrono::milliseconds kFirstPause{1000};
constexpr std::chrono::milliseconds kMaxPause{60000};
// A wait with no end is made of long pieces, so it also ends on a fake clock that never moves.
constexpr std::chrono::milliseconds kLongWait{std::chrono::hours(24)};
constexpr std::chrono::milliseconds kFamilyCheckEvery{std::chrono::hours(1)};
}  // namespace

base::Result<std::shared_ptr<client::Client>> App::client() {
  std::lock_guard l(mu_);
  if (!c_) return ErrAccountClosed;
  return c_;
}

base::Result<std::shared_ptr<client::Client>> App::onlineClient() {
  std::lock_guard l(mu_);
  if (!c_) return ErrAccountClosed;
  if (!online_) return ErrOffline;
  return c_;
}

bool App::isOnline(const std::shared_ptr<client::Client>& c) {
  std::lock_guard l(mu_);
  return c && c == c_ && online_;
}

void App::setOnline(const std::shared_ptr<client::Client>& c, bool on) {
  desktop::Status s;
  {
    std::lock_guard l(mu_);
    if (!c || c != c_) return;
    if (on && !online_) onlineAt_ = clock_.Now();
    online_ = on;
    if (on) listed_ = true;
    s = statusLocked();
  }
  emitRecord("status", s);
}

void App::Kick() {
  std::lock_guard l(kickMu_);
  kickPending_ = true;
  if (kickCancel_) kickCancel_();
}

void App::SetSuspended(bool on) {
  std::lock_guard l(mu_);
  suspended_ = on;
}

App::waited App::waitFor(const base::Context& stop, std::optional<std::chrono::milliseconds> d) {
  while (true) {
    auto [pause, cancel] = base::Context::WithCancel(stop);
    {
      std::lock_guard l(kickMu_);
      if (kickPending_) {
        kickPending_ = false;
        return waited::kick;
      }
      kickCancel_ = cancel;
    }
    bool full = clock_.Sleep(pause, d.value_or(kLongWait));
    {
      std::lock_guard l(kickMu_);
      kickCancel_ = nullptr;
      if (stop.Done()) return waited::stop;
      if (kickPending_) {
        kickPending_ = false;
        return waited::kick;
      }
    }
    cancel();
    if (full && d) return waited::elapsed;
  }
}

void App::run(std::shared_ptr<client::Client> c, std::shared_ptr<stopper> stop, std::shared_ptr<taskGroup> tasks) {
  auto pause = kFirstPause;
  auto suspended = [&] {
    std::lock_guard l(mu_);
    return suspended_;
  };
  while (!stop->ctx.Done()) {
    if (suspended()) {
      if (waitFor(stop->ctx, std::nullopt) == waited::stop) break;
      continue;
    }
    base::Status st = c->Connect();
    if (!st.ok()) {
      if (st.error().Is(client::ErrOwnerErased)) {
        std::thread([this] { wiped(); }).detach();
        break;
      }
      emit("warning", "нет связи с сервером: " + explain(st.error()).Text());
      waited w = waitFor(stop->ctx, pause);
      if (w == waited::stop) break;
      pause = w == waited::kick ? kFirstPause : std::min(pause * 2, kMaxPause);
      continue;
    }
    if (suspended()) {
      c->Close();
      continue;
    }
    setOnline(c, true);
    if (auto e = engine(); e.ok()) e->first->Online();
    restoreAlerts(*c);
    c->CheckFamily();
    restoreFamilyAlerts(*c);
    fetchSettings(*c);
    expire(*c);
    for (const auto& r : cachedRooms(*c)) emitRecord("room", roomView(*c, r));
    tasks->add(1);
    spawnTask(tasks, [this, c] { postConnect(c); });
    // The hourly family check runs while this link's pump does.
    auto [hourly, stopHourly] = base::Context::WithCancel(stop->ctx);
    tasks->add(1);
    spawnTask(tasks, [this, c, hourly = hourly] {
      while (clock_.Sleep(hourly, kFamilyCheckEvery)) c->CheckFamily();
    });
    bool again = pump(c, stop);
    stopHourly();
    if (!again) break;
    setOnline(c, false);
    pause = kFirstPause;
  }
  c->Close();
}

void App::postConnect(std::shared_ptr<client::Client> c) {
  registerPush(*c);
  flush(*c);
  // Receipts of reads made while offline, or put back after a failed send, go out now.
  c->SendReceipts();
  // The chat-bot's account first, then the support channels' information.
  learnBot(*c);
  learnSupport(*c);
}

void App::registerPush(client::Client& c) { pushAfterConnect(c); }
void App::flush(client::Client& c) { flushOutbox(c); }

void App::expireLoop(std::shared_ptr<client::Client> c, std::shared_ptr<stopper> stop) {
  cleanStaged(*c);
  pruneCache(*c);
  // A ticker: each pass is due a minute after the one before, whatever a pass took; passes that a
  // slow one overran are skipped rather than run back to back.
  base::TimePoint due = clock_.Now();
  for (int64_t tick = 1;; ++tick) {
    due += std::chrono::minutes(1);
    while (due < clock_.Now()) due += std::chrono::minutes(1);
    if (!clock_.SleepUntil(stop->ctx, due)) return;
    expire(*c);
    if (tick % 60 == 0) pruneCache(*c);
  }
}

void App::expire(client::Client& c) {
  int64_t now = clock_.NowMs();
  // Timed mutes end first, so a room's "room" event after the trim already shows it unmuted.
  unmuteExpired(c, now);
  for (const auto& [room, ids] : c.ExpireHistory(now)) {
    emit("expired", base::Json{{"room", room}, {"ids", ids}});
    emitRoom(c, room);
  }
}

}  // namespace velmora::desktop
