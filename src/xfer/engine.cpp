// The engine as a whole: construction from the stored rows, the loop, closing, the routing of
// signals and relay pushes, events, saving and the queries.
#include "xfer/engine.h"

#include <algorithm>
#include <thread>

#include "base/random.h"
#include "xfer/engine_impl.h"

namespace velmora::xfer {

// Derived from the parent's context. A cause can be recorded through cancel() alone, so causeOr
// falls back to the caller's error when the parent is what ended.
causeCtx::causeCtx(const base::Context& parent) {
  auto [c, cancel] = base::Context::WithCancel(parent);
  ctx_ = c;
  cancel_ = cancel;
}

// The first cause wins: a null error, a second call, or a context that has already ended leaves
// cause_ as it was.
void causeCtx::cancel(base::Error why) {
  {
    std::lock_guard lock(mu_);
    if (!cause_ && why && !ctx_.Done()) cause_ = std::move(why);
  }
  // Runs after the cause is stored, so whoever is woken by the ending finds it, and after mu_ is
  // released, because causeOr takes the same lock.
  cancel_();
}

// While the context is live the error is the operation's own and comes back unchanged. Once it has
// ended, the recorded cause replaces what is then usually just a cancellation error.
base::Error causeCtx::causeOr(base::Error e) {
  if (!ctx_.Done()) return e;
  std::lock_guard lock(mu_);
  return cause_ ? cause_ : e;
}

Engine::Engine(std::shared_ptr<Net> net, std::shared_ptr<Host> host, std::shared_ptr<Store> store, Options opt)
    : net_(std::move(net)),
      host_(std::move(host)),
      store_(std::move(store)),
      opt_(std::move(opt)),
      clock_(opt_.Clock ? opt_.Clock : &base::SystemClock()) {
  // Zero and negative values both mean "not set" here. SetOptions treats them likewise but keeps
  // the current value instead.
  if (opt_.ShareDays <= 0) opt_.ShareDays = 7;
  auto [c, cancel] = base::Context::WithCancel(base::Context::Background());
  ctx_ = c;
  cancel_ = cancel;
}

// Cancels without waiting. Tasks begun by go() hold a reference, so none of their bodies is still
// running here. This may itself run on a task's thread, if that thread let go of the last
// reference.
Engine::~Engine() { cancel_(); }

base::Result<std::shared_ptr<Engine>> Engine::New(std::shared_ptr<Net> net, std::shared_ptr<Host> host,
                                                  std::shared_ptr<Store> store, Options opt) {
  // Built with new because the constructor is private and out of make_shared's reach. The
  // shared_ptr must exist before go() or makeRelay call shared_from_this.
  std::shared_ptr<Engine> e(new Engine(std::move(net), std::move(host), std::move(store), std::move(opt)));
  VELMORA_ASSIGN_OR_RETURN(auto offers, e->store_->LinkLoad("offer"));
  VELMORA_ASSIGN_OR_RETURN(auto gets, e->store_->LinkLoad("get"));
  for (const auto& [id, v] : offers) {
    auto j = base::ParseJson(base::AsString(v));
    Offer o;
    // One unreadable row must not keep the account from opening, so it is skipped and stays in the
    // store. The parse result is tested first because *j needs a value. The map key is the ID
    // inside the row, not the row's own name.
    if (!j.ok() || !OfferFromJson(*j, o).ok() || o.ID.empty()) continue;
    e->offers_[o.ID] = std::move(o);
  }
  for (const auto& [id, v] : gets) {
    auto j = base::ParseJson(base::AsString(v));
    auto r = std::make_shared<getRun>(*e->clock_);
    if (!j.ok() || !GetFromJson(*j, r->g).ok() || r->g.ID.empty()) continue;
    // std::move is only a cast here, so r->g.ID is still readable when the map slot is looked up;
    // the pointer moves in the assignment after that.
    e->gets_[r->g.ID] = std::move(r);
  }
  return e;
}

// Runs body on a detached thread that owns a reference to the engine, which is why bodies may
// capture a bare this or Engine&. Counted tasks are those Close waits for; uncounted ones may
// outlast Close, but not the engine.
void engineImpl::go(Engine& e, bool counted, std::function<void()> body) {
  auto self = e.shared_from_this();
  // Counted before the thread exists; otherwise a Close right after this call could see zero and
  // return with the task still to run.
  if (counted) {
    std::lock_guard lock(e.wgMu_);
    ++e.wg_;
  }
  std::thread([self, counted, body = std::move(body)]() mutable {
    body();
    body = nullptr;  // what the task held goes before the engine is let go
    if (counted) {
      {
        std::lock_guard lock(self->wgMu_);
        --self->wg_;
      }
      self->wgCv_.notify_all();
    }
  }).detach();
}

// Fits a call without a value to outside<>, which wants a result type. The true it carries on
// success means nothing and is dropped again below.
base::Status engineImpl::outsideStatus(Engine& e, const base::Context& ctx, std::function<base::Status()> call) {
  auto r = outside<bool>(e, ctx, [call = std::move(call)]() -> base::Result<bool> {
    base::Status st = call();
    if (!st.ok()) return st.error();
    return true;
  });
  if (!r.ok()) return r.error();
  return base::Status::Ok();
}

// A source set in the options replaces the system's, which lets an owner make the bytes
// repeatable.
base::Bytes engineImpl::random(Engine& e, size_t n) {
  base::Bytes b(n);
  if (e.opt_.Random) {
    e.opt_.Random(b);
  } else {
    base::RandomBytes(b);
  }
  return b;
}

lanOptions engineImpl::lan(Engine& e, std::chrono::milliseconds life) {
  lanOptions o;
  // An empty Usable must not overwrite the default that lanOptions brings with it.
  if (e.opt_.Usable) o.usable = e.opt_.Usable;
  o.life = life;
  return o;
}

void engineImpl::log(Engine& e, const std::string& msg, const base::Error& err) {
  if (e.opt_.Log) e.opt_.Log(msg, {"err", err.Text()});
}

// Call this without holding mu_: a handler that asks the engine something, such as Events(), takes
// that lock, and it is not recursive.
void engineImpl::emit(Engine& e, const events& evs) {
  if (!e.opt_.OnEvent) return;
  for (const Event& ev : evs) e.opt_.OnEvent(ev);
}

base::Status engineImpl::signal(Engine& e, const base::Context& ctx, uint64_t device, store::LinkSignal s) {
  // Stamped at sending, because OnSignal at the other end drops a signal whose time is too far
  // from its own clock.
  s.Time = now(e);
  auto net = e.net_;
  return outsideStatus(e, ctx, [net, device, s] { return net->Signal(device, s); });
}

// For signals whose fate doesn't matter to the caller: the result is dropped, and Close doesn't
// wait for the task.
void engineImpl::signalLater(Engine& e, uint64_t device, store::LinkSignal s) {
  s.Time = now(e);
  go(e, false, [net = e.net_, device, s] { net->Signal(device, s).IgnoreError(); });
}

// Sends s on a task of its own and waits for the result or the end of ctx. If ctx ends first, the
// caller returns at once and the task sends recall after s, so that the goodbye can't overtake the
// signal it takes back.
base::Status engineImpl::signalOrRecall(Engine& e, const base::Context& ctx, uint64_t device, store::LinkSignal s,
                                        store::LinkSignal recall) {
  struct slot {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<base::Status> r;
    bool recall = false;
  };
  // Nothing has gone out yet, so there is nothing to recall.
  if (ctx.Done()) return ctx.Err();
  s.Time = recall.Time = now(e);
  // Shared, since the sending task can outlive this call and still needs the lock and the flag.
  auto sl = std::make_shared<slot>();
  go(e, false, [sl, net = e.net_, device, s, recall] {
    base::Status st = net->Signal(device, s);
    bool late = false;
    {
      std::lock_guard lock(sl->mu);
      // The result is stored and the flag read under one lock, as the waiter also sets the flag
      // under it. Either the waiter sees the result or the task sees the flag, so a recall isn't
      // lost between them.
      sl->r.emplace(std::move(st));
      late = sl->recall;
    }
    sl->cv.notify_all();
    if (late) net->Signal(device, recall).IgnoreError();
  });
  std::unique_lock lock(sl->mu);
  if (!waitFor(sl->cv, lock, ctx, [&] { return sl->r.has_value(); })) {
    sl->recall = true;
    return ctx.Err();
  }
  return std::move(*sl->r);
}

void engineImpl::saveOfferLocked(Engine& e, const Offer& o) {
  std::string v = base::DumpJson(OfferJson(o));
  // A failed save is only logged: the state in memory stands, and the row keeps its old content
  // until a later save.
  if (auto st = e.store_->LinkSave("offer", o.ID, base::AsBytes(v)); !st.ok()) log(e, "saving an offer failed", st);
}

void engineImpl::saveGetLocked(Engine& e, const getRun& r) {
  std::string v = base::DumpJson(GetJson(r.g));
  if (auto st = e.store_->LinkSave("get", r.g.ID, base::AsBytes(v)); !st.ok()) log(e, "saving a download failed", st);
}

// Call with mu_ held. Lists the devices in Served, starting from their stored totals; a claimed
// session of the same device replaces these with live numbers. Served is keyed by the device
// number in decimal, hence to_string.
Event engineImpl::offerEventLocked(Engine& e, const Offer& o) {
  Event ev{.Offer = o.ID, .Room = o.Room, .Line = o.Line, .Role = "seed", .State = offerStateText(o.State),
           .Total = uint64_t(o.Size)};
  for (const auto& [dev, entry] : o.Served) {
    Peer p{.User = entry.User, .Done = entry.Done, .Finished = entry.Finished > 0};
    for (const auto& [sid, s] : e.seeds_) {
      if (s->offer.ID != o.ID || !s->claimed.load() || std::to_string(s->device) != dev) continue;
      p.Done = s->sent.load();
      p.Bps = s->rate.bps();
      p.Path = s->direct.load() ? "direct" : "server";
      break;
    }
    ev.Peers.push_back(std::move(p));
  }
  return ev;
}

Event engineImpl::getEventLocked(Engine&, getRun& r) {
  const Get& g = r.g;
  Event ev{.Offer = g.ID, .Room = g.Room, .Line = g.Line, .Role = "get", .Total = g.Link.Size, .Error = r.code,
           .Final = g.Final};
  uint64_t live = r.done.load();
  // With no live count, progress comes from the checkpoint. The last chunk is usually short, so
  // the product is capped: two chunks of 240 KiB would give 491,520 for a file of 300,000 bytes.
  ev.Done = live > 0 ? live : std::min<uint64_t>(g.Link.Size, g.Next * kChunk);
  switch (g.State) {
    case getWanted:
      ev.State = r.phase.empty() ? "queued" : r.phase;
      if (r.phase == "running") {
        ev.Bps = r.rate.bps();
        ev.Path = r.direct ? "direct" : "server";
        ev.Slow = r.slow;
      }
      break;
    case getPaused: ev.State = "paused"; break;
    case getWaiting:
      ev.State = "waiting";
      ev.Retry = r.retryAt;
      break;
    case getDone:
      ev.State = "done";
      ev.Done = g.Link.Size;
      break;
    case getFailed:
      ev.State = "failed";
      // r.code belongs to this run and is already in Error; after a restart it is empty and the
      // stored code takes its place.
      if (r.code.empty()) ev.Error = g.Error;
      break;
    default: ev.State = "cancelled"; break;
  }
  return ev;
}

// net uses the aliasing form of shared_ptr: it points at the Net but owns the engine.
std::shared_ptr<relayPipe> engineImpl::makeRelay(Engine& e, base::Bytes session, uint64_t kbps, uint64_t callKbps) {
  // The pipe's own tasks hold the engine through its network, so they end before it goes.
  std::shared_ptr<Net> net(e.shared_from_this(), e.net_.get());
  return relayPipe::make(net, std::move(session), kbps, callKbps, [host = e.host_] { return host->InCall(); },
                         *e.clock_);
}

void engineImpl::dropRelay(Engine& e, const std::shared_ptr<relayPipe>& p) {
  {
    std::lock_guard lock(e.mu_);
    auto it = e.relays_.find(p->session());
    // The session may by now be gone, through LinkClosed, or belong to another pipe, which must
    // stay registered.
    if (it != e.relays_.end() && it->second == p) e.relays_.erase(it);
  }
  p->Close();
}

void Engine::Start() {
  {
    std::lock_guard lock(mu_);
    if (started_ || closed_) return;
    started_ = true;
  }
  // The first tick is counted from now, however late the task begins.
  base::TimePoint first = clock_->Now() + opt_.Limits.tick;
  engineImpl::go(*this, true, [this, first] { engineImpl::loop(*this, first); });
  // Stored downloads are tried at once rather than at the first tick.
  engineImpl::kick(*this);
}

void engineImpl::loop(Engine& e, base::TimePoint next) {
  while (e.clock_->SleepUntil(e.ctx_, next)) {
    // Advances from the last deadline, not from now, so the time a pass takes doesn't push later
    // ticks back.
    next += e.opt_.Limits.tick;
    events evs;
    {
      std::lock_guard lock(e.mu_);
      int64_t t = now(e);
      for (auto& [id, o] : e.offers_) {
        // An offer is still served in the very millisecond it expires.
        if (o.State != offerServing || o.Expires >= t) continue;
        o.State = offerExpired;
        saveOfferLocked(e, o);
        for (auto& [sid, s] : e.seeds_) {
          // Reason 3 is what a getter reports as "expired". denyLocked runs inside a walk over
          // seeds_, so it must not erase from that map.
          if (s->offer.ID == id) denyLocked(e, s, 3);
        }
        evs.push_back(offerEventLocked(e, o));
      }
    }
    emit(e, evs);
    kick(e);
  }
}

void Engine::Close() {
  // Comes before the lock, so that tasks waiting on the context begin to end even if the lock is
  // hard to get.
  cancel_();
  std::vector<std::shared_ptr<relayPipe>> pipes;
  // A task stuck while holding the lock must not hold up the closing of the account for ever.
  bool locked = mu_.try_lock();
  // Measured on the steady clock rather than clock_, which an owner may have replaced by one that
  // stands still.
  for (auto until = std::chrono::steady_clock::now() + opt_.Limits.closeWait;
       !locked && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    locked = mu_.try_lock();
  }
  if (locked) {
    closed_ = true;
    for (auto& [sid, p] : relays_) pipes.push_back(p);
    mu_.unlock();
  }
  for (auto& p : pipes) p->closedRemote();
  std::unique_lock lock(wgMu_);
  // Has no time limit. Don't call Close from an OnEvent handler: the loop emits from a counted
  // task, whose own count would then keep this waiting for ever.
  wgCv_.wait(lock, [&] { return wg_ == 0; });
}

void Engine::SetOptions(bool direct, int shareDays) {
  std::lock_guard lock(mu_);
  opt_.Direct = direct;
  // SetOptions(true, 0) therefore switches Direct alone.
  if (shareDays > 0) opt_.ShareDays = shareDays;
}

void Engine::Online() {
  {
    std::lock_guard lock(mu_);
    for (auto& [id, r] : gets_) {
      // Zero makes the retry due; the state stays "waiting" until the scheduler takes the download
      // up.
      if (r->g.State == getWaiting) r->retryAt = 0;
    }
  }
  engineImpl::kick(*this);
}

void Engine::OnSignal(const store::CallPeer& from, const store::LinkSignal& s) {
  int64_t skew = opt_.Limits.skew.count();
  int64_t diff = engineImpl::now(*this) - s.Time;
  // The skew is checked both ways, so a signal from the future is dropped like a stale one.
  // Sessions are map keys of exactly 16 bytes.
  if (diff > skew || diff < -skew || s.Session.size() != 16 || ctx_.Done()) return;
  switch (s.Kind) {
    case store::kLinkGet:
      // Answering gets its own task because this handler must not wait.
      engineImpl::go(*this, true, [this, from, s] { engineImpl::answer(*this, from, s); });
      return;
    case store::kLinkAccept:
    case store::kLinkDeny:
    case store::kLinkBusy: {
      std::shared_ptr<waiter> w;
      {
        std::lock_guard lock(mu_);
        auto it = waiters_.find(s.Session);
        if (it != waiters_.end()) w = it->second;
      }
      // Only the device asked may answer for its session.
      if (w && w->device == from.Device) w->q.tryPush(s);
      return;
    }
    case store::kLinkCancel: {
      std::lock_guard lock(mu_);
      auto it = seeds_.find(s.Session);
      // A session can be cancelled by the device it was made for, not by another that knows its
      // id.
      if (it != seeds_.end() && it->second->device == from.Device) it->second->cancel();
      return;
    }
    default: return;
  }
}

void Engine::LinkOpened(const proto::LinkOpen& o) {
  std::shared_ptr<seedSess> s;
  std::shared_ptr<relayPipe> p;
  {
    std::lock_guard lock(mu_);
    auto it = seeds_.find(o.Session);
    // The relay must name the peer and room the session was made for, and a claimed session takes
    // no second pipe. closed_ is read under the lock where Close lists relays_, so no pipe is
    // added after that list was taken.
    if (it != seeds_.end() && it->second->device == o.Peer && it->second->room == o.Room &&
        !it->second->claimed.load() && !closed_) {
      s = it->second;
      p = engineImpl::makeRelay(*this, o.Session, o.Kbps, s->callKbps);
      // Registered before offerPipe starts, so that data arriving straight away finds its pipe.
      relays_[o.Session] = p;
    }
  }
  if (!s) {
    engineImpl::go(*this, false, [net = net_, session = o.Session] { net->RelayClose(session, 1).IgnoreError(); });
    return;
  }
  engineImpl::go(*this, false, [this, s, p] { engineImpl::offerPipe(*this, s, p); });
}

void Engine::LinkData(base::BytesView session, base::BytesView body) {
  std::shared_ptr<relayPipe> p;
  {
    std::lock_guard lock(mu_);
    auto it = relays_.find(base::Bytes(session.begin(), session.end()));
    if (it == relays_.end()) return;
    p = it->second;
  }
  // Delivered outside the lock and as a copy, since the view's bytes belong to the caller.
  p->deliver(base::Bytes(body.begin(), body.end()));
}

void Engine::LinkClosed(base::BytesView session, uint64_t) {
  std::shared_ptr<relayPipe> p;
  {
    std::lock_guard lock(mu_);
    auto it = relays_.find(base::Bytes(session.begin(), session.end()));
    if (it == relays_.end()) return;
    p = it->second;
    // Taken out here, so a later dropRelay for this pipe finds no entry and merely closes it.
    relays_.erase(it);
  }
  p->closedRemote();
}

std::vector<Offer> Engine::Offers() {
  std::vector<Offer> out;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, o] : offers_) {
      out.push_back(o);
      // Clears the key in the copy; the engine's own offer keeps it.
      out.back().Key.clear();
    }
  }
  // Stable, so offers made in the same millisecond stay in the map's order by ID.
  std::stable_sort(out.begin(), out.end(), [](const Offer& a, const Offer& b) { return a.Created > b.Created; });
  return out;
}

std::vector<Get> Engine::Gets() {
  std::vector<Get> out;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, r] : gets_) {
      out.push_back(r->g);
      out.back().Link.Key.clear();
      out.back().Sha.clear();
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Get& a, const Get& b) { return a.Updated > b.Updated; });
  return out;
}

std::vector<Event> Engine::Events() {
  std::vector<Event> out;
  // Held across both loops, so the events describe one moment. They are returned, not emitted.
  std::lock_guard lock(mu_);
  for (const auto& [id, o] : offers_) out.push_back(engineImpl::offerEventLocked(*this, o));
  for (const auto& [id, r] : gets_) out.push_back(engineImpl::getEventLocked(*this, *r));
  return out;
}

BusyCount Engine::Busy() {
  BusyCount b;
  std::lock_guard lock(mu_);
  // Adds a bool, 0 or 1. Active below counts downloads that are still connecting, but a seeding
  // session only once a pipe has claimed it.
  for (const auto& [id, o] : offers_) b.Serving += o.State == offerServing;
  for (const auto& [id, r] : gets_) b.Active += r->running;
  for (const auto& [id, s] : seeds_) b.Active += s->claimed.load();
  return b;
}

}  // namespace velmora::xfer
