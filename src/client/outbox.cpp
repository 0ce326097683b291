// Queueing own messages, the read access to what is pending, and the small steps every delivery
// path shares: busy marks, the room send locks, storing a changed record and accepting a delivered
// one into history.
#include <algorithm>

#include "base/format.h"
#include "base/random.h"
#include "client/client.h"
#include "client/outbox_keys.h"

namespace velmora::client {

// Only stores the record; sending it is a separate step. mu is held from the key check to Enqueue,
// so two calls with one key cannot both find it free.
base::Result<store::Line> Client::Queue(uint64_t room, const store::Content& c, const std::string& key, bool clearDraft) {
  VELMORA_ASSIGN_OR_RETURN(std::string k, checkKey(key));
  std::lock_guard lock(mu);
  auto desc = rooms_.find(room);
  if (desc == rooms_.end()) return errUnknownRoom;
  store::OutboxRecord existing;
  if (repo_->Get(room, k, existing)) return errKeyQueued;
  if (c.Mutation) return errMutationQueued;

  // The ClientID is drawn once and stored with the record, so later attempts can carry the same
  // one; SafeRetry() refuses a sent record without it. Epoch is the room's at the time of
  // queueing.
  store::OutboxRecord r{.Room = room, .ClientID = base::RandomBytes(16), .Epoch = desc->second->Epoch};
  r.Line = store::Line{.Time = nowMs(),
                        .From = st_->Username,
                        .Agent = st_->Role == 3,
                        .Phone = IsPhone.load(),
                        .Own = true,
                        .Text = c.Text,
                        .File = c.File,
                        .ReplyTo = c.ReplyTo,
                        .Status = std::string(store::kStatusQueued),
                        .Key = k,
                        .Forward = c.Forward,
                        .Link = c.Link};
  // Stored lines never carry thumbnails: the attachment's is kept beside the record and put
  // back when the content is sealed; a card's is not sent again at all.
  if (r.Line.File) {
    r.Thumb = r.Line.File->Thumb;
    r.Line.File->Thumb.clear();
  }
  if (r.Line.Link) {
    r.Line.Link->Thumb.clear();
    r.Line.Device = st_->DeviceID;
  }
  if (base::Status st = repo_->Enqueue(r, clearDraft); !st.ok()) return base::Errorf("%w: %v", ErrCouldNotSave, st.error());
  return r.Line;
}

std::optional<store::OutboxRecord> Client::PendingRecord(uint64_t room, const std::string& key) {
  std::lock_guard lock(mu);
  store::OutboxRecord r;
  if (!repo_->Get(room, key, r)) return std::nullopt;
  return r;
}

std::vector<store::OutboxRecord> Client::PendingRecords(uint64_t room) {
  std::lock_guard lock(mu);
  return repo_->List(room);
}

std::vector<store::Line> Client::Pending(uint64_t room) {
  std::vector<store::Line> out;
  for (store::OutboxRecord& r : PendingRecords(room)) out.push_back(std::move(r.Line));
  return out;
}

std::optional<store::Line> Client::PendingLine(uint64_t room, const std::string& key) {
  auto r = PendingRecord(room, key);
  if (!r) return std::nullopt;
  return r->Line;
}

// The list searched is a copy, so moving a record out of it leaves the outbox untouched.
std::optional<store::OutboxRecord> Client::PendingFile(uint64_t room, uint64_t fileID) {
  for (store::OutboxRecord& r : PendingRecords(room)) {
    if (r.Line.File && r.Line.File->ID == fileID) return std::move(r);
  }
  return std::nullopt;
}

std::pair<bool, std::chrono::milliseconds> Client::SendOnce() {
  std::lock_guard lock(lmu);
  if (!link_ || !(link_->features & proto::FeatureDedup) || link_->dedup.count() <= 0) {
    return {false, std::chrono::milliseconds(0)};
  }
  auto dedup = std::chrono::duration_cast<std::chrono::milliseconds>(link_->dedup);
  // Stays short of the server's own limit by a day, or by half when that leaves more: 72 h gives
  // 48 h, 48 h gives 24 h, and 12 h gives 6 h instead of a negative window.
  return {true, std::max(dedup - std::chrono::hours(24), dedup / 2)};
}

// A record never sent can always go out. One already sent needs its ClientID, its Body and a link
// with deduplication, and must still be inside the window: at 24 h, a first send 23 h ago passes
// and one 25 h ago does not. Without a link the answer is no.
bool Client::SafeRetry(const store::OutboxRecord& r) {
  if (r.FirstSent == 0) return true;
  auto [on, window] = SendOnce();
  return on && !r.ClientID.empty() && !r.Body.empty() && nowMs() - r.FirstSent < window.count();
}

// Reading the record and marking it busy happen under one hold of mu, so of two deliveries only
// one gets it and the other sees errBeingSent.
base::Result<takenRecord> Client::take(uint64_t room, const std::string& key) {
  std::lock_guard lock(mu);
  takenRecord t;
  if (!repo_->Get(room, key, t.rec)) return store::errNoSuchQueued;
  std::string name = busyName(room, key);
  if (ob_.busy.contains(name)) return errBeingSent;
  ob_.busy.insert(name);
  // The release locks mu itself, so the mark has to end with mu free. It is set last: the early
  // returns above destroy an empty mark, which does nothing while mu is still held here.
  t.mark = busyMark([this, name] {
    std::lock_guard lock(mu);
    ob_.busy.erase(name);
  });
  return t;
}

// The caller holds mu. A failed save is only warned about, so the caller's record can be newer
// than the stored one.
void Client::updateLocked(const store::OutboxRecord& r) {
  if (base::Status st = repo_->Put(r); !st.ok()) warnLocked("saving state failed: " + st.error().Text());
}

void Client::update(const store::OutboxRecord& r) {
  std::lock_guard lock(mu);
  updateLocked(r);
}

// The line comes back with the given id, time and sent status even when saving fails, because the
// message was delivered all the same; the error then tells that history lacks it.
std::pair<store::Line, base::Error> Client::accept(const store::OutboxRecord& r, uint64_t id, int64_t time) {
  store::Line line = r.Line;
  line.ID = id;
  line.Time = time;
  line.Status = std::string(store::kStatusSent);
  std::lock_guard lock(mu);
  if (base::Status st = repo_->Accept(r.Room, r.Line.Key, line); !st.ok()) {
    return {line, base::Errorf("%w: %v", ErrCouldNotSave, st.error())};
  }
  return {line, base::Error()};
}

base::Status Client::drop(const store::OutboxRecord& r) {
  std::lock_guard lock(mu);
  return repo_->Delete(r.Room, r.Line.Key);
}

// Call without mu held. mu is released before the wait for the room's mutex, because the delivery
// that holds that mutex needs mu for steps such as update() and accept(), and neither side could
// go on otherwise.
std::unique_lock<std::mutex> Client::lockSend(uint64_t room) {
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard lock(mu);
    auto& slot = ob_.sendMu[room];
    if (!slot) slot = std::make_shared<std::mutex>();
    m = slot;
  }
  // The table never loses an entry, so the mutex outlives the lock taken here.
  return std::unique_lock<std::mutex>(*m);
}

}  // namespace velmora::client
