// One attempt of a download: the get signal and its answer, a LAN pipe or the relay, the hello,
// then chunks against credit, written where they belong and hashed in order, with checkpoints, and
// the finished file handed to the host.
#include <algorithm>
#include <set>
#include <thread>

#include "base/format.h"
#include "client/upload.h"
#include "e2e/file_chunk.h"
#include "xfer/engine.h"
#include "xfer/engine_impl.h"
#include "xfer/sha.h"

namespace velmora::xfer {

namespace {

base::Error fileErr(const base::Error& cause) { return base::Errorf("%w: %v", ErrWriteFailed, cause); }

// The getter's half of the hello exchange.
base::Status hello(Engine&, base::Clock& clock, const base::Context& ctx, Pipe& p, sealer& sl,
                   const base::Bytes& offer, std::chrono::milliseconds limit) {
  VELMORA_TRY(p.Send(ctx, sl.seal(message{.Type = msgHello, .Offer = offer, .Version = 1})));
  auto [hctx, hcancel] = base::Context::WithTimeout(ctx, clock, limit);
  auto f = p.Recv(hctx);
  hcancel();
  if (!f.ok()) return f.error();
  auto m = sl.open(*f);
  if (!m.ok() || m->Type != msgHello || m->Offer != offer) return ErrBadMessage;
  return base::Status::Ok();
}

// The first LAN pipe whose hello succeeds, among those the getter dials and those the seeder
// makes to its listener, within the window.
struct lanRace {
  std::mutex mu;
  std::condition_variable_any cv;
  std::shared_ptr<Pipe> won;  // mu
  bool taken = false;         // mu: the result was collected; later winners are closed
};

}  // namespace

std::shared_ptr<Pipe> engineImpl::lanConnect(Engine& e, causeCtx& tc, std::shared_ptr<sealer> sl,
                                              const base::Bytes& offer, std::shared_ptr<lanListener> l,
                                              const std::vector<std::string>& addrs) {
  const Limits& lim = e.opt_.Limits;
  base::Clock& clock = *e.clock_;
  lanOptions lo = engineImpl::lan(e, lim.seedLan);
  auto race = std::make_shared<lanRace>();
  auto [wctx, wcancel] = base::Context::WithTimeout(tc.ctx(), clock, lim.lanWindow);
  auto dialled = std::make_shared<boundedQueue<socketFD>>(4);
  std::vector<Prefix> home = homeNets(e.host_->LocalNets(), lo);
  lanDials dials = dialLAN(wctx, home, addrs, dialled, lo);

  base::Context hctx = tc.ctx();
  auto shake = [&e, race, sl, offer, lo, hctx, limit = lim.lanHello](socketFD c) {
    std::shared_ptr<Pipe> p = newLanPipe(std::move(c), lo);
    engineImpl::go(e, false, [&e, race, sl, offer, p, hctx, limit] {
      bool ok = hello(e, *e.clock_, hctx, *p, *sl, offer, limit).ok();
      {
        std::lock_guard lock(race->mu);
        if (ok && !race->won && !race->taken) {
          race->won = p;
          race->cv.notify_all();
          return;
        }
      }
      p->Close();
    });
  };
  std::jthread accepting([l, wctx, shake] {
    for (;;) {
      socketFD c = l->next(wctx);
      if (!c) return;
      shake(std::move(c));
    }
  });
  std::jthread dialling([dialled, wctx, shake] {
    for (;;) {
      socketFD c;
      if (dialled->pop(wctx, c) != boundedQueue<socketFD>::popped::value) return;
      shake(std::move(c));
    }
  });
  std::shared_ptr<Pipe> got;
  {
    std::unique_lock lock(race->mu);
    waitFor(race->cv, lock, wctx, [&] { return race->won != nullptr; });
    got = race->won;
    race->taken = true;
  }
  wcancel();
  l->close();
  accepting.join();
  dialling.join();
  dialled->close();
  while (auto c = dialled->tryPop()) {
  }
  return got;
}

base::Status engineImpl::attempt(Engine& e, const base::Context& ctx, std::shared_ptr<getRun> r) {
  const Limits& lim = e.opt_.Limits;
  base::Clock& clock = *e.clock_;
  uint64_t next;
  bool direct;
  Get g;
  {
    std::lock_guard lock(e.mu_);
    next = r->g.Next;
    direct = e.opt_.Direct;
    g = r->g;
  }
  const store::FileLink& card = g.Link;
  if (auto free = e.host_->FreeSpace(g.Dest); free.ok()) {
    int64_t need = int64_t(card.Size) - int64_t(std::min<uint64_t>(card.Size, next * kChunk)) + kSpaceMargin;
    if (*free < need) return spaceError(need, *free);
  }

  base::Bytes session = random(e, 16);
  auto w = std::make_shared<waiter>(g.Seeder);
  {
    std::lock_guard lock(e.mu_);
    e.waiters_[session] = w;
  }
  struct unregister {
    Engine& e;
    const base::Bytes& session;
    ~unregister() {
      std::lock_guard lock(e.mu_);
      e.waiters_.erase(session);
    }
  } unreg{e, session};

  store::LinkSignal get{.Offer = card.Offer, .Session = session, .Kind = store::kLinkGet, .From = next};
  std::shared_ptr<lanListener> listener;
  lanOptions lo = lan(e, lim.seedLan);
  if (direct) {
    std::vector<Prefix> home = homeNets(e.host_->LocalNets(), lo);
    if (!home.empty()) listener = lanListener::listen(home, lo);
    if (listener) {
      for (const Prefix& p : home) get.Nets.push_back(prefixText(p));
      get.Lan = listener->addrs();
    }
  }
  struct closeListener {
    std::shared_ptr<lanListener>& l;
    ~closeListener() {
      if (l) l->close();
    }
  } closeL{listener};
  const store::LinkSignal cancel{.Offer = card.Offer, .Session = session, .Kind = store::kLinkCancel};
  auto cancelSignal = [&] { signalLater(e, g.Seeder, cancel); };

  VELMORA_TRY(signalOrRecall(e, ctx, g.Seeder, get, cancel));

  store::LinkSignal answer;
  {
    auto [actx, acancel] = base::Context::WithTimeout(ctx, clock, lim.answer);
    auto got = w->q.pop(actx, answer);
    acancel();
    if (got != boundedQueue<store::LinkSignal>::popped::value) {
      if (ctx.Done()) {
        cancelSignal();
        return ctx.Err();
      }
      return ErrNoAnswer;
    }
  }
  if (answer.Kind == store::kLinkDeny) return makeDeny(answer.Reason);
  if (answer.Kind == store::kLinkBusy) {
    int64_t after = std::clamp<int64_t>(int64_t(std::min<uint64_t>(answer.After, uint64_t(INT32_MAX))),
                                        lim.busyMin.count(), lim.busyMax.count());
    return makeBusy(answer.Reason, after);
  }
  if (answer.Kind != store::kLinkAccept || answer.Key.size() != kSessionKeySize) return ErrNoAnswer;

  auto made = newSealer(answer.Key, session, kGetter);
  if (!made.ok()) return made.error();
  std::shared_ptr<sealer> sl = std::move(made).value();

  causeCtx tc(ctx);
  std::jthread watcher([w, &tc] {
    store::LinkSignal s;
    while (w->q.pop(tc.ctx(), s) == boundedQueue<store::LinkSignal>::popped::value) {
      if (s.Kind == store::kLinkDeny) {
        tc.cancel(makeDeny(s.Reason));
        return;
      }
    }
  });
  struct stopWatcher {
    causeCtx& tc;
    std::jthread& t;
    ~stopWatcher() {
      tc.cancel();
      t.join();
    }
  } stopW{tc, watcher};

  std::shared_ptr<Pipe> pipe;
  if (listener && !answer.Lan.empty()) pipe = engineImpl::lanConnect(e, tc, sl, card.Offer, listener, answer.Lan);
  if (listener) listener->close();

  std::shared_ptr<relayPipe> relay;
  struct dropper {
    Engine& e;
    std::shared_ptr<relayPipe>& p;
    ~dropper() {
      if (p) dropRelay(e, p);
    }
  } drop{e, relay};
  if (!pipe) {
    auto net = e.net_;
    auto info = outside<proto::LinkInfo>(e, tc.ctx(), [net, room = g.Room, seeder = g.Seeder, session] {
      return net->RelayOpen(room, seeder, session);
    });
    if (!info.ok()) {
      cancelSignal();
      return tc.causeOr(info.error());
    }
    relay = makeRelay(e, session, info->Kbps, info->CallKbps);
    {
      std::lock_guard lock(e.mu_);
      e.relays_[session] = relay;
    }
    if (auto st = hello(e, clock, tc.ctx(), *relay, *sl, card.Offer, lim.answer); !st.ok()) return tc.causeOr(st);
    pipe = relay;
  }
  base::Status st = engineImpl::receive(e, tc, r, *pipe, *sl);
  if (pipe->Direct()) pipe->Close();
  return tc.causeOr(st);
}

base::Status engineImpl::receive(Engine& e, causeCtx& tc, const std::shared_ptr<getRun>& r, Pipe& p, sealer& sl) {
  const Limits& lim = e.opt_.Limits;
  base::Clock& clock = *e.clock_;
  const base::Context& ctx = tc.ctx();
  store::FileLink card;
  std::string part;
  std::string dest;
  uint64_t i;
  base::Bytes saved;
  {
    std::lock_guard lock(e.mu_);
    card = r->g.Link;
    part = r->g.Part;
    dest = r->g.Dest;
    i = r->g.Next;
    saved = r->g.Sha;
  }
  const uint64_t size = card.Size;
  const uint64_t n = client::chunkCount(size);
  sha256 h;
  // A state that does not read back, or does not match the checkpoint, starts the file again.
  if (i > 0 && (i > n || !h.restore(saved) || h.count() != i * kChunk)) i = 0;
  if (i == 0) h.reset();

  auto opened = e.host_->OpenSink(part, i > 0);
  if (!opened.ok()) return fileErr(opened.error());
  std::unique_ptr<Sink> sink = std::move(opened).value();
  bool sinkOpen = true;
  struct closer {
    std::unique_ptr<Sink>& s;
    bool& open;
    ~closer() {
      if (open) s->Close().IgnoreError();
    }
  } closeSink{sink, sinkOpen};

  Event ev;
  {
    std::lock_guard lock(e.mu_);
    r->phase = "running";
    r->direct = p.Direct();
    r->done.store(std::min(size, i * kChunk));
    ev = engineImpl::getEventLocked(e, *r);
  }
  engineImpl::emit(e, {ev});
  VELMORA_TRY(p.Send(ctx, sl.seal(message{.Type = msgCredit, .From = i,
                                          .Credit = p.Direct() ? lim.lanCredit : lim.relayCredit})));

  auto checkpoint = [&]() -> base::Status {
    if (auto st = sink->Sync(); !st.ok()) return fileErr(st);
    base::Bytes state = h.save();
    std::lock_guard lock(e.mu_);
    if (r->g.State != getCancelled) {
      r->g.Next = i;
      r->g.Sha = std::move(state);
      r->tries = 0;
      r->g.Updated = engineImpl::now(e);
      engineImpl::saveGetLocked(e, *r);
    }
    return base::Status::Ok();
  };

  const uint64_t callRate = p.Direct() ? 0 : static_cast<relayPipe&>(p).callRate();
  base::TimePoint mark = clock.Now();
  struct partial {
    std::vector<base::Bytes> parts;
    uint64_t got = 0;
  };
  std::map<uint64_t, partial> partials;
  std::set<uint64_t> ahead;  // written, not hashed yet
  uint64_t since = 0;
  int bad = 0;
  base::Bytes buf;

  // The loop until the whole file is in and hashed; every early way out takes a checkpoint.
  auto loop = [&]() -> base::Status {
    for (;;) {
      auto [fctx, fcancel] = base::Context::WithTimeout(ctx, clock, lim.frame);
      auto f = p.Recv(fctx);
      fcancel();
      if (!f.ok()) return ctx.Done() ? ctx.Err() : f.error();
      auto opened = sl.open(*f);
      if (!opened.ok()) {
        if (++bad >= 3) return ErrBadMessage;
        continue;
      }
      bad = 0;
      message& m = *opened;
      if (m.Type == msgError) return ErrSenderCannotRead;
      if (m.Type != msgData) continue;
      if (m.Index >= n) return ErrBadMessage;
      if (m.Index < i || ahead.contains(m.Index)) continue;
      auto it = partials.find(m.Index);
      if (it == partials.end()) {
        if (partials.size() >= lim.maxPartial) return ErrBadMessage;
        it = partials.emplace(m.Index, partial{.parts = std::vector<base::Bytes>(m.Parts)}).first;
      }
      partial& pc = it->second;
      if (m.Parts != pc.parts.size() || m.Part >= m.Parts) return ErrBadMessage;
      if (!pc.parts[m.Part].empty()) continue;
      pc.parts[m.Part] = std::move(m.Bytes);
      if (++pc.got < pc.parts.size()) continue;

      const uint64_t index = m.Index;
      const uint64_t parts = pc.parts.size();
      base::Bytes sealed;
      for (auto& b : pc.parts) base::Append(sealed, b);
      partials.erase(it);
      auto plain = e2e::OpenChunk(card.Key, index, n, sealed);
      const size_t want = size_t(client::chunkLen(size, n, index));
      if (!plain.ok() || plain->size() != want) return makeCorrupt(index);
      auto wrote = sink->WriteAt(*plain, int64_t(index * kChunk));
      if (!wrote.ok()) return fileErr(wrote.error());
      if (*wrote != want) return fileErr(base::Error::New("short write"));
      if (index == i) {
        h.write(*plain);
        ++i;
        ++since;
      } else {
        ahead.insert(index);
      }
      // Chunks written ahead are read back from the file when the hash reaches them.
      while (!ahead.empty() && *ahead.begin() == i) {
        size_t len = size_t(client::chunkLen(size, n, i));
        buf.resize(len);
        auto got = sink->ReadAt(buf, int64_t(i * kChunk));
        if (!got.ok()) return fileErr(got.error());
        if (*got != len) return fileErr(base::Error::New("short read of the partial file"));
        h.write(buf);
        ahead.erase(ahead.begin());
        ++i;
        ++since;
      }
      uint64_t done2 = std::min(size, i * kChunk);
      uint64_t before = r->done.load();
      if (done2 > before) r->rate.add(done2 - before);
      r->done.store(done2);
      if (i == n) return base::Status::Ok();
      if (since >= lim.checkpoint) {
        VELMORA_TRY(checkpoint());
        since = 0;
      }
      bool slow = !p.Direct() && callRate > 0 && e.host_->InCall();
      if (slow) {
        auto wait = std::chrono::duration<double>(double(want) / (1024.0 * double(callRate)));
        base::TimePoint until = mark + std::chrono::duration_cast<base::TimePoint::duration>(wait);
        if (until > clock.Now() && !clock.SleepUntil(ctx, until)) return ctx.Err();
      }
      mark = clock.Now();
      VELMORA_TRY(p.Send(ctx, sl.seal(message{.Type = msgCredit, .From = i, .Credit = parts})));
      Event pev;
      bool send = false;
      {
        std::lock_guard lock(e.mu_);
        r->slow = slow;
        int64_t t = engineImpl::now(e);
        if (t - r->evAt >= lim.progress.count()) {
          r->evAt = t;
          pev = engineImpl::getEventLocked(e, *r);
          send = true;
        }
      }
      if (send) engineImpl::emit(e, {pev});
    }
  };
  if (auto st = loop(); !st.ok()) {
    checkpoint().IgnoreError();
    return st;
  }

  auto sum = h.sum();
  if (!std::equal(sum.begin(), sum.end(), card.Hash.begin(), card.Hash.end())) {
    sinkOpen = false;
    sink->Close().IgnoreError();
    e.host_->Discard(part);
    p.Send(ctx, sl.seal(message{.Type = msgDone, .OK = false, .Code = 1})).IgnoreError();
    return ErrBadFile;
  }
  if (auto st = sink->Sync(); !st.ok()) return fileErr(st);
  sinkOpen = false;
  if (auto st = sink->Close(); !st.ok()) return fileErr(st);
  auto final = e.host_->Finish(part, dest);
  if (!final.ok()) return fileErr(final.error());
  p.Send(ctx, sl.seal(message{.Type = msgDone, .OK = true})).IgnoreError();
  std::lock_guard lock(e.mu_);
  r->g.Next = n;
  r->g.Sha.clear();
  r->g.Final = *final;
  return base::Status::Ok();
}

}  // namespace velmora::xfer
