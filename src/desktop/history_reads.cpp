/*
 * Answers queries about a room's stored lines and related records by locking the client, asking
 * its repo and handing back the result by value. Slices of lines pass through readLocked, which
 * turns a failure into a warning and an empty list, and then liveLocked, which drops what
 * expiredLocked rejects. The helpers ending in Locked need the client's mutex already held, while
 * the public methods take it, so a method built on a public one must not hold it first.
 */
#include "desktop/history_reads.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "desktop/line_views.h"
#include "store/mention.h"
#include "store/retention.h"

namespace velmora::desktop {

// Both take the client's lock themselves: never call them with it held.
std::vector<proto::Room> cachedRooms(client::Client& c) { return c.CachedRooms(); }
std::optional<proto::Room> cachedRoom(client::Client& c, uint64_t room) {
  if (auto r = c.Room(room)) return *r;
  return std::nullopt;
}

// A room without a retention limit has no expired lines. The limit itself still counts as live:
// with a limit of 5000, a line timed 4999 is dropped and one timed 5000 stays.
bool HistoryReads::expiredLocked(uint64_t room, const store::Line& l) {
  auto before = store::ExpiredBefore(c.State().Retention, room, nowMs);
  return before && l.Time < *before;
}

// Filtering comes after the store has applied its count, so a page asked for 50 lines with 10
// expired among them returns 40. A short page therefore doesn't prove that the history ends there.
std::vector<store::Line> HistoryReads::liveLocked(uint64_t room, std::vector<store::Line> lines) {
  std::erase_if(lines, [&](const store::Line& l) { return expiredLocked(room, l); });
  return lines;
}

std::vector<store::Line> HistoryReads::readLocked(uint64_t room, base::Result<std::vector<store::Line>> r) {
  if (!r.ok()) {
    c.warnLocked("reading messages failed: " + r.error().Text());
    return {};
  }
  return liveLocked(room, std::move(r).value());
}

std::vector<store::Line> HistoryReads::history(uint64_t room) { return page(room, 0); }

std::vector<store::Line> HistoryReads::page(uint64_t room, int64_t n) {
  std::lock_guard lock(c.mu);
  return readLocked(room, c.Repo().Last(room, n));
}

std::vector<store::Line> HistoryReads::older(uint64_t room, uint64_t before, int64_t n) {
  std::lock_guard lock(c.mu);
  return readLocked(room, c.Repo().Before(room, before, n));
}

std::vector<store::Line> HistoryReads::newer(uint64_t room, uint64_t after, int64_t n) {
  std::lock_guard lock(c.mu);
  return readLocked(room, c.Repo().After(room, after, n));
}

// All the reads share one hold of the lock. A missing, expired or unreadable centre line empties
// the whole answer, while a failed side read loses just that side. A side count of 0 or less skips
// its read; before 2 and after 3 give at most 6 lines.
std::vector<store::Line> HistoryReads::around(uint64_t room, uint64_t id, int64_t before, int64_t after) {
  std::lock_guard lock(c.mu);
  auto self = c.Repo().Line(room, id);
  if (!self.ok() || !self->Found || expiredLocked(room, self->Line)) return {};
  std::vector<store::Line> out;
  if (before > 0) out = readLocked(room, c.Repo().Before(room, id, before));
  out.push_back(self->Line);
  if (after > 0) {
    auto more = readLocked(room, c.Repo().After(room, id, after));
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

std::vector<store::Line> HistoryReads::search(uint64_t room, const std::string& text, int64_t n) {
  std::lock_guard lock(c.mu);
  return readLocked(room, c.Repo().Search(room, text, n));
}

std::optional<store::Line> HistoryReads::line(uint64_t room, uint64_t id) {
  std::lock_guard lock(c.mu);
  auto r = c.Repo().Line(room, id);
  if (!r.ok() || !r->Found || expiredLocked(room, r->Line)) return std::nullopt;
  return r->Line;
}

// page takes the lock, so taking it here as well would deadlock. If the one line fetched has
// expired, the answer is empty and no older line is tried.
std::optional<store::Line> HistoryReads::last(uint64_t room) {
  auto p = page(room, 1);
  if (p.empty()) return std::nullopt;
  return p.back();
}

uint64_t HistoryReads::readCursor(uint64_t room) {
  std::lock_guard lock(c.mu);
  auto r = c.Repo().ReadCursor(room);
  if (!r.ok()) {
    c.warnLocked("reading the read cursor failed: " + r.error().Text());
    // Callers can't tell this 0 from a stored cursor of 0.
    return 0;
  }
  return *r;
}

Unread HistoryReads::unread(uint64_t room, const std::string& login) {
  std::lock_guard lock(c.mu);
  auto cur = c.Repo().ReadCursor(room);
  if (!cur.ok()) return {};
  // Lines past the room's retention are older than this.
  const int64_t notBefore =
      store::ExpiredBefore(c.State().Retention, room, nowMs).value_or(std::numeric_limits<int64_t>::min());
  // The store's own rule for the login, which the database store answers from its kept counts.
  store::TextTest mention = store::MentionTest(login);
  // Without retention the lower bound is the smallest int64, so no line's time can fall below it.
  auto n = c.Repo().CountUnread(room, *cur, notBefore, mention);
  if (!n.ok()) return {};
  return Unread{n->Count, n->Mentions, n->First};
}

std::vector<store::Receipt> HistoryReads::receipts(uint64_t room) {
  std::lock_guard lock(c.mu);
  auto r = c.Repo().Receipts(room);
  if (!r.ok()) return {};
  return *r;
}

std::vector<store::Line> HistoryReads::pending(uint64_t room) {
  std::lock_guard lock(c.mu);
  std::vector<store::Line> out;
  for (const auto& rec : c.Repo().List(room)) out.push_back(rec.Line);
  return out;
}

std::optional<store::OutboxRecord> HistoryReads::pendingRecord(uint64_t room, const std::string& key) {
  std::lock_guard lock(c.mu);
  store::OutboxRecord rec;
  if (!c.Repo().Get(room, key, rec)) return std::nullopt;
  return rec;
}

store::Draft HistoryReads::draft(uint64_t room) {
  std::lock_guard lock(c.mu);
  auto d = c.Repo().Draft(room);
  return d.ok() ? *d : store::Draft{};
}

store::RoomPrefs HistoryReads::prefs(uint64_t room) {
  std::lock_guard lock(c.mu);
  auto it = c.State().RoomPrefs.find(room);
  return it == c.State().RoomPrefs.end() ? store::RoomPrefs{} : it->second;
}

std::string HistoryReads::login() {
  std::lock_guard lock(c.mu);
  return c.State().Username;
}

}  // namespace velmora::desktop
