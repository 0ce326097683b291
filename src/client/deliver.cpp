// Ordered exactly-once delivery of outbox records. The server de-duplicates sends by client id for
// the window it announces; within it the same id goes out with the same body again, when unsure the
// server is asked first (request 128), and a record is sealed anew under a new id only after a
// cancelling query said the server does not hold the old one.
#include "base/format.h"
#include "base/random.h"
#include "client/client.h"

namespace velmora::client {
namespace {

void reset(store::OutboxRecord& r) {
  r.ClientID = base::RandomBytes(16);
  r.Body.clear();
  r.FirstSent = 0;
}

bool refused(const base::Error& e) { return e.As<proto::Error>() != nullptr; }

}  // namespace

std::string Client::checkLocked(const store::OutboxRecord& r) {
  auto desc = rooms_.find(r.Room);
  if (desc == rooms_.end()) return std::string(kNoteNotMember);
  const proto::Room& room = *desc->second;
  const proto::Member* me = nullptr;
  for (const proto::Member& m : room.Members) {
    if (m.UserID == st_->UserID) me = &m;
  }
  if (!me || (room.NoAgents && me->Role == 3)) return std::string(kNoteNotMember);
  if (room.Archived) return std::string(kNoteClosed);
  if (r.Epoch != 0 && r.Epoch != room.Epoch) return std::string(kNoteRoomChanged);
  if (untrustedLocked(r.Room)) return std::string(kNoteUntrusted);
  return "";
}

base::Result<std::vector<proto::SendResult>> Client::settle(const std::vector<store::OutboxRecord>& recs, bool cancel) {
  proto::SendQuery q{.Cancel = cancel};
  for (const store::OutboxRecord& r : recs) q.ClientIDs.push_back(r.ClientID);
  VELMORA_ASSIGN_OR_RETURN(proto::Frame f, request(proto::TypeSendQuery, q));
  proto::SendStatusReply reply;
  if (!reply.Unmarshal(f.Payload).ok() || reply.Results.size() != recs.size()) return errBadStatusReply;
  for (size_t i = 0; i < recs.size(); ++i) {
    const proto::SendResult& res = reply.Results[i];
    // Results come in the order asked; one that names another id means the order was not kept,
    // and nothing in the answer can then be matched to a record.
    if (!res.ClientID.empty() && res.ClientID != recs[i].ClientID) return errBadStatusReply;
    if (res.State == proto::kSendStored && res.RoomID != recs[i].Room) return errOtherRoom;
  }
  return std::move(reply.Results);
}

attempted Client::transmit(store::OutboxRecord r) {
  sealResult sealed;
  const int64_t firstSent = r.FirstSent;
  {
    std::lock_guard lock(mu);
    auto s = sealLocked(r);
    if (!s.ok()) {
      r.Line.Status = std::string(store::kStatusFailed);
      r.Note = rooms_.contains(r.Room) ? "" : std::string(kNoteNotMember);
      updateLocked(r);
      return {r, s.error()};
    }
    sealed = std::move(s).value();
    // The advanced chain reaches the disk before anything sealed under it: a body stored first
    // and a crash before the key is saved would give the next message the same key and nonce.
    // (The state-file store's Put below saves the whole record, key included, in one write.)
    if (sealed.anew && isDB_) {
      if (base::Status st = save_(*st_); !st.ok()) {
        store::OutboxRecord back = r;
        back.Body.clear();
        updateLocked(back);
        return {back, base::Errorf("%w: %v", ErrCouldNotSave, st.error())};
      }
    }
    store::OutboxRecord sending = r;
    if (sending.FirstSent == 0) sending.FirstSent = nowMs();
    sending.Line.Status = std::string(store::kStatusSending);
    ++sending.Tries;
    if (base::Status st = repo_->Put(sending); !st.ok()) {
      return {r, base::Errorf("%w: %v", ErrCouldNotSave, st.error())};
    }
    r = std::move(sending);
  }

  base::Error err = distribute(r.Room, sealed.dists).error();
  proto::SendOK ok;
  if (err.ok()) {
    auto c = start(proto::TypeSend, proto::Send{.RoomID = r.Room, .Body = r.Body, .ClientID = r.ClientID});
    if (!c.ok()) {
      err = c.error();
    } else {
      auto reply = finish(*c);
      if (!reply.ok()) {
        err = reply.error();
        // A reply that never came leaves the link in doubt; the reconnect that follows settles it.
        if (err.Is(ErrTimedOut)) c->l->close();
      } else if (base::Status st = ok.Unmarshal(reply->Payload); !st.ok()) {
        err = st.error();
      } else if (ok.ID == 0) {
        err = errNoLineID;
      }
    }
  }
  if (err.ok()) {
    auto [line, aerr] = accept(r, ok.ID, ok.Time);
    r.Line = line;
    return {r, aerr};
  }
  if (const proto::Error* server = err.As<proto::Error>()) {
    r.Line.Status = std::string(store::kStatusFailed);
    r.Note = server->Code == proto::CodeConflict ? std::string(kNoteConflict)
                                                 : base::Sprintf("%s%d:%s", "refused:", server->Code, server->Text);
  } else if (err.Is(ErrNotConnected)) {
    r.FirstSent = firstSent;
    r.Line.Status = std::string(firstSent == 0 ? store::kStatusQueued : store::kStatusUnknown);
    r.Note = std::string(kNoteWaiting);
  } else {
    r.Line.Status = std::string(store::kStatusUnknown);
    err = base::Errorf("%w (%v)", ErrNoAnswer, err);
  }
  update(r);
  return {r, err};
}

attempted Client::attempt(uint64_t room, const std::string& key, bool flush) {
  auto t = take(room, key);
  if (!t.ok()) return {store::OutboxRecord{}, t.error()};
  store::OutboxRecord r = t->rec;
  auto [sendOnce, window] = SendOnce();
  bool expired = r.FirstSent != 0 && (!sendOnce || nowMs() - r.FirstSent >= window.count());
  std::string note;
  bool fresh = false;
  {
    std::lock_guard lock(mu);
    note = checkLocked(r);
    fresh = freshLocked(r.Room, r.Body);
  }

  if (r.FirstSent == 0) {
    if (flush && !note.empty()) {
      r.Line.Status = std::string(store::kStatusFailed);
      r.Note = note;
      update(r);
      return {r, base::Error()};
    }
    if (!fresh) reset(r);
    return transmit(std::move(r));
  }
  if (!sendOnce || r.ClientID.empty() || r.Body.empty()) {
    // Sent before and nobody can tell whether it arrived: only the user may risk a second copy.
    if (flush) return {r, base::Error()};
    reset(r);
    return transmit(std::move(r));
  }
  if (!expired && fresh && (note.empty() || !flush)) return transmit(std::move(r));

  auto results = settle({r}, true);
  if (!results.ok()) return {r, results.error()};
  const proto::SendResult& res = results->front();
  if (res.State == proto::kSendStored) {
    auto [line, err] = accept(r, res.ID, res.Time);
    r.Line = line;
    return {r, err};
  }
  if (!flush) {
    reset(r);
    return transmit(std::move(r));
  }
  if (expired) {
    r.Line.Status = std::string(store::kStatusUnknown);
    r.Note = std::string(kNoteExpired);
  } else {
    r.Line.Status = std::string(store::kStatusFailed);
    r.Note = note.empty() ? std::string(kNoteRoomChanged) : note;
    reset(r);
  }
  update(r);
  return {r, base::Error()};
}

base::Error Client::flushOne(const store::OutboxRecord& before, bool flush, const OutboxHook& onChange) {
  attempted a = attempt(before.Room, before.Line.Key, flush);
  if (a.err.Is(store::errNoSuchQueued) || a.err.Is(errBeingSent)) return base::Error();
  const store::Line& l = a.rec.Line;
  if (onChange && (l.Status != before.Line.Status || a.rec.Note != before.Note || l.ID != 0)) {
    onChange(before.Room, l, l.Status == store::kStatusSent);
  }
  if (refused(a.err)) return base::Error();  // the record shows it as "failed"
  return a.err;
}

std::pair<store::Line, base::Error> Client::DeliverInOrder(uint64_t room, const std::string& key,
                                                            const OutboxHook& onChange) {
  return DeliverInOrder(room, key, onChange, lockSend(room));
}

std::pair<store::Line, base::Error> Client::DeliverInOrder(uint64_t room, const std::string& key,
                                                            const OutboxHook& onChange,
                                                            std::unique_lock<std::mutex> sendLock) {
  if (!sendLock.owns_lock()) sendLock = lockSend(room);  // held to the end
  auto rec = PendingRecord(room, key);
  if (!rec) return {store::Line{}, store::errNoSuchQueued};
  auto [sendOnce, window] = SendOnce();
  (void)window;
  base::Error earlier;
  for (const store::OutboxRecord& r : PendingRecords(room)) {
    if (r.Line.Key == key) break;
    if (!resendable(r, sendOnce)) continue;
    earlier = flushOne(r, false, onChange);
    if (!earlier.ok()) break;
  }
  if (!earlier.ok()) {
    auto t = take(room, key);
    if (!t.ok()) return {rec->Line, t.error()};
    if (t->rec.FirstSent != 0) return {t->rec.Line, earlier};
    t->rec.Line.Status = std::string(store::kStatusQueued);
    t->rec.Note = std::string(kNoteWaiting);
    update(t->rec);
    return {t->rec.Line, base::Error()};
  }
  attempted a = attempt(room, key, false);
  return {a.rec.Line, a.err};
}

std::pair<store::Line, base::Error> Client::Deliver(uint64_t room, const std::string& key) {
  return DeliverInOrder(room, key, nullptr);
}

base::Status Client::sendNow(uint64_t room, const store::Content& c) {
  // Held from before the queueing, so a flush cannot send the message first.
  auto sendLock = lockSend(room);
  VELMORA_ASSIGN_OR_RETURN(store::Line queued, Queue(room, c, ""));
  auto [line, err] = DeliverInOrder(room, queued.Key, nullptr, std::move(sendLock));
  if (err.ok()) {
    if (line.Status == store::kStatusSent) return base::Status::Ok();
    return ErrNotConnected;  // it stays queued and goes out with the next flush
  }
  if (err.Is(ErrNoAnswer)) {
    auto [cl, result, cerr] = Cancel(room, queued.Key);
    (void)cl;
    if (result == CancelResult::Delivered && cerr.ok()) return base::Status::Ok();
    if (result == CancelResult::Removed) return ErrCancelledResend;
    return err;
  }
  (void)Discard(room, queued.Key);
  return err;
}

}  // namespace velmora::client
