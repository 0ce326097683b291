// The getting side as records: starting, pausing, resuming, cancelling and forgetting downloads,
// the scheduler that runs at most two attempts at once, and what each attempt's end makes of them.
#include <algorithm>

#include "client/file_links.h"
#include "xfer/engine.h"
#include "xfer/engine_impl.h"

namespace velmora::xfer {

base::Result<std::string> Engine::Download(uint64_t room, uint64_t line, uint64_t seeder, const store::FileLink& card,
                                           const std::string& dest, const std::string& part) {
  if (!card.Valid()) return ErrBadCard;
  // The id is the offer in hex, so asking again for the same card finds the download already on
  // record.
  std::string id = base::Hex(card.Offer);
  {
    // Looked up before the space check, so a download already in progress gives its id even when
    // the disk is now too full for a new one.
    std::lock_guard lock(mu_);
    auto it = gets_.find(id);
    if (it != gets_.end() && it->second->g.State != getFailed && it->second->g.State != getCancelled) return id;
  }
  if (auto free = host_->FreeSpace(dest); free.ok() && *free < int64_t(card.Size) + kSpaceMargin) {
    return spaceError(int64_t(card.Size), *free);
  }
  auto r = std::make_shared<getRun>(*clock_);
  r->g = Get{.ID = id, .Room = room, .Line = line, .Seeder = seeder, .Link = card, .Dest = dest, .Part = part,
             .State = getWanted};
  // The thumbnail is not needed for fetching, so it is kept out of the saved record.
  r->g.Link.Thumb.clear();
  Event ev;
  {
    std::lock_guard lock(mu_);
    auto it = gets_.find(id);
    // Looked up again because the lock was free during the space check and another call may have
    // filed the same id. A failed or cancelled record whose attempt is still ending is kept too,
    // or two attempts could write the same part.
    if (it != gets_.end() && (it->second->running || (it->second->g.State != getFailed &&
                                                      it->second->g.State != getCancelled))) {
      return id;
    }
    r->g.Updated = engineImpl::now(*this);
    gets_[id] = r;
    engineImpl::saveGetLocked(*this, *r);
    ev = engineImpl::getEventLocked(*this, *r);
  }
  // Sent after the lock is released and before kick, so the event for the new record precedes the
  // one for connecting.
  engineImpl::emit(*this, {ev});
  engineImpl::kick(*this);
  return id;
}

base::Status Engine::Pause(const std::string& id) { return engineImpl::setGet(*this, id, getChange::pause); }
base::Status Engine::Resume(const std::string& id) {
  base::Status st = engineImpl::setGet(*this, id, getChange::resume);
  if (st.ok()) engineImpl::kick(*this);
  return st;
}
base::Status Engine::Cancel(const std::string& id) { return engineImpl::setGet(*this, id, getChange::cancel); }

// Changes the state if the current one allows it; otherwise it returns Ok with nothing saved or
// sent. Pausing a finished download, for example, does nothing.
base::Status engineImpl::setGet(Engine& e, const std::string& id, getChange c) {
  Event ev;
  std::string discard;
  {
    std::lock_guard lock(e.mu_);
    auto it = e.gets_.find(id);
    if (it == e.gets_.end()) return ErrNoTransfer;
    getRun& r = *it->second;
    int st = r.g.State;
    switch (c) {
      case getChange::pause:
        if (st != getWanted && st != getWaiting) return base::Status::Ok();
        r.g.State = getPaused;
        break;
      case getChange::resume:
        if (st != getPaused && st != getWaiting) return base::Status::Ok();
        r.g.State = getWanted;
        // Clears the wait left by a failed or busy attempt.
        r.retryAt = 0;
        r.code.clear();
        break;
      case getChange::cancel:
        if (st != getWanted && st != getPaused && st != getWaiting && st != getFailed) return base::Status::Ok();
        r.g.State = getCancelled;
        r.g.Next = 0;
        r.g.Sha.clear();
        r.done.store(0);
        // A running attempt may still be writing the part, so runGet discards it once the attempt
        // has ended.
        if (!r.running) discard = r.g.Part;
        break;
    }
    r.g.Updated = now(e);
    // The new state is set before the attempt is told to stop, so runGet finds it and leaves it as
    // it is.
    if (r.running && r.g.State != getWanted && r.cancel) r.cancel();
    saveGetLocked(e, r);
    ev = getEventLocked(e, r);
  }
  if (!discard.empty()) e.host_->Discard(discard);
  emit(e, {ev});
  return base::Status::Ok();
}

void Engine::Remove(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = gets_.find(id);
  // A running record stays, since runGet will still update and save it.
  if (it == gets_.end() || it->second->running) return;
  int st = it->second->g.State;
  if (st != getPaused && st != getDone && st != getFailed && st != getCancelled) return;
  gets_.erase(it);
  if (auto s = store_->LinkDelete("get", id); !s.ok()) engineImpl::log(*this, "deleting a download failed", s);
}

void engineImpl::kick(Engine& e) {
  if (e.ctx_.Done()) return;
  events evs;
  {
    std::lock_guard lock(e.mu_);
    if (e.closed_) return;
    int running = 0;
    std::vector<std::shared_ptr<getRun>> due;
    int64_t t = now(e);
    for (auto& [id, r] : e.gets_) {
      // Counts paused or cancelled attempts that have not ended yet, so their slot is not given
      // away until runGet clears running.
      running += r->running;
      if (r->running) continue;
      if (r->g.State == getWanted || (r->g.State == getWaiting && r->retryAt <= t)) due.push_back(r);
    }
    // The longest untouched goes first, and equal times keep the order of gets_.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->g.Updated < b->g.Updated; });
    for (auto& r : due) {
      // With a limit of 2, one attempt running and three wanted downloads due, the first starts
      // and the other two are marked queued.
      if (running < e.opt_.Limits.running) {
        ++running;
        // A waiting record must become wanted again, because runGet applies an outcome only to a
        // wanted one.
        r->g.State = getWanted;
        r->running = true;
        r->phase = "connecting";
        // Derived from the engine's context, so ending that ends the attempt too.
        auto [actx, acancel] = base::Context::WithCancel(e.ctx_);
        r->cancel = acancel;
        evs.push_back(getEventLocked(e, *r));
        go(e, true, [&e, r, actx] { runGet(e, r, actx); });
      } else if (r->g.State == getWanted && r->phase != "queued") {
        r->phase = "queued";
        evs.push_back(getEventLocked(e, *r));
      }
    }
  }
  emit(e, evs);
}

void engineImpl::runGet(Engine& e, std::shared_ptr<getRun> r, base::Context ctx) {
  base::Status err = attempt(e, ctx, r);
  Event ev;
  std::string discard;
  {
    std::lock_guard lock(e.mu_);
    r->running = false;
    r->cancel = nullptr;
    int64_t t = now(e);
    r->g.Updated = t;
    bool closing = false;
    // A download paused or cancelled during the attempt keeps that state, whatever the attempt
    // returned.
    if (r->g.State == getWanted) {
      if (err.ok()) {
        r->g.State = getDone;
        r->code.clear();
        r->g.Error.clear();
      } else if (e.ctx_.Done()) {
        // The engine is shutting down, which is no failure of the download, so it is saved as
        // still wanted.
        closing = true;
      } else if (const denyErr* d = err.As<denyErr>()) {
        static const char* codes[] = {"unknown", "member", "stopped", "expired", "changed"};
        r->g.State = getFailed;
        // Reason 3 gives "expired"; 0 or anything above 4 gives "unknown" without reading past the
        // table.
        r->code = d->reason >= 1 && d->reason <= 4 ? codes[d->reason] : "unknown";
      } else if (const busyErr* b = err.As<busyErr>()) {
        r->g.State = getWaiting;
        // The wait is in seconds and the clock in milliseconds, so 30 becomes t + 30000.
        r->retryAt = t + b->after * 1000;
        r->code = b->reason == 2 ? "wifi" : "busy";
      } else if (const corruptErr* c = err.As<corruptErr>()) {
        // Counted per chunk index: the first two failures of a chunk make the download due again
        // at once, the third ends it.
        if (++r->corrupt[c->index] < 3) {
          r->g.State = getWaiting;
          r->retryAt = t;
          r->code.clear();
        } else {
          r->g.State = getFailed;
          r->code = "corrupt";
        }
      } else if (err.Is(ErrBadFile)) {
        r->g.State = getFailed;
        r->code = "hash";
        // The finished file did not match, so the progress is dropped as well and nothing of it is
        // built on later.
        r->g.Next = 0;
        r->g.Sha.clear();
        r->done.store(0);
      } else if (err.Is(ErrWriteFailed)) {
        r->g.State = getFailed;
        r->code = "disk";
      } else if (err.Is(ErrNoSpace)) {
        r->g.State = getFailed;
        r->code = "space";
      } else if (err.Is(ErrSenderCannotRead)) {
        r->g.State = getFailed;
        r->code = "changed";
      } else {
        const auto& steps = e.opt_.Limits.backoff;
        // The last step repeats once the list is used up: with three steps, tries 0, 1, 2 and 5
        // use steps 0, 1, 2 and 2.
        auto step = steps[std::min(r->tries, steps.size() - 1)];
        ++r->tries;
        int64_t at = t + std::chrono::duration_cast<std::chrono::milliseconds>(step).count();
        // A retry that would fall after the card's expiry is not worth waiting for, so the
        // download fails now.
        if (at > r->g.Link.Expires) {
          r->g.State = getFailed;
          r->code = "expired";
        } else {
          r->g.State = getWaiting;
          r->retryAt = at;
          r->code = err.Is(client::ErrLinksOff) ? "links_off" : "offline";
        }
      }
    }
    if (r->g.State == getDone || r->g.State == getFailed) r->g.Error = r->code;
    if (!closing) r->phase.clear();
    if (r->g.State == getCancelled) discard = r->g.Part;
    saveGetLocked(e, *r);
    ev = getEventLocked(e, *r);
  }
  if (!discard.empty()) e.host_->Discard(discard);
  // Logged before the event, so whoever sees the attempt settle finds its cause in the log.
  if (!err.ok() && !err.Is(base::ErrCanceled)) log(e, "download attempt ended", err);
  emit(e, {ev});
  // The slot just freed may go to the next due download. kick takes the lock itself, so it has to
  // be called outside the block above.
  kick(e);
}

}  // namespace velmora::xfer
