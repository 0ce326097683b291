// What the App reads of the open client's rooms and history: the room cache, pages and slices of
// stored lines without the ones past the room's retention, the read mark with the unread counts,
// receipts, queued own messages, drafts and room preferences. Each read takes the client's lock
// and then the store's; a failed store read becomes the client's warning and an empty answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "store/repo.h"

namespace velmora::desktop {

// The client's cached rooms, and one of them. The session keeps its room cache to itself so far,
// so these answer with no rooms.
std::vector<proto::Room> cachedRooms(client::Client& c);
std::optional<proto::Room> cachedRoom(client::Client& c, uint64_t room);

struct Unread {
  int64_t Count = 0;
  int64_t Mentions = 0;
  uint64_t First = 0;
};

struct HistoryReads {
  client::Client& c;
  int64_t nowMs;

  std::vector<store::Line> history(uint64_t room);
  std::vector<store::Line> page(uint64_t room, int64_t n);
  std::vector<store::Line> older(uint64_t room, uint64_t before, int64_t n);
  std::vector<store::Line> newer(uint64_t room, uint64_t after, int64_t n);
  std::vector<store::Line> around(uint64_t room, uint64_t id, int64_t before, int64_t after);
  std::vector<store::Line> search(uint64_t room, const std::string& text, int64_t n);
  std::optional<store::Line> line(uint64_t room, uint64_t id);
  std::optional<store::Line> last(uint64_t room);
  uint64_t readCursor(uint64_t room);
  Unread unread(uint64_t room, const std::string& login);
  std::vector<store::Receipt> receipts(uint64_t room);
  // The room's queued own messages, in outbox order, as lines.
  std::vector<store::Line> pending(uint64_t room);
  std::optional<store::OutboxRecord> pendingRecord(uint64_t room, const std::string& key);
  store::Draft draft(uint64_t room);
  store::RoomPrefs prefs(uint64_t room);
  std::string login();

 private:
  // Expects the client's lock held.
  std::vector<store::Line> liveLocked(uint64_t room, std::vector<store::Line> lines);
  bool expiredLocked(uint64_t room, const store::Line& l);
  std::vector<store::Line> readLocked(uint64_t room, base::Result<std::vector<store::Line>> r);
};

}  // namespace velmora::desktop
