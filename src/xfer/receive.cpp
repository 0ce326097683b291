// The getter's receiving of the file: chunks against credit, opened as they come, then written
// where they belong and hashed in order on a stage of their own, with checkpoints, and the
// finished file handed to the host.
//
// Three threads, so that taking in the next chunks, opening the ones before and writing and hashing
// the ones before those overlap. The receive loop keeps the partly received chunks (at most
// maxPartial) and hands each whole one to the opening stage, which hands it opened to the file
// stage, each through a small bounded queue; a full queue holds back the credit. The file stage owns
// the partial file, the hash and its position while it runs: chunks ahead of the hash are written
// at once and read back from the partial file when the hash reaches them, and a checkpoint only
// ever covers bytes that are written.
#include <algorithm>
#include <set>
#include <stop_token>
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

// A chunk whole, on its way to be opened.
struct sealedChunk {
  uint64_t index = 0;
  base::Bytes sealed;
};

// A chunk opened and checked, on its way to the file and the hash.
struct openedChunk {
  uint64_t index = 0;
  base::Bytes plain;
};

}  // namespace

base::Status engineImpl::receive(Engine& e, causeCtx& tc, const std::shared_ptr<getRun>& r, Pipe& p, sealer& sl) {
  const Limits& lim = e.opt_.Limits;
  base::Clock& clock = *e.clock_;
  store::FileLink card;
  std::string part;
  std::string dest;
  uint64_t i;  // the hash's position in chunks; the file stage's while it runs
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

  // Ended with the file stage's error when that fails, so the receive loop stops at once.
  causeCtx rc(tc.ctx());
  const base::Context& ctx = rc.ctx();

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

  // The file stage: until the receive loop closes the queue and every chunk in it is written, or a
  // write, a read back or a checkpoint fails.
  boundedQueue<openedChunk> toFile(kFileQueue);
  auto fileStage = [&]() -> base::Status {
    std::set<uint64_t> ahead;  // written, not hashed yet
    uint64_t since = 0;
    base::Bytes buf;
    openedChunk c;
    while (toFile.pop(base::Context::Background(), c) == boundedQueue<openedChunk>::popped::value) {
      auto wrote = sink->WriteAt(c.plain, int64_t(c.index * kChunk));
      if (!wrote.ok()) return fileErr(wrote.error());
      if (*wrote != c.plain.size()) return fileErr(base::Error::New("short write"));
      if (c.index == i) {
        h.write(c.plain);
        ++i;
        ++since;
      } else {
        ahead.insert(c.index);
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
      uint64_t done = std::min(size, i * kChunk);
      uint64_t before = r->done.load();
      if (done > before) r->rate.add(done - before);
      r->done.store(done);
      if (i == n) continue;
      if (since >= lim.checkpoint) {
        VELMORA_TRY(checkpoint());
        since = 0;
      }
      Event pev;
      bool send = false;
      {
        std::lock_guard lock(e.mu_);
        int64_t t = engineImpl::now(e);
        if (t - r->evAt >= lim.progress.count()) {
          r->evAt = t;
          pev = engineImpl::getEventLocked(e, *r);
          send = true;
        }
      }
      if (send) engineImpl::emit(e, {pev});
    }
    return base::Status::Ok();
  };
  base::Status staged;  // the file stage's end; read once it is joined
  std::jthread filer([&] {
    staged = fileStage();
    if (!staged.ok()) {
      rc.cancel(staged.error());
      toFile.cancel();
    }
  });

  // The opening stage: until the receive loop closes its queue, or a chunk does not open.
  boundedQueue<sealedChunk> toOpen(kOpenQueue);
  auto openStage = [&]() -> base::Status {
    sealedChunk c;
    while (toOpen.pop(base::Context::Background(), c) == boundedQueue<sealedChunk>::popped::value) {
      auto plain = e2e::OpenChunk(card.Key, c.index, n, c.sealed);
      if (!plain.ok() || plain->size() != size_t(client::chunkLen(size, n, c.index))) return makeCorrupt(c.index);
      if (!toFile.push(openedChunk{.index = c.index, .plain = std::move(plain).value()})) break;
    }
    return base::Status::Ok();
  };
  base::Status opening;  // the opening stage's end; read once it is joined
  std::jthread opener([&] {
    opening = openStage();
    if (!opening.ok()) {
      rc.cancel(opening.error());
      toOpen.cancel();
    }
    toFile.close();
  });
  // The receive loop's end, whatever it is: the stages open and write what they were handed, then
  // stop.
  auto stopStage = [&] {
    toOpen.close();
    if (opener.joinable()) opener.join();
    toFile.close();
    if (filer.joinable()) filer.join();
  };
  struct stopper {
    std::function<void()> f;
    ~stopper() { f(); }
  } stopS{stopStage};
  // An attempt that ends while the stage is slow does not wait for room in the queue.
  std::stop_callback wake(ctx.Token(), [&] {
    toOpen.cancel();
    toFile.cancel();
  });

  const uint64_t callRate = p.Direct() ? 0 : static_cast<relayPipe&>(p).callRate();
  base::TimePoint mark = clock.Now();
  struct partial {
    std::vector<base::Bytes> parts;
    uint64_t got = 0;
  };
  std::map<uint64_t, partial> partials;
  uint64_t next = i;         // chunks below it, and those in `handed`, went to the file stage
  std::set<uint64_t> handed;  // above `next`
  int bad = 0;

  // The loop until every chunk is opened and handed on.
  auto loop = [&]() -> base::Status {
    while (next < n) {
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
      if (m.Index < next || handed.contains(m.Index)) continue;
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
      size_t total = 0;
      for (auto& b : pc.parts) total += b.size();
      sealed.reserve(total);
      for (auto& b : pc.parts) base::Append(sealed, b);
      partials.erase(it);
      const size_t want = size_t(client::chunkLen(size, n, index));
      if (!toOpen.push(sealedChunk{.index = index, .sealed = std::move(sealed)})) {
        return ctx.Done() ? ctx.Err() : ErrClosed;
      }
      if (index == next) {
        ++next;
        while (!handed.empty() && *handed.begin() == next) {
          handed.erase(handed.begin());
          ++next;
        }
      } else {
        handed.insert(index);
      }
      if (next == n) break;
      bool slow = !p.Direct() && callRate > 0 && e.host_->InCall();
      if (slow) {
        auto wait = std::chrono::duration<double>(double(want) / (1024.0 * double(callRate)));
        base::TimePoint until = mark + std::chrono::duration_cast<base::TimePoint::duration>(wait);
        if (until > clock.Now() && !clock.SleepUntil(ctx, until)) return ctx.Err();
      }
      mark = clock.Now();
      {
        std::lock_guard lock(e.mu_);
        r->slow = slow;
      }
      VELMORA_TRY(p.Send(ctx, sl.seal(message{.Type = msgCredit, .From = next, .Credit = parts})));
    }
    return base::Status::Ok();
  };
  base::Status st = loop();
  stopStage();
  // A stage's failure came first, in the order of the chunks, and is the cause of whatever the loop
  // saw after it; the file stage only takes chunks the opening stage handed on.
  if (!opening.ok()) st = opening;
  if (!staged.ok()) st = staged;
  if (!st.ok()) {
    // Every early way out takes a checkpoint of what the stage wrote and hashed.
    checkpoint().IgnoreError();
    return rc.causeOr(st.error());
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
