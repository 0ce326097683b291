// One attempt of a download: the get signal and its answer, a LAN pipe or the relay, the hello,
// then the receiving of the file (receive.cpp).
#include <algorithm>
#include <thread>

#include "base/format.h"
#include "xfer/engine.h"
#include "xfer/engine_impl.h"

namespace velmora::xfer {

namespace {

// The getter's half of the hello exchange.
base::Status hello(Engine&, base::Clock& clock, const base::Context& ctx, Pipe& p, sealer& sl,
                   const base::Bytes& offer, std::chrono::milliseconds limit) {
  // The send runs under the caller's context alone; the limit starts afterwards and covers just
  // the wait for the answer.
  VELMORA_TRY(p.Send(ctx, sl.seal(message{.Type = msgHello, .Offer = offer, .Version = 1})));
  auto [hctx, hcancel] = base::Context::WithTimeout(ctx, clock, limit);
  auto f = p.Recv(hctx);
  hcancel();
  if (!f.ok()) return f.error();
  auto m = sl.open(*f);
  // The answer must open with the session's key, be a hello and repeat the same offer, so a peer
  // holding another key or serving another file is turned away.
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

// Two threads, one accepting and one dialling, hand sockets to shake, which runs a hello for each
// on its own task. The first success is stored in the race and wakes this call. Returns null when
// the window ends or the attempt is cancelled without a winner, and the caller then turns to the
// relay.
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

  // Hellos run under the attempt's context, not the window's, so closing the window does not cut
  // them short. One still under way ends by its own limit and may outlast this call, which is why
  // the race, sealer and pipe are shared pointers captured by value.
  base::Context hctx = tc.ctx();
  auto shake = [&e, race, sl, offer, lo, hctx, limit = lim.lanHello](socketFD c) {
    std::shared_ptr<Pipe> p = newLanPipe(std::move(c), lo);
    engineImpl::go(e, false, [&e, race, sl, offer, p, hctx, limit] {
      bool ok = hello(e, *e.clock_, hctx, *p, *sl, offer, limit).ok();
      {
        std::lock_guard lock(race->mu);
        // A later success, or one that comes after the result was collected, falls through to the
        // Close below, so at most one pipe is kept open.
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
    // Set under the same lock as the read of won: a hello finishing at this moment is either
    // returned here or sees taken and closes its own pipe.
    race->taken = true;
  }
  // Both loops wait on this context, so it has to be cancelled before they are joined. The queue
  // is drained after the joins, which drops sockets that were dialled but not yet shaken.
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
    // Pause and Cancel may change the record while the attempt runs, so it works from a copy taken
    // under the lock.
    std::lock_guard lock(e.mu_);
    next = r->g.Next;
    direct = e.opt_.Direct;
    g = r->g;
  }
  const store::FileLink& card = g.Link;
  if (auto free = e.host_->FreeSpace(g.Dest); free.ok()) {
    // Space for what is still to come, plus the margin. With a file of 10 chunks and Next 4, that
    // is 6 chunks; the min keeps a short last chunk from making the remainder negative. If the
    // free space cannot be read, the check is skipped.
    int64_t need = int64_t(card.Size) - int64_t(std::min<uint64_t>(card.Size, next * kChunk)) + kSpaceMargin;
    if (*free < need) return spaceError(need, *free);
  }

  base::Bytes session = random(e, 16);
  // Registered before the get signal goes out, so that a quick answer finds its queue.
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
    // No value means either the caller's context ended, and the seeder is told to stop, or the
    // answer's time ran out.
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
    // The first cut keeps a huge value from turning negative in the signed cast: 5,000,000,000
    // becomes 2,147,483,647 and is then held between busyMin and busyMax.
    int64_t after = std::clamp<int64_t>(int64_t(std::min<uint64_t>(answer.After, uint64_t(INT32_MAX))),
                                        lim.busyMin.count(), lim.busyMax.count());
    return makeBusy(answer.Reason, after);
  }
  if (answer.Kind != store::kLinkAccept || answer.Key.size() != kSessionKeySize) return ErrNoAnswer;

  auto made = newSealer(answer.Key, session, kGetter);
  if (!made.ok()) return made.error();
  std::shared_ptr<sealer> sl = std::move(made).value();

  causeCtx tc(ctx);
  // Keeps reading the seeder's signals during the transfer. A deny cancels tc with the denial as
  // its cause, which causeOr can then report instead of the error the cancelled step gave.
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
      // The watcher blocks on tc, so the join would hang without this cancel.
      tc.cancel();
      t.join();
    }
  } stopW{tc, watcher};

  std::shared_ptr<Pipe> pipe;
  if (listener && !answer.Lan.empty()) pipe = engineImpl::lanConnect(e, tc, sl, card.Offer, listener, answer.Lan);
  if (listener) listener->close();

  std::shared_ptr<relayPipe> relay;
  // Declared after stopW and unreg, so on return the relay is dropped first, then the watcher
  // stops and the waiter is erased.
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
      // Filed under its session before the hello is sent, so the pipe can be found once the other
      // end answers.
      std::lock_guard lock(e.mu_);
      e.relays_[session] = relay;
    }
    if (auto st = hello(e, clock, tc.ctx(), *relay, *sl, card.Offer, lim.answer); !st.ok()) return tc.causeOr(st);
    pipe = relay;
  }
  base::Status st = engineImpl::receive(e, tc, r, *pipe, *sl);
  // A relay pipe is left to the dropper above.
  if (pipe->Direct()) pipe->Close();
  return tc.causeOr(st);
}

}  // namespace velmora::xfer
