// The application's way into stored history: every read takes the client lock, turns a store
// failure into a warning with an empty answer, and leaves out the lines that the room's retention
// has already made invisible, so that nothing shows between their expiry and their deletion.
#include <algorithm>

#include "client/client.h"
#include "store/retention.h"

namespace velmora::client {

// Common end of the list reads. The caller must hold mu and keep it from the fetch until this
// returns, so the retention used here matches the lines just read. A failed store read becomes a
// warning and an empty list, which callers can't tell from a room without lines.
std::vector<store::Line> Client::readLocked(uint64_t room, base::Result<std::vector<store::Line>> lines) {
  if (!lines.ok()) {
    warnLocked("reading messages failed: " + lines.error().Text());
    return {};
  }
  return liveLocked(room, std::move(lines).value());
}

// Runs fetch and the retention filter under one hold of mu. Since fetch is called with the lock
// held, it should only touch the store it is given. The filter runs after the store has applied
// its limit, so a caller asking for n lines may get fewer, even none.
std::vector<store::Line> Client::read(
    uint64_t room, const std::function<base::Result<std::vector<store::Line>>(store::Repo&)>& fetch) {
  std::lock_guard lock(mu);
  return readLocked(room, fetch(*repo_));
}

// A store failure counts as not found and raises no warning here. An expired line also answers
// false, although its row may still exist until ExpireHistory deletes it.
std::pair<store::Line, bool> Client::Line(uint64_t room, uint64_t id) {
  std::lock_guard lock(mu);
  auto f = repo_->Line(room, id);
  if (!f.ok() || !f->Found) return {store::Line{}, false};
  // The check gets a copy of the line, so the original can still be moved into the answer below.
  if (liveLocked(room, {f->Line}).empty()) return {store::Line{}, false};
  return {std::move(f->Line), true};
}

// Leaves locking to Page. Only the newest stored line is considered: if it has expired, the answer
// is false and no older line is tried.
std::pair<store::Line, bool> Client::LastLine(uint64_t room) {
  auto lines = Page(room, 1);
  if (lines.empty()) return {store::Line{}, false};
  return {std::move(lines.back()), true};
}

std::vector<store::Line> Client::Page(uint64_t room, int64_t n) {
  return read(room, [&](store::Repo& r) { return r.Last(room, n); });
}

std::vector<store::Line> Client::Older(uint64_t room, uint64_t before, int64_t n) {
  return read(room, [&](store::Repo& r) { return r.Before(room, before, n); });
}

std::vector<store::Line> Client::Newer(uint64_t room, uint64_t after, int64_t n) {
  return read(room, [&](store::Repo& r) { return r.After(room, after, n); });
}

// Joins up to before older lines, the line itself and up to after newer ones, oldest first. An
// unknown id gives an empty list even if the room has other lines. Any failing store call discards
// the partial result and ends as one warning in readLocked.
std::vector<store::Line> Client::Around(uint64_t room, uint64_t id, int64_t before, int64_t after) {
  return read(room, [&](store::Repo& r) -> base::Result<std::vector<store::Line>> {
    VELMORA_ASSIGN_OR_RETURN(store::FoundFile self, r.Line(room, id));
    if (!self.Found) return std::vector<store::Line>{};
    std::vector<store::Line> out;
    // Zero must skip the store call, because a limit of 0 is how Unread asks for everything.
    if (before > 0) {
      VELMORA_ASSIGN_OR_RETURN(out, r.Before(room, id, before));
    }
    out.push_back(std::move(self.Line));
    if (after > 0) {
      VELMORA_ASSIGN_OR_RETURN(std::vector<store::Line> next, r.After(room, id, after));
      for (store::Line& l : next) out.push_back(std::move(l));
    }
    return out;
  });
}

std::vector<store::Line> Client::Search(uint64_t room, const std::string& text, int64_t n) {
  return read(room, [&](store::Repo& r) { return r.Search(room, text, n); });
}

std::vector<store::Line> Client::Pins(uint64_t room) {
  // Locks and fetches without read(), which would turn the unsupported case below into a warning.
  std::lock_guard lock(mu);
  auto pins = repo_->Pinned(room);
  // The state-file store keeps no changes, so it has no pins either.
  if (!pins.ok() && pins.error().Is(store::errNotSupported)) return {};
  return readLocked(room, std::move(pins));
}

// Hits can come from different rooms, so each is judged by its own room's retention. Cut is passed
// on as the store reported it and doesn't reflect hits dropped here.
store::FindResult Client::Find(const store::SearchQuery& q) {
  std::lock_guard lock(mu);
  auto r = repo_->Find(q);
  if (!r.ok()) {
    warnLocked("searching messages failed: " + r.error().Text());
    return {};
  }
  store::FindResult out{.Cut = r->Cut};
  for (store::Found& h : r->Hits) {
    if (liveLocked(h.Room, {h.Line}).empty()) continue;
    out.Hits.push_back(std::move(h));
  }
  return out;
}

store::IndexProgress Client::IndexProgress() {
  std::lock_guard lock(mu);
  auto p = repo_->IndexProgress();
  if (!p.ok()) {
    warnLocked("reading the search index state failed: " + p.error().Text());
    return {};
  }
  return *p;
}

uint64_t Client::ReadCursor(uint64_t room) {
  std::lock_guard lock(mu);
  auto c = repo_->ReadCursor(room);
  if (!c.ok()) {
    warnLocked("reading the read cursor failed: " + c.error().Text());
    return 0;
  }
  return *c;
}

// Returns true only if the cursor moved forward; it never moves back. An empty room or a failed
// read gives false.
bool Client::MarkRead(uint64_t room, uint64_t upTo) {
  std::lock_guard lock(mu);
  auto last = repo_->Last(room, 1);
  if (!last.ok() || last->empty()) return false;
  auto cursor = repo_->ReadCursor(room);
  if (!cursor.ok()) return false;
  // Clamped so the cursor can't run ahead of stored lines and hide later arrivals: with newest ID
  // 5, a request for 1000 saves 5.
  upTo = std::min(upTo, last->back().ID);
  if (*cursor >= upTo) return false;
  if (base::Status st = repo_->SetReadCursor(room, upTo); !st.ok()) {
    warnLocked("saving the read cursor failed: " + st.error().Text());
    return false;
  }
  // The receipt is queued only after the cursor has been set and persisted, so a failed cursor
  // write tells nobody.
  persistLocked();
  queueReceiptLocked(room, upTo);
  return true;
}

Client::UnreadCount Client::Unread(uint64_t room, const std::function<bool(const std::string&)>& mention) {
  std::lock_guard lock(mu);
  auto cursor = repo_->ReadCursor(room);
  if (!cursor.ok()) return {};
  // The limit 0 fetches every line after the cursor, not just a page.
  auto lines = repo_->After(room, *cursor, 0);
  if (!lines.ok()) return {};
  // Without a retention period the cutoff is the smallest int64, so no line's time falls below it.
  const int64_t cutoff = store::ExpiredBefore(st_->Retention, room, nowMs()).value_or(INT64_MIN);
  UnreadCount out;
  // Walking from newest to oldest leaves first at the oldest line that counts, since each counted
  // line overwrites it.
  for (auto it = lines->rbegin(); it != lines->rend(); ++it) {
    if (it->Own || it->Deleted || it->Time < cutoff) continue;
    ++out.unread;
    if (mention && mention(it->Text)) ++out.mentions;
    out.first = it->ID;
  }
  return out;
}

// The larger of the local cursor and the receipts stored under the user's own name. A failed read
// of either just contributes nothing.
uint64_t Client::SeenUpTo(uint64_t room) {
  std::lock_guard lock(mu);
  auto cursor = repo_->ReadCursor(room);
  uint64_t seen = cursor.ok() ? *cursor : 0;
  auto receipts = repo_->Receipts(room);
  if (receipts.ok()) {
    for (const store::Receipt& r : *receipts) {
      if (r.Name == st_->Username) seen = std::max(seen, r.UpTo);
    }
  }
  return seen;
}

// Scans the whole room. A store failure goes back to the caller instead of becoming a warning. If
// two live lines carry the same file ID, the later one wins.
base::Result<std::map<uint64_t, store::Attachment>> Client::RoomFiles(uint64_t room) {
  std::lock_guard lock(mu);
  VELMORA_ASSIGN_OR_RETURN(std::vector<store::Line> lines, repo_->Last(room, 0));
  std::map<uint64_t, store::Attachment> out;
  for (store::Line& l : liveLocked(room, std::move(lines))) {
    if (l.File) out.insert_or_assign(l.File->ID, std::move(*l.File));
  }
  return out;
}

// Searches by line ID alone; the room comes from the store's answer, and that room's retention
// decides whether the file may still be shown.
Client::FoundAttachment Client::FindAttachment(uint64_t line) {
  std::lock_guard lock(mu);
  base::Result<store::FoundFile> f = repo_->FindFile(line);
  if (!f.ok()) {
    warnLocked("reading messages failed: " + f.error().Text());
    return {};
  }
  if (!f->Found || !f->Line.File) return {};
  const int64_t cutoff = store::ExpiredBefore(st_->Retention, f->Room, nowMs()).value_or(INT64_MIN);
  if (f->Line.Time < cutoff) return {};
  return {f->Room, std::move(*f->Line.File), true};
}

base::Status Client::ClearHistory(uint64_t room) {
  std::lock_guard lock(mu);
  VELMORA_TRY(repo_->ClearRoom(room));
  persistLocked();
  return base::Status::Ok();
}

// Deletes what the reads already hide and returns the deleted IDs by room; rooms that lost nothing
// are absent. With 60 seconds of retention, a line sent 120 seconds before now goes and one sent a
// second before stays. A failing room is skipped so the others still expire.
std::map<uint64_t, std::vector<uint64_t>> Client::ExpireHistory(int64_t now) {
  std::lock_guard lock(mu);
  std::map<uint64_t, std::vector<uint64_t>> out;
  for (const auto& [room, secs] : st_->Retention) {
    auto before = store::ExpiredBefore(secs, now);
    if (!before) continue;
    auto gone = repo_->Expire(room, *before);
    if (!gone.ok()) {
      warnLocked("deleting expired messages failed: " + gone.error().Text());
      continue;
    }
    if (!gone->empty()) out[room] = std::move(gone).value();
  }
  if (!out.empty()) persistLocked();
  return out;
}

// Applies one cutoff to every room in rooms_, whatever its retention, and returns the total number
// deleted.
int64_t Client::TrimHistory(int64_t before) {
  std::lock_guard lock(mu);
  int64_t n = 0;
  for (const auto& [room, desc] : rooms_) {
    auto gone = repo_->Expire(room, before);
    if (!gone.ok()) {
      warnLocked("deleting old messages failed: " + gone.error().Text());
      continue;
    }
    n += int64_t(gone->size());
  }
  if (n > 0) persistLocked();
  return n;
}

}  // namespace velmora::client
