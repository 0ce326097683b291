// The offering side: preparing an offer, answering gets, and the seed sessions that serve the
// file over the first pipe that claims them.
#include <algorithm>
#include <thread>

#include "base/format.h"
#include "client/upload.h"
#include "e2e/file_chunk.h"
#include "xfer/engine.h"
#include "xfer/engine_impl.h"
#include "xfer/sha.h"

namespace velmora::xfer {

namespace {

// Stands for a file that ends before its recorded size, both while it is being hashed and while
// its chunks are being read for a session.
const base::Error errShortRead = base::Error::New("unexpected EOF");

// Blocks of a file being prepared read ahead of the hash.
constexpr size_t kReadAhead = 2;

// One block on its way to the hash. The first got bytes of the buffer count, since a reused buffer
// keeps its full length and may hold old data behind them. A block with err set is the last one
// the reader pushes.
struct readBlock {
  base::Bytes bytes;
  size_t got = 0;
  base::Error err;
};

// Chunks read and sealed ahead of the one being sent.
constexpr size_t kSealAhead = 2;

// The next chunk to send, or why there is none: the shared file changed or could not be read
// (the offer breaks), or sealing failed.
struct sealedChunk {
  // The err field is filled for unreadable alone, where it goes to the log. For changed and
  // unreadable the session breaks the offer; for unsealable it just ends, since the file is not at
  // fault.
  enum { ready, changed, unreadable, unsealable } end = ready;
  base::Bytes bytes;
  base::Error err;
};

// Ends a pipe of a session; a relay pipe also leaves the engine's map.
void endPipe(Engine& e, const std::shared_ptr<Pipe>& p) {
  // The cast requires every pipe that is not direct to be a relayPipe; another kind of indirect
  // pipe would need a branch of its own.
  if (!p->Direct()) {
    engineImpl::dropRelay(e, std::static_pointer_cast<relayPipe>(p));
  } else {
    p->Close();
  }
}

}  // namespace

// Hashes the whole file, checks that it stayed the same meanwhile, then records an offer under a
// random id and key and returns the link that carries them. Nothing is stored until the second
// Stat has passed, so a failed or cancelled call leaves no offer behind.
base::Result<store::FileLink> Engine::Prepare(const base::Context& ctx, uint64_t room, const std::string& path,
                                              const std::string& name, const std::string& mime,
                                              HashProgress progress) {
  VELMORA_ASSIGN_OR_RETURN(std::unique_ptr<Source> src, host_->OpenSource(path));
  // Locals are destroyed in reverse order, so the reading thread declared further down is joined
  // before this closes the source it reads from.
  struct closer {
    Source* s;
    ~closer() { s->Close(); }
  } close{src.get()};
  VELMORA_ASSIGN_OR_RETURN(SourceStat st, src->Stat());
  if (st.Size < 1) return ErrEmptyFile;
  if (st.Size > kMaxSize) return ErrTooLarge;

  sha256 h;
  const size_t blockSize = size_t(std::min<int64_t>(int64_t(opt_.Limits.hashBlock), st.Size));
  // A thread reads the next blocks while this one hashes; the hashed blocks go back to it.
  boundedQueue<readBlock> full(kReadAhead);
  boundedQueue<base::Bytes> spare(kReadAhead + 1);
  // The thread holds references to locals of Prepare, so it has to end before they do; stopReading
  // below sees to that. For a file of 10 bytes and blocks of 4 it asks for 4, 4 and 2 bytes.
  std::jthread reading([&src, &full, &spare, &ctx, blockSize, size = st.Size] {
    for (int64_t off = 0; off < size && !ctx.Done();) {
      readBlock b;
      if (auto again = spare.tryPop()) {
        b.bytes = std::move(*again);
      } else {
        b.bytes.resize(blockSize);
      }
      size_t want = size_t(std::min<int64_t>(int64_t(blockSize), size - off));
      auto n = src->ReadAt(std::span<uint8_t>(b.bytes.data(), want), off);
      // An end of file is left out here because got then becomes 0, less than was wanted, and the
      // check below turns it into errShortRead.
      if (!n.ok() && !n.error().Is(ErrEOF)) b.err = n.error();
      b.got = n.ok() ? std::min(*n, want) : 0;
      // The file ended before the size it had.
      if (!b.err && b.got < want) b.err = errShortRead;
      off += int64_t(b.got);
      bool last = bool(b.err);
      // A block with an error is pushed too, so the hashing side meets it in its place after the
      // good blocks. A push that fails means the queue was cancelled because Prepare is returning.
      if (!full.push(std::move(b)) || last) return;
    }
  });
  // On an early return the reader may be blocked pushing into a full queue. The jthread destructor
  // would join but not wake it, so the queue is cancelled first.
  struct stopReading {
    boundedQueue<readBlock>& q;
    std::jthread& t;
    ~stopReading() {
      q.cancel();
      t.join();
    }
  } stopR{full, reading};
  base::TimePoint last = clock_->Now();
  for (int64_t off = 0; off < st.Size;) {
    if (ctx.Done()) return ctx.Err();
    readBlock b;
    if (full.pop(ctx, b) != boundedQueue<readBlock>::popped::value) return ctx.Err();
    if (b.err) return b.err;
    h.write(base::BytesView(b.bytes.data(), b.got));
    off += int64_t(b.got);
    spare.tryPush(std::move(b.bytes));
    // Reports are spaced by the interval, so a file hashed faster than that gives none, and the
    // last report can fall short of the full size.
    if (progress && clock_->Now() - last > opt_.Limits.hashProgress) {
      last = clock_->Now();
      progress(off, st.Size);
    }
  }
  // The hash describes the file as it was read, so a size or modification time that moved in the
  // meantime makes it worthless and no offer is made.
  auto again = src->Stat();
  if (!again.ok() || again->Size != st.Size || again->Mtime != st.Mtime) return ErrChangedWhileRead;

  base::Bytes key = engineImpl::random(*this, 32);
  base::Bytes id = engineImpl::random(*this, 16);
  auto sum = h.sum();
  Offer o{.ID = base::Hex(id), .Room = room, .Src = path, .Name = name, .Mime = mime, .Size = st.Size,
          .Mtime = st.Mtime, .Hash = base::Bytes(sum.begin(), sum.end()), .Key = key, .State = offerServing};
  Event ev;
  {
    // The offer is stored, saved and turned into an event under one lock, and the event is emitted
    // after the lock is released.
    std::lock_guard lock(mu_);
    o.Created = engineImpl::now(*this);
    // Milliseconds. The widening comes before the multiplication because 25 days are 2,160,000,000
    // ms, more than a 32-bit int holds.
    o.Expires = o.Created + int64_t(opt_.ShareDays) * 24 * 3600 * 1000;
    offers_[o.ID] = o;
    engineImpl::saveOfferLocked(*this, o);
    ev = engineImpl::offerEventLocked(*this, o);
  }
  engineImpl::emit(*this, {ev});
  return store::FileLink{.Offer = id, .Name = name, .Size = uint64_t(st.Size), .Hash = o.Hash, .Key = key,
                         .Mime = mime, .Expires = o.Expires};
}

void Engine::SetLine(const std::string& offer, uint64_t line) {
  std::lock_guard lock(mu_);
  auto it = offers_.find(offer);
  // The first nonzero line stays; later calls and unknown offers change nothing.
  if (it == offers_.end() || it->second.Line != 0) return;
  it->second.Line = line;
  engineImpl::saveOfferLocked(*this, it->second);
}

base::Status Engine::Stop(const std::string& offer) {
  Event ev;
  {
    std::lock_guard lock(mu_);
    auto it = offers_.find(offer);
    if (it == offers_.end()) return ErrNoTransfer;
    // An offer that is already broken or expired keeps that state, but its sessions are still
    // denied and the event is still sent.
    if (it->second.State == offerServing) {
      it->second.State = offerStopped;
      engineImpl::saveOfferLocked(*this, it->second);
    }
    // Denying cancels a session without taking it out of seeds_. Its run task erases the entry
    // later, once it can take mu_, so this loop's iterator stays valid.
    for (auto& [sid, s] : seeds_) {
      if (s->offer.ID == offer) engineImpl::denyLocked(*this, s, 2);
    }
    ev = engineImpl::offerEventLocked(*this, it->second);
  }
  engineImpl::emit(*this, {ev});
  return base::Status::Ok();
}

// Unlike Stop, this removes the offer altogether and emits no event. A later get for it is
// answered with reason 5, unknown, instead of 2, stopped. If the stored row cannot be deleted,
// that is logged and the offer is still gone from memory.
void Engine::Forget(const std::string& offer) {
  std::lock_guard lock(mu_);
  if (!offers_.contains(offer)) return;
  for (auto& [sid, s] : seeds_) {
    if (s->offer.ID == offer) engineImpl::denyLocked(*this, s, 2);
  }
  offers_.erase(offer);
  if (auto st = store_->LinkDelete("offer", offer); !st.ok()) engineImpl::log(*this, "deleting an offer failed", st);
}

void Engine::RoomChanged(uint64_t room) {
  std::vector<std::shared_ptr<seedSess>> in;
  {
    std::lock_guard lock(mu_);
    for (auto& [sid, s] : seeds_) {
      if (s->room == room) in.push_back(s);
    }
  }
  for (auto& s : in) {
    if (!net_->Member(room, s->device)) engineImpl::denyLocked(*this, s, 1);
  }
}

// Takes e.mu_ itself, so callers come here with it released. Only a serving offer turns broken;
// one that was stopped or expired keeps its state. Sessions already running are not cancelled
// here.
void engineImpl::breakOffer(Engine& e, const std::string& id) {
  Event ev;
  {
    std::lock_guard lock(e.mu_);
    auto it = e.offers_.find(id);
    if (it == e.offers_.end()) return;
    if (it->second.State == offerServing) {
      it->second.State = offerBroken;
      saveOfferLocked(e, it->second);
    }
    ev = offerEventLocked(e, it->second);
  }
  emit(e, {ev});
}

// Compares size and modification time with those recorded by Prepare and does not hash the file
// again. A file that cannot be opened counts as changed, and any failure breaks the offer for
// good, not just for this request.
bool engineImpl::fileIntact(Engine& e, const Offer& o) {
  bool ok = false;
  if (auto src = e.host_->OpenSource(o.Src); src.ok()) {
    auto st = (*src)->Stat();
    ok = st.ok() && st->Size == o.Size && st->Mtime == o.Mtime;
    (*src)->Close();
  }
  if (!ok) breakOffer(e, o.ID);
  return ok;
}

// Tells the getter why and ends the session: cancelling its context stops the work waiting on it,
// and run then removes it from seeds_. The reasons are the same numbers that answer uses.
void engineImpl::denyLocked(Engine& e, const std::shared_ptr<seedSess>& s, uint64_t reason) {
  auto offer = base::FromHex(s->offer.ID);
  signalLater(e, s->device,
              store::LinkSignal{.Offer = offer.ok() ? *offer : base::Bytes(), .Session = s->session,
                                .Kind = store::kLinkDeny, .Reason = reason});
  s->cancel();
}

// Decides on a get and, if it is accepted, starts a session. Deny reasons are 1 not a member of
// the room, 2 stopped, 3 expired, 4 broken or file changed, 5 unknown offer. Busy reasons are 1
// for too many sessions and 2 when the host does not allow serving now. Checks that call the
// network or open the file run without e.mu_, which is why the session count is taken twice.
void engineImpl::answer(Engine& e, store::CallPeer from, store::LinkSignal req) {
  const Limits& lim = e.opt_.Limits;
  const base::Context& ectx = e.ctx_;
  std::string id = base::Hex(req.Offer);
  auto refuse = [&](uint64_t kind, uint64_t reason, uint64_t after) {
    signal(e, ectx, from.Device,
           store::LinkSignal{.Offer = req.Offer, .Session = req.Session, .Kind = kind, .Reason = reason,
                             .After = after})
        .IgnoreError();
  };

  uint64_t reason = 0;
  Offer o;
  Event expired;
  bool hasExpired = false;
  {
    std::lock_guard lock(e.mu_);
    auto it = e.offers_.find(id);
    if (it == e.offers_.end()) {
      reason = 5;
    } else if (it->second.State == offerStopped) {
      reason = 2;
    } else if (it->second.State == offerExpired) {
      reason = 3;
    } else if (it->second.State == offerBroken) {
      reason = 4;
    } else if (it->second.Expires < now(e)) {
      // Expiry is noticed when a get arrives. The new state is saved at once, while the event
      // waits until the lock is released.
      reason = 3;
      it->second.State = offerExpired;
      saveOfferLocked(e, it->second);
      expired = offerEventLocked(e, it->second);
      hasExpired = true;
    }
    if (it != e.offers_.end()) {
      // The session works on this copy, so later changes to the offer must be looked up again by
      // id. The record of who was served is left out of it.
      o = it->second;
      o.Served.clear();
    }
  }
  if (hasExpired) emit(e, {expired});
  if (reason == 0) {
    auto net = e.net_;
    auto self = outside<uint64_t>(e, ectx, [net]() -> base::Result<uint64_t> { return net->Self(); });
    // If the lookup fails, the getter is sent no answer at all, neither a deny nor a busy.
    if (!self.ok()) return;
    if (from.Device != *self) {
      auto member = outside<bool>(e, ectx, [net, room = o.Room, dev = from.Device]() -> base::Result<bool> {
        return net->Member(room, dev);
      });
      if (!member.ok()) return;
      if (!*member) reason = 1;
    }
  }
  // Comes last because it opens the file and can break the offer; a request already refused for
  // another reason never gets that far.
  if (reason == 0 && !fileIntact(e, o)) reason = 4;
  if (reason != 0) {
    refuse(store::kLinkDeny, reason, 0);
    return;
  }

  // Counts sessions of this offer and in all; under e.mu_.
  auto full = [&] {
    int mine = 0;
    int all = 0;
    for (const auto& [sid, s] : e.seeds_) {
      ++all;
      mine += s->offer.ID == id;
    }
    return mine >= lim.perOffer || all >= lim.sessions;
  };
  bool direct;
  bool busy;
  {
    std::lock_guard lock(e.mu_);
    direct = e.opt_.Direct;
    busy = full();
  }
  if (busy) {
    refuse(store::kLinkBusy, 1, 60);
    return;
  }
  Allowance allow = e.host_->Allowed();
  if (!allow.Yes) {
    int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(allow.Retry).count();
    // The getter is told to wait at least a minute: a retry of 5 seconds becomes 60, one of 300
    // stays 300.
    refuse(store::kLinkBusy, 2, uint64_t(std::max<int64_t>(secs, 60)));
    return;
  }

  auto s = std::make_shared<seedSess>(*e.clock_);
  {
    auto net = e.net_;
    auto info = outside<proto::LinkInfo>(e, ectx, [net] { return net->RelayInfo(); });
    if (ectx.Done()) return;
    s->callKbps = info.ok() ? info->CallKbps : 0;
  }
  auto [sctx, scancel] = base::Context::WithCancel(ectx);
  // The session is filled in completely before it enters seeds_, because from then on other
  // threads can find it there.
  s->ctx = sctx;
  s->cancel = scancel;
  s->key = random(e, kSessionKeySize);
  s->offer = o;
  s->device = from.Device;
  s->user = from.User;
  s->room = o.Room;
  s->session = req.Session;
  {
    std::unique_lock lock(e.mu_);
    // A repeated get with a session id already in use is dropped without an answer, and the first
    // session goes on undisturbed.
    if (e.seeds_.contains(req.Session) || e.closed_) {
      s->cancel();
      return;
    }
    // Counted again where the session is added: gets answered at the same time all passed the
    // first count.
    if (full()) {
      lock.unlock();
      s->cancel();
      refuse(store::kLinkBusy, 1, 60);
      return;
    }
    e.seeds_[req.Session] = s;
  }

  store::LinkSignal accept{.Offer = req.Offer, .Session = req.Session, .Kind = store::kLinkAccept, .Key = s->key};
  if (direct) {
    lanOptions lo = lan(e, lim.seedLan);
    std::vector<Prefix> home = homeNets(e.host_->LocalNets(), lo);
    // A direct connection is tried when both sides appear to share a local network. If listening
    // fails, accept carries no addresses but this side still dials the getter's.
    if (!home.empty() && sameNet(home, req.Nets, lo)) {
      std::shared_ptr<lanListener> l = lanListener::listen(home, lo);
      if (l) accept.Lan = l->addrs();
      auto dialled = std::make_shared<boundedQueue<socketFD>>(4);
      auto dials = std::make_shared<lanDials>(dialLAN(s->ctx, home, req.Lan, dialled, lo));
      // The session's LAN task: every connection made or taken in the window is offered to it.
      go(e, false, [&e, s, l, dialled, dials, lo, window = lim.seedLan] {
        // The body does not use dials; capturing it keeps the dialling object alive until this
        // task ends.
        auto [wctx, wcancel] = base::Context::WithTimeout(s->ctx, *e.clock_, window);
        std::jthread accepting;
        if (l) {
          accepting = std::jthread([&e, s, l, wctx, lo] {
            for (;;) {
              socketFD c = l->next(wctx);
              if (!c) return;
              std::shared_ptr<Pipe> p = newLanPipe(std::move(c), lo);
              go(e, false, [&e, s, p] { offerPipe(e, s, p); });
            }
          });
        }
        for (;;) {
          socketFD c;
          if (dialled->pop(wctx, c) != boundedQueue<socketFD>::popped::value) break;
          std::shared_ptr<Pipe> p = newLanPipe(std::move(c), lo);
          go(e, false, [&e, s, p] { offerPipe(e, s, p); });
        }
        // The accepting thread waits on wctx, so that is cancelled before the join, which could
        // otherwise last until the window runs out.
        wcancel();
        if (l) l->close();
        if (accepting.joinable()) accepting.join();
        dialled->close();
      });
    }
  }
  // Started before the accept is sent, so that if sending fails, cancelling the session is enough
  // for run to clear its entry.
  go(e, true, [&e, s] { run(e, s); });
  if (!signal(e, s->ctx, from.Device, accept).ok()) s->cancel();
}

// Holds the session's place in seeds_ for as long as its context lives. A session that no pipe has
// claimed within the limit is cancelled, so unanswered accepts do not use up the session limits.
void engineImpl::run(Engine& e, std::shared_ptr<seedSess> s) {
  if (s->ctx.SleepFor(*e.clock_, e.opt_.Limits.unclaimed) && !s->claimed.load()) s->cancel();
  while (!s->ctx.Done()) s->ctx.SleepFor(*e.clock_, std::chrono::hours(1));
  std::lock_guard lock(e.mu_);
  auto it = e.seeds_.find(s->session);
  if (it != e.seeds_.end() && it->second == s) e.seeds_.erase(it);
}

// Exchanges hellos on a new pipe, then serves on it. The getter speaks first and must name this
// session's offer within the lanHello limit. A failure ends this pipe alone, leaving the session
// open to others.
void engineImpl::offerPipe(Engine& e, std::shared_ptr<seedSess> s, std::shared_ptr<Pipe> p) {
  auto made = newSealer(s->key, s->session, kSeeder);
  if (!made.ok()) {
    endPipe(e, p);
    return;
  }
  std::shared_ptr<sealer> sl = std::move(made).value();
  auto [hctx, hcancel] = base::Context::WithTimeout(s->ctx, *e.clock_, e.opt_.Limits.lanHello);
  auto f = p->Recv(hctx);
  hcancel();
  if (!f.ok()) {
    endPipe(e, p);
    return;
  }
  auto m = sl->open(*f);
  if (!m.ok() || m->Type != msgHello || base::Hex(m->Offer) != s->offer.ID) {
    endPipe(e, p);
    return;
  }
  if (!p->Send(s->ctx, sl->seal(message{.Type = msgHello, .Offer = m->Offer, .Version = 1})).ok()) {
    endPipe(e, p);
    return;
  }
  serve(e, s, p, sl);
}

// Several pipes of one session can get here at once; the first to deliver a credit claims the
// session and the others close. Three threads then share the work: one receives messages, one
// reads and seals chunks, and this one sends parts while it has credit.
void engineImpl::serve(Engine& e, std::shared_ptr<seedSess> s, std::shared_ptr<Pipe> p,
                       std::shared_ptr<sealer> sl) {
  const Limits& lim = e.opt_.Limits;
  base::Clock& clock = *e.clock_;
  auto [rctx, rcancel] = base::Context::WithCancel(s->ctx);
  auto q = std::make_shared<boundedQueue<message>>(64);
  std::jthread reader([p, sl, q, rctx] {
    int bad = 0;
    for (;;) {
      auto f = p->Recv(rctx);
      if (!f.ok()) break;
      auto m = sl->open(*f);
      if (!m.ok()) {
        // Counts bad frames in a row. Two bad, one good and two bad again are tolerated; a third
        // in succession ends the reader, and closing the queue tells serve.
        if (++bad >= 3) break;
        continue;
      }
      bad = 0;
      if (!q->push(std::move(m).value())) break;
    }
    q->close();
  });
  bool claimedHere = false;
  // Whatever way serve ends: the reader stops, the pipe closes, and a session this pipe claimed
  // ends with it, so that a dead session fills no place.
  struct ending {
    std::function<void()> f;
    ~ending() { f(); }
  } end{[&] {
    // The reader may be waiting in Recv or in push, so both are released before the join.
    rcancel();
    q->cancel();
    endPipe(e, p);
    if (reader.joinable()) reader.join();
    if (claimedHere) s->cancel();
  }};

  message first;
  {
    auto [fctx, fcancel] = base::Context::WithTimeout(s->ctx, clock, lim.lanHello);
    auto got = q->pop(fctx, first);
    fcancel();
    if (got != boundedQueue<message>::popped::value || first.Type != msgCredit) return;
  }
  {
    std::lock_guard lock(s->mu);
    // Checked and set under one lock so that a single pipe wins. A losing pipe returns with
    // claimedHere false and so does not cancel the winner's session. The direct flag is stored
    // first, so whoever sees the claim also sees the right kind of pipe.
    if (s->claimed.load()) return;
    s->direct.store(p->Direct());
    s->claimed.store(true);
    claimedHere = true;
  }
  const std::string dev = std::to_string(s->device);
  {
    std::lock_guard lock(e.mu_);
    auto it = e.offers_.find(s->offer.ID);
    if (it != e.offers_.end()) {
      it->second.Served[dev].User = s->user;
      saveOfferLocked(e, it->second);
    }
  }

  const Offer& o = s->offer;
  auto fail = [&](bool broken) {
    if (broken) breakOffer(e, o.ID);
    p->Send(s->ctx, sl->seal(message{.Type = msgError, .Code = 1})).IgnoreError();
  };
  auto opened = e.host_->OpenSource(o.Src);
  if (!opened.ok()) {
    fail(true);
    return;
  }
  std::unique_ptr<Source> src = std::move(opened).value();
  struct closer {
    Source* s;
    ~closer() { s->Close(); }
  } close{src.get()};
  // Time may have passed since answer checked the file, so it is compared again before anything is
  // read.
  if (auto st = src->Stat(); !st.ok() || st->Size != o.Size || st->Mtime != o.Mtime) {
    fail(true);
    return;
  }

  const uint64_t size = uint64_t(o.Size);
  const uint64_t n = client::chunkCount(size);
  uint64_t i = first.From;
  // Credit counts parts, not chunks, and is capped here and at every top-up.
  uint64_t credit = std::min(first.Credit, lim.maxCredit);
  // Chunks before the getter's starting point count as sent, so a resumed download shows its
  // progress from there.
  s->sent.store(std::min(size, i * kChunk));
  base::Bytes sealed;  // the chunk in hand, cut into parts as it goes
  uint64_t parts = 0;
  uint64_t part = 0;

  // The next chunks are read and sealed on a thread of their own while this one sends, a few ahead.
  auto ahead = std::make_shared<boundedQueue<sealedChunk>>(kSealAhead);
  // Queues one entry for each chunk from the starting one up to n - 1, in order, or stops early
  // with an entry that says why. The queue is not closed at the end, so the sender must not pop
  // once i has reached n.
  std::jthread sealing([&src, ahead, &o, &lim, from = i, n, size] {
    uint64_t reads = 0;
    base::Bytes plain(kChunk);  // one buffer for every chunk read
    for (uint64_t k = from; k < n; ++k) {
      sealedChunk c;
      // The file was checked just before the first read. With a recheck of 8 it is checked again
      // before the 9th and 17th reads.
      if (reads > 0 && reads % lim.recheck == 0) {
        if (auto st = src->Stat(); !st.ok() || st->Size != o.Size || st->Mtime != o.Mtime) {
          c.end = sealedChunk::changed;
          ahead->push(std::move(c));
          return;
        }
      }
      ++reads;
      size_t len = size_t(client::chunkLen(size, n, k));
      auto r = src->ReadAt(std::span<uint8_t>(plain.data(), len), int64_t(k * kChunk));
      if (!r.ok() || *r != len) {
        c.end = sealedChunk::unreadable;
        c.err = r.ok() || r.error().Is(ErrEOF) ? errShortRead : r.error();
        ahead->push(std::move(c));
        return;
      }
      auto sc = e2e::SealChunk(o.Key, k, n, base::BytesView(plain.data(), len));
      if (!sc.ok()) {
        c.end = sealedChunk::unsealable;
        ahead->push(std::move(c));
        return;
      }
      c.bytes = std::move(sc).value();
      if (!ahead->push(std::move(c))) return;
    }
  });
  // Runs before the source is closed, so no read is under way on a closed file; the cancel frees a
  // push waiting on a full queue.
  struct stopSealing {
    std::shared_ptr<boundedQueue<sealedChunk>>& q;
    std::jthread& t;
    ~stopSealing() {
      q->cancel();
      t.join();
    }
  } stopS{ahead, sealing};
  base::TimePoint progressAt = clock.Now() + lim.progress;
  base::TimePoint memberAt = clock.Now() + lim.member;

  // A message from the getter; false when serving ends.
  auto take = [&](const message& m) {
    if (m.Type == msgCredit) {
      credit = std::min(credit + m.Credit, lim.maxCredit);
    } else if (m.Type == msgDone) {
      Event ev;
      {
        std::lock_guard lock(e.mu_);
        auto it = e.offers_.find(o.ID);
        if (it != e.offers_.end()) {
          Served& entry = it->second.Served[dev];
          entry.User = s->user;
          // A getter that reports failure ends the session just the same, but its entry is not
          // marked as finished.
          if (m.OK) {
            entry.Done = size;
            entry.Finished = now(e);
          }
          saveOfferLocked(e, it->second);
          ev = offerEventLocked(e, it->second);
        }
      }
      // The event stays empty if the offer was forgotten during the session.
      if (!ev.Offer.empty()) emit(e, {ev});
      s->cancel();
      return false;
    }
    return true;
  };

  for (;;) {
    // Send while credit remains; a credit past the last chunk has nothing to send.
    while (credit > 0 && (part < parts || i < n)) {
      if (part == parts) {
        sealedChunk c;
        if (ahead->pop(s->ctx, c) != boundedQueue<sealedChunk>::popped::value) return;
        if (c.end == sealedChunk::unsealable) return;
        if (c.end == sealedChunk::unreadable) log(e, "reading a shared file failed", c.err);
        if (c.end != sealedChunk::ready) {
          fail(true);
          return;
        }
        sealed = std::move(c.bytes);
        // Rounds up: a sealed chunk one byte longer than two parts makes three, the last holding a
        // single byte.
        parts = (sealed.size() + kPartSize - 1) / kPartSize;
        part = 0;
      }
      size_t from = size_t(part) * kPartSize;
      size_t to = std::min(sealed.size(), from + kPartSize);
      message d{.Type = msgData, .Index = i, .Part = part, .Parts = parts,
                .Bytes = base::Bytes(sealed.begin() + long(from), sealed.begin() + long(to))};
      if (!p->Send(s->ctx, sl->seal(d)).ok()) return;
      --credit;
      if (++part == parts) {
        uint64_t before = s->sent.load();
        // Counts bytes of the file rather than of the sealed chunk, and stops at its size: for a
        // file of two and a half chunks the third one adds half a chunk.
        uint64_t after = std::min(size, (i + 1) * kChunk);
        s->sent.store(after);
        if (after > before) s->rate.add(after - before);
        ++i;
        parts = part = 0;
        sealed.clear();
      }
      // Credit and the end of the session are read as they come, not only once it runs out.
      while (auto m = q->tryPop()) {
        if (!take(*m)) return;
      }
    }

    base::TimePoint wake = std::min(progressAt, memberAt);
    message m;
    // Waits for a message until the nearer timer is due; an overdue timer gives a wait of zero.
    // Rounding to milliseconds can end the wait slightly early, and the loop then simply comes
    // round again.
    auto [wctx, wcancel] = base::Context::WithTimeout(s->ctx, clock,
                                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::max(wake - clock.Now(), base::TimePoint::duration(0))));
    auto got = q->pop(wctx, m);
    wcancel();
    if (s->ctx.Done()) return;
    if (got == boundedQueue<message>::popped::closed) return;
    if (got == boundedQueue<message>::popped::value) {
      if (!take(m)) return;
      continue;
    }
    base::TimePoint t = clock.Now();
    if (t >= progressAt) {
      progressAt = t + lim.progress;
      Event ev;
      {
        std::lock_guard lock(e.mu_);
        auto it = e.offers_.find(o.ID);
        if (it != e.offers_.end()) {
          Served& entry = it->second.Served[dev];
          // Progress only moves up, so a getter that starts again from an earlier chunk does not
          // lower the figure, nor does it touch a finished entry.
          if (entry.Finished == 0 && entry.Done < s->sent.load()) entry.Done = s->sent.load();
          ev = offerEventLocked(e, it->second);
        }
      }
      if (!ev.Offer.empty()) emit(e, {ev});
    }
    if (t >= memberAt) {
      memberAt = t + lim.member;
      auto net = e.net_;
      auto member = outside<bool>(e, s->ctx, [net, room = s->room, dev = s->device]() -> base::Result<bool> {
        return net->Member(room, dev);
      });
      // A failed lookup ends the session without a message, while a clear no sends the getter a
      // deny with reason 1.
      if (!member.ok()) return;
      if (!*member) {
        std::lock_guard lock(e.mu_);
        denyLocked(e, s, 1);
        return;
      }
    }
  }
}

}  // namespace velmora::xfer
