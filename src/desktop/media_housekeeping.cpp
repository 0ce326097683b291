/*
 * Turns the cache folder's names and file times into a list of entries, decides which of them to
 * delete, and builds the JSON and the shared-item lists for display. The layout is one numbered
 * directory per room holding files named by attachment number plus a known suffix. scanCache reads
 * that layout and asks a callback what each room still refers to; pruneChoice then works purely on
 * the resulting entries and leaves the deleting to another callback. sharedItems doesn't touch the
 * disk either: it walks a room's history and asks a callback whether a file is cached.
 */
#include "desktop/media_housekeeping.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "client/safe_name.h"
#include "desktop/line_views.h"
#include "desktop/media_cache.h"
#include "media/kinds.h"
#include "media/links.h"

namespace velmora::desktop {
namespace {

// Longer suffixes first, so "1.orig.part" is a partial copy and "1.orig.tmp" no sealed copy.
constexpr std::string_view kSuffixes[] = {".orig.part", ".orig", ".preview", ".thumb", ".orig.tmp", ".thumb.tmp",
                                          ".preview.tmp"};

// Accepts a string only if all of it is a decimal number that fits in 64 bits. "12" gives 12,
// while "", "12a", "-1" and an overflowing number give nothing, so such names never pass for a
// room or file.
std::optional<uint64_t> number(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The numbered entries of `dir` that are real directories, or regular files.
std::vector<std::pair<std::string, struct stat>> listDir(const std::string& dir) {
  std::vector<std::pair<std::string, struct stat>> out;
  DIR* d = ::opendir(dir.c_str());
  // An unreadable or absent directory looks the same as an empty one to the callers.
  if (!d) return out;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat sb {};
    // Links are described as themselves, so a link to a directory fails the callers' S_ISDIR test.
    // An entry that vanishes between readdir and here is skipped.
    if (::fstatat(::dirfd(d), e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.emplace_back(std::move(name), sb);
  }
  ::closedir(d);
  return out;
}

// Compares whole seconds and strictly: with a limit of 86400, an age of exactly 86400 isn't older
// yet.
bool olderThan(const struct timespec& t, const struct timespec& now, int64_t secs) {
  return int64_t(now.tv_sec) - int64_t(t.tv_sec) > secs;
}

bool before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

}  // namespace

std::vector<cacheEntry> scanCache(const std::string& mediaDir, const std::string& dlDir, const RoomFilesFn& roomFiles) {
  std::vector<cacheEntry> out;
  if (!mediaDirSafe(mediaDir, dlDir)) return out;
  for (const auto& [roomName, rs] : listDir(mediaDir)) {
    std::optional<uint64_t> room = number(roomName);
    if (!room || !S_ISDIR(rs.st_mode)) continue;
    // Asked once per room directory; the answer serves all files in it.
    base::Result<std::map<uint64_t, store::Attachment>> files = roomFiles(*room);
    const std::string dir = mediaDir + "/" + roomName;
    for (const auto& [name, sb] : listDir(dir)) {
      if (!S_ISREG(sb.st_mode)) continue;
      auto suffix = std::find_if(std::begin(kSuffixes), std::end(kSuffixes),
                                 [&](std::string_view s) { return std::string_view(name).ends_with(s); });
      if (suffix == std::end(kSuffixes)) continue;
      // What precedes the suffix must be a bare number: "1.orig.tmp" leaves "1", while "abc.orig"
      // leaves "abc" and is passed over.
      std::optional<uint64_t> file = number(std::string_view(name).substr(0, name.size() - suffix->size()));
      if (!file) continue;
      cacheEntry e{.path = dir + "/" + name, .room = *room, .file = *file, .ext = std::string(*suffix),
                   .size = int64_t(sb.st_size), .mtime = sb.st_mtim};
      const store::Attachment* a = nullptr;
      if (files.ok()) {
        if (auto it = files->find(*file); it != files->end()) a = &it->second;
      }
      // A failed lookup counts its files as known, because pruneChoice drops unknown ones at any
      // age and a store error would otherwise empty the room.
      e.known = !files.ok() || a != nullptr;
      e.kind = e.ext == ".thumb" || e.ext == ".preview" ? "thumb" : a ? mediaKind(*a) : std::string(media::kKindFile);
      out.push_back(std::move(e));
    }
  }
  return out;
}

bool removeCached(const std::string& mediaDir, const std::string& dlDir, const std::string& path) {
  if (!isUnder(path, mediaDir) || (!dlDir.empty() && isUnder(path, dlDir))) return false;
  struct stat sb {};
  // lstat looks at the path itself, so a link is refused even when it points to a regular file.
  if (::lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

void removeEmptyRooms(const std::string& mediaDir) {
  for (const auto& [name, sb] : listDir(mediaDir)) {
    // rmdir fails on a directory that still has entries, and that failure is what keeps rooms in
    // use; hence the ignored result.
    if (number(name) && S_ISDIR(sb.st_mode)) ::rmdir((mediaDir + "/" + name).c_str());
  }
}

// The returned pointers point into `entries`, which must outlive them and stay unmodified. An
// entry is listed only if `remove` returned true for it.
std::vector<const cacheEntry*> pruneChoice(const std::vector<cacheEntry>& entries, int64_t maxAgeDays, int64_t maxMB,
                                           struct timespec now,
                                           const std::function<bool(const cacheEntry&)>& remove) {
  std::vector<const cacheEntry*> removed, kept;
  int64_t total = 0;
  for (const cacheEntry& e : entries) {
    const bool partial = e.ext == ".orig.part" || e.ext.ends_with(".tmp");
    // Unknown files go whatever their age. A limit of zero days turns off the age rule but not the
    // one-day rule for partial files.
    const bool drop = !e.known || (partial && olderThan(e.mtime, now, 24 * 3600)) ||
                      (maxAgeDays > 0 && olderThan(e.mtime, now, maxAgeDays * 24 * 3600));
    if (!drop) {
      kept.push_back(&e);
      total += e.size;
    } else if (remove(e)) {
      removed.push_back(&e);
    }
  }
  const int64_t limit = maxMB * 1048576;
  if (maxMB > 0 && total > limit) {
    std::sort(kept.begin(), kept.end(), [](const cacheEntry* a, const cacheEntry* b) { return before(a->mtime, b->mtime); });
    // Going below the limit leaves room for new files before the next pass has to delete again.
    // For 2048 MB the limit is 2147483648 and the target 1932735283.
    const int64_t target = limit * 9 / 10;
    for (const cacheEntry* e : kept) {
      if (total <= target) break;
      // Only sealed copies are given up for size; other files stay but still count in the total.
      if (e->ext != ".orig") continue;
      if (remove(*e)) {
        removed.push_back(e);
        total -= e->size;
      }
    }
  }
  return removed;
}

base::OrderedJson CacheStats::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["total"] = Total;
  j["files"] = Files;
  // Set before the loop so that the key is there even with no kinds; the rooms array likewise.
  j["kinds"] = base::OrderedJson::object();
  for (const auto& [k, v] : Kinds) j["kinds"][k] = v;
  j["rooms"] = base::OrderedJson::array();
  for (const RoomCache& r : Rooms) {
    base::OrderedJson o = base::OrderedJson::object();
    o["room"] = r.Room;
    o["name"] = r.Name;
    o["bytes"] = r.Bytes;
    j["rooms"].push_back(std::move(o));
  }
  return j;
}

// Line, time, sender and kind are always written; the other keys appear only when they hold
// something, so a missing key means empty, zero or false.
base::OrderedJson SharedItem::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["line"] = Line;
  j["t"] = Time;
  j["from"] = From;
  j["kind"] = Kind;
  if (!Name.empty()) j["name"] = Name;
  if (Size != 0) j["size"] = Size;
  if (!Mime.empty()) j["mime"] = Mime;
  if (Duration != 0) j["duration"] = Duration;
  if (Cached) j["cached"] = true;
  if (!URL.empty()) j["url"] = URL;
  if (!Text.empty()) j["text"] = Text;
  return j;
}

base::Result<std::vector<SharedItem>> sharedItems(const std::vector<store::Line>& history, const std::string& tab,
                                                  const std::function<bool(const store::Attachment&)>& cached) {
  if (tab != "media" && tab != "files" && tab != "links") return base::Error::New("вкладка: media, files или links");
  std::vector<SharedItem> out;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    const store::Line& l = *it;
    // Failed lines and lines without an ID yet give no items in any tab.
    if (l.Failed || l.ID == 0) continue;
    if (tab == "links") {
      // Lines come newest first, but the links within one line keep the order media::Links gives
      // them.
      for (const media::Link& link : media::Links(l.Text)) {
        out.push_back(SharedItem{.Line = l.ID, .Time = l.Time, .From = l.From, .Kind = "link", .URL = link.URL,
                                 .Text = link.Text});
      }
      continue;
    }
    if (!l.File) continue;
    const std::string name = client::SafeName(l.File->Name);
    media::Detected d = media::Claimed(name, l.File->Mime);
    const bool visual = d.Kind == media::kKindImage || d.Kind == media::kKindVideo;
    // Images and videos belong to "media" and every other kind to "files", so an attachment shows
    // in exactly one of the two.
    if (visual != (tab == "media")) continue;
    out.push_back(SharedItem{.Line = l.ID, .Time = l.Time, .From = l.From, .Kind = d.Kind, .Name = name,
                             .Size = l.File->Size, .Mime = d.Type, .Duration = l.File->Duration,
                             .Cached = cached && cached(*l.File), .Text = clip(l.Text, 200)});
  }
  return out;
}

}  // namespace velmora::desktop
