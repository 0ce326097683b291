// The manager's operations, its sender and its timers; the receiving side is in receive.cpp.
#include "call/manager.h"

#include "base/bytes.h"
#include "base/random.h"

namespace velmora::call {

// Writes the high four bits first, so 0xA4 becomes "a4" and 16 bytes become 32 characters.
std::string callHex(base::BytesView b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (uint8_t x : b) {
    out.push_back(d[x >> 4]);
    out.push_back(d[x & 15]);
  }
  return out;
}

Manager::Manager(std::shared_ptr<Transport> t, ManagerOptions o)
    : t_(std::move(t)),
      clock_(o.Clock ? o.Clock : &base::SystemClock()),
      rtt_(o.RTT ? std::move(o.RTT) : Probe([](const std::string& a) { return stunRTT(a); })),
      drain_(o.Drain) {}

std::shared_ptr<Manager> NewManager(std::shared_ptr<Transport> t, ManagerOptions o) {
  std::shared_ptr<Manager> m(new Manager(std::move(t), std::move(o)));
  m->self_ = m->t_->CallSelf();
  // The manager owns the transport, which keeps the handler. A shared_ptr in the handler would
  // close a cycle and the manager would never be destroyed.
  std::weak_ptr<Manager> w = m;
  m->t_->SetCallHandler([w](const CallPeer& from, const CallSignal& s) {
    if (auto mm = w.lock()) mm->receive(from, s);
  });
  // A raw pointer is enough because Close joins this thread before the manager's members go away.
  m->sender_ = std::thread([p = m.get()] { p->sender(); });
  return m;
}

Manager::~Manager() { Close(); }

void Manager::sender() {
  while (auto m = out_.Take(stop_)) {
    // Once Close has given up draining, what is left in the queue must not be sent.
    if (stop_.IsClosed()) break;
    // Failures are not reported: an offline or unknown device simply misses the signal.
    t_->SendCall(m->to, m->s).IgnoreError();
    std::lock_guard l(timersMu_);
    // Lowered only after SendCall has returned, so zero means that nothing is queued or still
    // being sent.
    --pending_;
    timersCv_.notify_all();
  }
}

void Manager::Close() {
  std::shared_ptr<Transport> t;
  {
    std::lock_guard l(mu_);
    if (closed_) return;
    closed_ = true;
    for (auto& [id, c] : calls_) {
      if (c.timer) std::exchange(c.timer, nullptr)();
    }
    t = t_;
  }
  t->SetCallHandler(nullptr);
  {
    // mu_ is free during these waits, since a timer that has just fired needs it in timeout before
    // it can count itself out. The timer wait has no limit because those threads are detached and
    // use this manager; only the drain is bounded.
    std::unique_lock l(timersMu_);
    timersCv_.wait(l, [&] { return timers_ == 0; });
    timersCv_.wait_for(l, drain_, [&] { return pending_ == 0; });
  }
  stop_.Close();
  out_.Wake();
  if (sender_.joinable()) sender_.join();
  std::lock_guard l(mu_);
  // Dropped after the join, because the sender uses t_ without a lock.
  t_.reset();
}

void Manager::send(const call& c, uint64_t to, uint64_t kind, const std::string& data) {
  if (closed_) return;
  CallSignal s{.CallID = c.raw, .RoomID = c.room, .Kind = kind, .Video = c.video, .Data = data, .Time = clock_->NowMs()};
  // Counted before it is queued, so that Close never sees it neither queued nor counted.
  {
    std::lock_guard l(timersMu_);
    ++pending_;
  }
  // A full queue drops the signal: the producer never waits.
  if (!out_.TryPush(outMsg{to, std::move(s)})) {
    // Takes the count back; otherwise Close would wait out the whole drain time for a signal that
    // was never queued.
    std::lock_guard l(timersMu_);
    --pending_;
  }
}

void Manager::broadcast(const call& c, uint64_t kind) {
  // Also keeps t_ from being used after Close has reset it.
  if (closed_) return;
  for (const CallPeer& p : t_->CallTargets(c.room)) send(c, p.Device, kind);
}

// When the queue is full the event is lost: with 256 waiting, the 257th is dropped.
void Manager::emit(Event e) { events_.TryPush(std::move(e)); }

Event Manager::eventOf(const call& c, const std::string& type) const {
  return Event{.Type = type, .CallID = c.id, .RoomID = c.room};
}

void Manager::startTimer(call& c, std::chrono::milliseconds d) {
  if (closed_) return;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  c.timer = cancel;
  {
    // Counted before the thread starts, so that Close cannot miss it.
    std::lock_guard l(timersMu_);
    ++timers_;
  }
  std::thread([this, ctx = ctx, d, id = c.id] {
    // timeout takes mu_, so it must run before timersMu_ is locked: send takes timersMu_ while mu_
    // is held, and the opposite order could deadlock.
    if (clock_->Sleep(ctx, d)) timeout(id);
    // Notified under the lock: once it is released, Close may go on and the manager may be gone.
    std::lock_guard l(timersMu_);
    --timers_;
    timersCv_.notify_all();
  }).detach();
}

// Takes the id by value, so it stays valid even if it came from the entry erased here. An empty
// reason ends the call without an event.
void Manager::end(std::string id, const std::string& reason) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return;
  call c = std::move(it->second);
  calls_.erase(it);
  if (c.timer) c.timer();
  ended_.insert(id);
  // The 1,001st id empties the set down to itself, so older ended calls are no longer recognised.
  if (ended_.size() > kEndedReset) ended_ = {id};
  if (current_ == id) current_.clear();
  if (!reason.empty()) {
    Event e = eventOf(c, "ended");
    e.Reason = reason;
    emit(std::move(e));
  }
}

