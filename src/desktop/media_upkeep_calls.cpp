// The App's side of the cache's upkeep: statistics, clearing, the pruning pass and the room
// panel's shared items.
#include <algorithm>

#include "desktop/app.h"

namespace velmora::desktop {

std::vector<cacheEntry> App::scanCache(client::Client& c) {
  // A queued own message names its file before any stored line does: its kept copy is no stray.
  return desktop::scanCache(mediaDir(), dlDir_, [&c](uint64_t room) -> base::Result<std::map<uint64_t, store::Attachment>> {
    VELMORA_ASSIGN_OR_RETURN(auto files, c.RoomFiles(room));
    for (store::Line& l : c.Pending(room)) {
      // emplace keeps the entry already there, so a stored line's attachment wins over a queued
      // one with the same ID.
      if (l.File) files.emplace(l.File->ID, std::move(*l.File));
    }
    return files;
  });
}

// One scan feeds the total, the sums by kind and the sums by room. The map gathers bytes by room
// first, so each room is looked up once.
base::Result<desktop::CacheStats> App::GetCacheStats() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  desktop::CacheStats s;
  std::map<uint64_t, int64_t> rooms;
  for (const cacheEntry& e : scanCache(*c)) {
    s.Total += e.size;
    ++s.Files;
    s.Kinds[e.kind] += e.size;
    rooms[e.room] += e.size;
  }
  for (const auto& [id, bytes] : rooms) {
    auto room = c->Room(id);
    // A room the client can't find is still listed, as "?", so the rooms' bytes add up to Total.
    s.Rooms.push_back(RoomCache{id, room ? room->Name : "?", bytes});
  }
  std::sort(s.Rooms.begin(), s.Rooms.end(), [](const RoomCache& a, const RoomCache& b) { return a.Bytes > b.Bytes; });
  return s;
}

// Room 0 stands for all rooms and an empty kind for all kinds; given both, an entry must match
// both. The result counts only bytes of copies that were really removed.
base::Result<int64_t> App::ClearCache(uint64_t room, const std::string& kind) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  static constexpr std::string_view kinds[] = {"", "image", "video", "audio", "file", "thumb"};
  // Without this check a mistyped kind would match nothing and look like a successful clearing of
  // 0 bytes.
  if (std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds)) {
    return base::Error::New("неизвестный тип файлов");
  }
  int64_t freed = 0;
  for (const cacheEntry& e : scanCache(*c)) {
    if ((room != 0 && e.room != room) || (!kind.empty() && e.kind != kind)) continue;
    if (e.ext == ".orig.part") {
      // A partial copy is some fetch's: stop every fetch into the cache before it goes.
      std::vector<base::CancelFunc> cancels;
      {
        // The cancel functions are copied under mu_ and called after it is released, so one that
        // takes mu_ itself can't deadlock.
        std::lock_guard l(mu_);
        for (const auto& [id, t] : transfers_) {
          if (id.starts_with("media-")) cancels.push_back(t.cancel);
        }
      }
      for (const auto& cancel : cancels) cancel();
    }
    // A copy that can't be removed is passed over: the page gets no event for it and its size
    // isn't counted.
    if (!removeCached(mediaDir(), dlDir_, e.path)) continue;
    emitMedia(e.room, 0, e.file, false, false);
    freed += e.size;
  }
  removeEmptyRooms(mediaDir());
  return freed;
}

// cachePrunes_ counts passes as they are asked for, including one still waiting for pruneMu_ or
// one that finds the cache empty. The mutex then lets one pass at a time scan and delete.
void App::pruneCache(client::Client& c) {
  cachePrunes_.fetch_add(1);
  std::lock_guard l(pruneMu_);
  const desktop::MediaSettings s = mediaSettingsOf(c.LocalSettings(), c.CompressLevel());
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::vector<cacheEntry> entries = scanCache(c);
  if (entries.empty()) return;
  // The callback reports whether the copy really went, and tells the page only after a removal
  // that worked.
  pruneChoice(entries, s.MaxAgeDays, s.MaxMB, now, [this](const cacheEntry& e) {
    if (!removeCached(mediaDir(), dlDir_, e.path)) return false;
    emitMedia(e.room, 0, e.file, false, false);
    return true;
  });
  removeEmptyRooms(mediaDir());
}

base::Result<std::vector<SharedItem>> App::SharedItems(uint64_t room, const std::string& tab) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  // An unknown tab is refused before the room's history is read.
  if (tab != "media" && tab != "files" && tab != "links") return base::Error::New("вкладка: media, files или links");
  return sharedItems(c->History(room), tab, [this, room](const store::Attachment& a) { return cached(room, a); });
}

}  // namespace velmora::desktop
