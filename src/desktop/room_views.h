// The room view: one room as the room list and the room header show it, built fresh from the
// client's room cache, the local history, the room's preferences and its draft; the page of a room
// with its read mark; and the order of the room list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/repo.h"
#include "desktop/line_views.h"

namespace velmora::desktop {

struct Member {
  std::string Name;
  std::string Role;
  bool Agent = false;
  bool Bot = false;
  bool Support = false;
  std::string TimeZone;
  int64_t UTCOffset = 0;
  base::OrderedJson ToJson() const;
};

struct RoomSupport {
  std::string Name, Feed;
  bool Paused = false;
};

// What message actions the room allows.
struct RoomActions {
  bool Mutations = false;
  std::string Reason;
  std::vector<std::string> Outdated;
  bool Admin = false;
  std::vector<std::string> Reactions;
  std::vector<std::string> ReactionsWait;
  int EditHours = 48;
  base::OrderedJson ToJson() const;
};

struct RoomView {
  uint64_t ID = 0;
  std::string Name;
  bool NoAgents = false;
  std::vector<desktop::Member> Members;
  int64_t Unread = 0;
  int64_t Mentions = 0;
  std::optional<LineView> Last;
  bool Muted = false;
  int64_t MutedUntil = 0;
  std::string Notify, Sound, Quiet;
  int64_t QuietFrom = 1380, QuietTo = 480;
  std::string Remind;
  int64_t RemindEvery = 0, RemindTimes = 0;
  bool Pinned = false;
  int64_t PinOrder = 0;
  bool Archived = false;
  bool ReadOnly = false;
  uint64_t RetentionSecs = 0;
  bool Transcribe = false;
  bool TranscribeAllowed = false;
  std::string Bot;
  int64_t BotContext = 30;
  bool BotAllowed = false;
  std::optional<RoomSupport> Support;
  std::string Draft;
  RoomActions Actions;
  base::OrderedJson ToJson() const;
};

struct RoomPage {
  std::vector<LineView> Lines;
  uint64_t ReadUpTo = 0;
  int64_t Unread = 0, Mentions = 0;
  uint64_t FirstUnread = 0;
  std::vector<store::Receipt> Receipts;
  base::OrderedJson ToJson() const;
};

base::OrderedJson ReceiptJson(const store::Receipt& r);
base::Json ReceiptList(const std::vector<store::Receipt>& v);

// The room list's order: pinned first (by pin order), then newest last line, then name.
bool roomBefore(const RoomView& a, const RoomView& b);
void sortRooms(std::vector<RoomView>& rooms);

// The preference part of a room view, as of `nowMs`.
void applyPrefs(RoomView& v, const store::RoomPrefs& p, int64_t nowMs);

}  // namespace velmora::desktop
