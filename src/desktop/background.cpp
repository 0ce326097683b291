// The bound controls of background delivery: the wake-up address sent after every connect, the
// keep-alive interval, a test of the link, forced reconnects, suspending the connection loop, and
// one complete catch-up bounded in time.
#include "desktop/background.h"

#include <algorithm>
#include <thread>

#include "desktop/app.h"
#include "desktop/explain.h"
#include "desktop/send.h"
#include "proto/session.h"

namespace velmora::desktop {

namespace {
// Background calls are announced by the server's feature bit 0x8.
constexpr uint64_t kFeatureBackgroundCalls = 0x8;
}  // namespace

base::OrderedJson SyncResult::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["online"] = Online;
  j["notified"] = Notified;
  return j;
}

// Zero and negative values are replaced before the clamp, which would otherwise turn them into
// 1000 rather than 20000. In-range values pass through: 500 becomes 1000, 5000 stays, 120000
// becomes 60000.
std::chrono::milliseconds syncLimit(int64_t timeoutMs) {
  if (timeoutMs < 1) timeoutMs = 20000;
  return std::chrono::milliseconds(std::clamp<int64_t>(timeoutMs, 1000, 60000));
}

bool pingIntervalAllowed(int64_t seconds) { return seconds == 0 || (seconds >= 30 && seconds <= 900); }

bool App::isSuspended() {
  std::lock_guard l(mu_);
  return suspended_;
}

// The trimmed address is stored before anything is sent, so it survives a failed send, and one set
// offline goes out through pushAfterConnect. An empty address skips the scheme check and clears
// the stored one.
base::Status App::SetPushEndpoint(const std::string& url) {
  std::string addr = trimSpace(url);
  if (!addr.empty() && !addr.starts_with("https://")) {
    return base::Error::New("адрес для пробуждения должен начинаться с https://");
  }
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  c->UpdateLocalSettings([&](store::LocalSettings& ls) { ls.PushURL = addr; });
  if (!isOnline(c)) return base::Status::Ok();
  if (base::Status st = c->SetPush(addr); !st.ok()) return explain(st.error());
  return base::Status::Ok();
}

base::Result<std::string> App::PushEndpoint() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  return c->LocalSettings().PushURL;
}

// Failures other than ErrNoBackground are dropped without a warning.
void App::pushAfterConnect(client::Client& c) {
  std::string url = c.LocalSettings().PushURL;
  if (url.empty()) return;
  base::Status st = c.SetPush(url);
  if (!st.ok() && st.error().Is(client::ErrNoBackground)) {
    emit("warning", "сервер не умеет будить телефон: обновите сервер Velmora");
  }
}

// Uses current() instead of client(), so a closed account answers false rather than an error.
bool App::BackgroundCalls() {
  auto c = current();
  return c && (c->serverFeatures() & kFeatureBackgroundCalls) != 0;
}

base::Status App::SetPingInterval(int64_t seconds) {
  if (!pingIntervalAllowed(seconds)) return base::Error::New("интервал проверки связи: от 30 секунд до 15 минут");
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  base::Status st = c->SetPingEvery(std::chrono::seconds(seconds));
  if (st.ok()) return st;
  // Tested before the online state, so an unsupported server is reported even if the connection
  // has dropped meanwhile. Any other failure counts as success while offline.
  if (st.error().Is(client::ErrNoBackground)) {
    return base::Error::New("сервер не поддерживает редкие проверки связи: обновите сервер Velmora");
  }
  if (!isOnline(c)) return base::Status::Ok();
  return explain(st.error());
}

base::Status App::Ping() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  if (!isOnline(c)) {
    Kick();
    return base::Error::New("нет связи с сервером, подключаемся");
  }
  if (base::Status st = c->Ping(); !st.ok()) {
    // A failed ping on a connection believed to be up also wakes the connection loop. Ping does
    // not lift a suspension; Resume, Reconnect and SyncOnce do.
    Kick();
    return base::Error::New("связь пропала, подключаемся заново");
  }
  return base::Status::Ok();
}

void App::Reconnect() {
  auto c = current();
  if (!c) return;
  // The suspension is lifted before the close and the kick, because a kick ends no wait while
  // suspended.
  SetSuspended(false);
  c->Close();
  Kick();
}

void App::Suspend() {
  auto c = current();
  if (!c) return;
  // The flag is set before closing, so the connection loop cannot see the closed connection and
  // redial first.
  SetSuspended(true);
  c->Close();
}

void App::Resume() {
  SetSuspended(false);
  Kick();
}

std::pair<SyncResult, base::Status> App::SyncOnce(int64_t timeoutMs) {
  std::shared_ptr<client::Client> c;
  std::shared_ptr<stopper> stop;
  // Baseline for the result: with 12 before and 15 at the end, Notified is 3.
  int64_t before = notified_.load();
  auto limit = syncLimit(timeoutMs);
  bool on = false;
  {
    // One lock covers the whole snapshot, and the shared pointers keep the client and the stopper
    // alive if the account closes during the catch-up.
    std::lock_guard l(mu_);
    if (!c_) return {SyncResult{}, ErrAccountClosed};
    c = c_;
    stop = stop_;
    suspended_ = false;
    on = online_;
  }
  // The deadline closes `cut`; so does the account's stop, through the watcher's context.
  client::Signal cut;
  auto [watch, endWatch] = base::Context::WithCancel(stop->ctx);
  // The thread holds `cut` by reference, so each return after this point must go through `finish`.
  std::thread watcher([this, &cut, watch = watch, limit] {
    clock_.Sleep(watch, limit);
    cut.Close();
  });
  // Cancelling first ends the watcher's sleep; the join alone could last the full limit. Leaving
  // without a join would destroy a running std::thread, which terminates the process.
  auto finish = [&](SyncResult r, base::Status st) {
    endWatch();
    watcher.join();
    return std::pair{r, st};
  };
  if (on) {
    // The connection may be dead although marked online. A failed sync closes it and falls through
    // to the reconnect path below.
    if (base::Status st = c->Sync(); !st.ok()) {
      c->Close();
      on = false;
    }
  }
  if (!on) {
    Kick();
    while (!isOnline(c)) {
      if (cut.IsClosed() || cut.WaitFor(std::chrono::milliseconds(100))) {
        return finish(SyncResult{false, notified_.load() - before}, base::Error::New("нет связи с сервером"));
      }
    }
  }
  // When no barrier is given there is nothing to wait for. The deadline ends this wait too, and
  // the result is still online with the notifications counted so far.
  if (auto done = c->Barrier(cut)) {
    while (!done->IsClosed() && !cut.IsClosed()) done->WaitFor(std::chrono::milliseconds(20));
  }
  return finish(SyncResult{true, notified_.load() - before}, base::Status::Ok());
}

base::Result<std::shared_ptr<update::Source>> App::UpdateSource() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  return c->UpdateSource();
}

}  // namespace velmora::desktop
