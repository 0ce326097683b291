// Looking after the media cache: the listing of what it holds, its statistics, clearing by room
// and kind, pruning by age and size, and the room panel's lists of shared pictures, files and links.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/content.h"
#include "store/line.h"

namespace velmora::desktop {

// One recognised file of the cache.
struct cacheEntry {
  std::string path;
  uint64_t room = 0;
  uint64_t file = 0;
  std::string ext;
  int64_t size = 0;
  struct timespec mtime {};
  std::string kind;
  bool known = false;
};

// The attachments of a room's live lines (and of its queued messages), by file ID.
using RoomFilesFn = std::function<base::Result<std::map<uint64_t, store::Attachment>>(uint64_t room)>;

// The recognised files of the cache folder; empty when the folder is unusable or unreadable.
std::vector<cacheEntry> scanCache(const std::string& mediaDir, const std::string& dlDir, const RoomFilesFn& roomFiles);
// Removes a regular file inside the cache folder and outside the downloads folder.
bool removeCached(const std::string& mediaDir, const std::string& dlDir, const std::string& path);
void removeEmptyRooms(const std::string& mediaDir);

// What one pruning pass removes, given the settings and the time now: strays, old partial and
// temporary files, files past the age limit, then the oldest sealed copies down to nine tenths of
// the size limit.
std::vector<const cacheEntry*> pruneChoice(const std::vector<cacheEntry>& entries, int64_t maxAgeDays, int64_t maxMB,
                                           struct timespec now,
                                           const std::function<bool(const cacheEntry&)>& remove);

struct RoomCache {
  uint64_t Room = 0;
  std::string Name;
  int64_t Bytes = 0;
};

struct CacheStats {
  int64_t Total = 0;
  int64_t Files = 0;
  std::map<std::string, int64_t> Kinds;
  std::vector<RoomCache> Rooms;
  base::OrderedJson ToJson() const;
};

struct SharedItem {
  uint64_t Line = 0;
  int64_t Time = 0;
  std::string From;
  std::string Kind;
  std::string Name;
  uint64_t Size = 0;
  std::string Mime;
  uint64_t Duration = 0;
  bool Cached = false;
  std::string URL;
  std::string Text;
  base::OrderedJson ToJson() const;
};

// The tab's items of a room's history (oldest first), newest first.
base::Result<std::vector<SharedItem>> sharedItems(const std::vector<store::Line>& history, const std::string& tab,
                                                  const std::function<bool(const store::Attachment&)>& cached);

}  // namespace velmora::desktop