base::Result<std::string> Manager::Start(uint64_t room, bool video) {
  std::lock_guard l(mu_);
  if (!current_.empty()) return ErrAlreadyInCall;
  call c;
  c.raw = base::RandomBytes(16);
  c.id = callHex(c.raw);
  c.room = room;
  c.video = video;
  c.state = kActive;
  c.caller = self_;
  std::string id = c.id;
  // A reference into a std::map survives later insertions; c itself is moved from, which is why id
  // was copied first.
  call& in = calls_[id] = std::move(c);
  current_ = id;
  broadcast(in, store::kCallRing);
  startTimer(in, kNoAnswerTime);
  return id;
}

base::Status Manager::Accept(const std::string& id, bool video) {
  std::lock_guard l(mu_);
  auto it = calls_.find(id);
  if (it == calls_.end() || it->second.state != kRinging) return ErrNoSuchCall;
  if (!current_.empty()) return ErrAlreadyInCall;
  call& c = it->second;
  // This device takes the last place: with video, 3 others in the call pass and 4 are refused.
  // Checked before c.video is lowered below, so accepting without video does not raise the limit
  // from 4 to 8.
  if (c.inCall.size() >= (c.video ? kMaxVideo : kMaxAudio)) return ErrLimitReached;
  if (c.timer) std::exchange(c.timer, nullptr)();
  c.state = kActive;
  c.video = c.video && video;
  current_ = id;
  broadcast(c, store::kCallJoin);
  return base::Status::Ok();
}

base::Status Manager::Decline(const std::string& id) {
  std::lock_guard l(mu_);
  auto it = calls_.find(id);
  if (it == calls_.end() || it->second.state != kRinging) return ErrNoSuchCall;
  // Sent before end, which erases the entry that the signal is built from.
  broadcast(it->second, store::kCallDecline);
  end(id, "");
  return base::Status::Ok();
}

base::Status Manager::Hangup(const std::string& id) {
  std::lock_guard l(mu_);
  auto it = calls_.find(id);
  if (it == calls_.end()) return ErrNoSuchCall;
  // A call still ringing here was never joined, so the others get a decline rather than a leave.
  broadcast(it->second, it->second.state == kRinging ? store::kCallDecline : store::kCallLeave);
  end(id, "hangup");
  return base::Status::Ok();
}

base::Status Manager::Signal(const std::string& id, uint64_t device, const std::string& kind, const std::string& data) {
  uint64_t k = 0;
  if (kind == "offer") k = store::kCallOffer;
  else if (kind == "answer") k = store::kCallAnswer;
  else if (kind == "candidate") k = store::kCallCandidate;
  else if (kind == "media") k = store::kCallMedia;
  else return ErrUnknownKind;
  std::lock_guard l(mu_);
  auto it = calls_.find(id);
  // Signals go only to devices that are already peers of an active call.
  if (it == calls_.end() || it->second.state != kActive || !it->second.peers.contains(device)) return ErrNoSuchCall;
  send(it->second, device, k, data);
  return base::Status::Ok();
}

std::string Manager::Current() {
  std::lock_guard l(mu_);
  return current_;
}

bool Manager::Ringing(const std::string& id) {
  std::lock_guard l(mu_);
  auto it = calls_.find(id);
  return it != calls_.end() && it->second.state == kRinging;
}

void Manager::timeout(const std::string& id) {
  std::lock_guard l(mu_);
  auto it = calls_.find(id);
  // The call may have ended while this thread waited for the lock.
  if (it == calls_.end()) return;
  call& c = it->second;
  // This timer has fired: ending the call must not cancel it again.
  c.timer = nullptr;
  if (c.state == kRinging) {
    end(id, "missed");
  } else if (c.state == kActive && !c.joined) {
    broadcast(c, store::kCallLeave);
    end(id, "no-answer");
  }
}

base::Result<std::vector<ICEServer>> Manager::ICEServers() {
  std::shared_ptr<Transport> t;
  {
    std::lock_guard l(mu_);
    if (!ice_.empty() && clock_->Now() < iceExp_) return ice_;
    // Copied so that the request and the probes run without mu_; holding it would block the
    // receive function for as long as they take.
    t = t_;
  }
  if (!t) return ErrNoSuchCall;
  VELMORA_ASSIGN_OR_RETURN(proto::TurnCreds creds, t->TURNCreds());
  std::vector<proto::TurnServer> servers = creds.Servers;
  if (servers.empty() && !creds.URLs.empty()) {
    servers.push_back(proto::TurnServer{.URLs = creds.URLs, .Username = creds.Username, .Password = creds.Password});
  }
  std::vector<ICEServer> list;
  // Probing costs time and only serves the ordering, so a single server skips it.
  if (servers.size() > 1) {
    auto [ordered, rtts] = byRTT(servers, rtt_);
    list = iceEntries(ordered, rtts, true);
  } else {
    list = iceEntries(servers, std::vector<std::chrono::nanoseconds>(servers.size()), false);
  }
  std::lock_guard l(mu_);
  ice_ = list;
  // Half the lifetime in milliseconds: 600 s gives 300,000 ms, so a cached list has at least the
  // other half left.
  iceExp_ = clock_->Now() + std::chrono::milliseconds(creds.TTLSeconds * 500);
  return list;
}

}  // namespace velmora::call
