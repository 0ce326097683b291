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
#include "client/repo.h"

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

  std::vector<client::Line> history(uint64_t room);
  std::vector<client::Line> page(uint64_t room, int64_t n);
  std::vector<client::Line> older(uint64_t room, uint64_t before, int64_t n);
  std::vector<client::Line> newer(uint64_t room, uint64_t after, int64_t n);
  std::vector<client::Line> around(uint64_t room, uint64_t id, int64_t before, int64_t after);
  std::vector<client::Line> search(uint64_t room, const std::string& text, int64_t n);
  std::optional<client::Line> line(uint64_t room, uint64_t id);
  std::optional<client::Line> last(uint64_t room);
  uint64_t readCursor(uint64_t room);
  Unread unread(uint64_t room, const std::string& login);
  std::vector<client::Receipt> receipts(uint64_t room);
  // The room's queued own messages, in outbox order, as lines.
  std::vector<client::Line> pending(uint64_t room);
  std::optional<client::OutboxRecord> pendingRecord(uint64_t room, const std::string& key);
  client::Draft draft(uint64_t room);
  client::RoomPrefs prefs(uint64_t room);
  std::string login();

 private:
  // Expects the client's lock held.
  std::vector<client::Line> liveLocked(uint64_t room, std::vector<client::Line> lines);
  bool expiredLocked(uint64_t room, const client::Line& l);
  std::vector<client::Line> readLocked(uint64_t room, base::Result<std::vector<client::Line>> r);
};

}  // namespace velmora::desktop
