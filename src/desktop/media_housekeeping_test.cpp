// The cache's upkeep: which files the listing recognises, what a pruning pass removes at the age
// and size limits, and the room panel's shared items.
#include "desktop/media_housekeeping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

// A time at a whole second, so ages in the pruning test are exact.
struct timespec at(int64_t secs) { return {.tv_sec = time_t(secs), .tv_nsec = 0}; }

// Builds a real folder tree and checks the scan first, then removal on the same tree, so the later
// checks depend on the files the earlier ones left.
TEST(CacheScan, RecognisedNamesKindsAndKnownFiles) {
  testsupport::TempDir tmp;
  const std::string media = tmp / "media";
  // Eight of these twelve names are recognised. "abc.orig" and "abc/1.orig" have no number, and
  // "notes.txt" and "1.orig.bak" have no known suffix.
  for (const char* f : {"7/1.orig", "7/1.orig.tmp", "7/1.thumb.tmp", "7/1.preview", "7/2.thumb", "7/3.orig.part",
                        "7/9.orig", "7/abc.orig", "7/notes.txt", "7/1.orig.bak", "abc/1.orig", "8/5.orig"}) {
    fs::create_directories(fs::path(media + "/" + f).parent_path());
    std::ofstream(media + "/" + f) << "12345";
  }
  // The link has a valid room number, so only its being a link keeps room 7's files from being
  // listed again under 70.
  fs::create_directory_symlink(media + "/7", media + "/70");
  auto files = [](uint64_t room) -> base::Result<std::map<uint64_t, store::Attachment>> {
    // Stands for a store failure: 8/5.orig must come out known, with the fallback kind "file".
    if (room == 8) return base::Error::New("store broken");
    // Files 3 and 9 are left out, which makes their entries unknown.
    return std::map<uint64_t, store::Attachment>{{1, {.ID = 1, .Name = "a.mp4", .Mime = "video/mp4"}},
                                                 {2, {.ID = 2, .Name = "b.jpg", .Mime = "image/jpeg"}}};
  };
  std::map<std::string, std::tuple<std::string, std::string, bool>> got;  // name -> ext, kind, known
  for (const cacheEntry& e : scanCache(media, tmp / "Downloads", files)) {
    EXPECT_EQ(e.size, 5);
    got[fs::path(e.path).parent_path().filename().string() + "/" + fs::path(e.path).filename().string()] = {e.ext, e.kind, e.known};
  }
  using T = std::tuple<std::string, std::string, bool>;
  // A finished thumbnail or preview has the kind "thumb", but 1.thumb.tmp takes the kind of its
  // attachment, here video.
  std::map<std::string, T> want{
      {"7/1.orig", T{".orig", "video", true}},         {"7/1.orig.tmp", T{".orig.tmp", "video", true}},
      {"7/1.thumb.tmp", T{".thumb.tmp", "video", true}}, {"7/1.preview", T{".preview", "thumb", true}},
      {"7/2.thumb", T{".thumb", "thumb", true}},        {"7/3.orig.part", T{".orig.part", "file", false}},
      {"7/9.orig", T{".orig", "file", false}},          {"8/5.orig", T{".orig", "file", true}},
  };
  EXPECT_EQ(got, want);

  EXPECT_TRUE(scanCache(media + "/7/1.orig", "", files).empty()) << "a plain file is no cache folder";
  EXPECT_TRUE(scanCache(media, media, files).empty()) << "the downloads folder is the cache";

  // Removal only of regular files inside the cache and outside the downloads folder.
  EXPECT_FALSE(removeCached(media, "", tmp / "elsewhere"));
  // The file is inside the cache, but the downloads folder given here contains it, and that alone
  // refuses the removal.
  EXPECT_FALSE(removeCached(media, media + "/7", media + "/7/1.orig"));
  // The path lies in the cache but is a link, not a regular file.
  EXPECT_FALSE(removeCached(media, "", media + "/70"));
  EXPECT_TRUE(removeCached(media, "", media + "/7/1.orig"));
  EXPECT_FALSE(fs::exists(media + "/7/1.orig"));
  // Empties room 8 while room 7 still holds files, so removeEmptyRooms has one directory to remove
  // and one to leave.
  fs::remove_all(media + "/8/5.orig");
  removeEmptyRooms(media);
  EXPECT_FALSE(fs::exists(media + "/8"));
  EXPECT_TRUE(fs::exists(media + "/7"));
  EXPECT_TRUE(fs::exists(media + "/abc/1.orig"));
}

// Runs pruneChoice on made-up entries with a fixed clock; nothing touches the disk.
TEST(CachePrune, AgeSizeStraysAndPartialFiles) {
  const int64_t now = 1'900'000'000, day = 86400;
  // The path is just number plus suffix, such as "3.orig.part", and serves as the entry's label in
  // the expected lists. `age` is in seconds before `now`.
  auto entry = [&](uint64_t file, std::string ext, int64_t size, int64_t age, bool known = true) {
    return cacheEntry{.path = std::to_string(file) + ext, .room = 7, .file = file, .ext = std::move(ext), .size = size,
                      .mtime = at(now - age), .known = known};
  };
  // Every removal succeeds here. The paths are sorted because pruneChoice returns them in order of
  // removal, not of name.
  auto prune = [&](const std::vector<cacheEntry>& entries, int64_t days, int64_t mb) {
    std::vector<std::string> out;
    for (const cacheEntry* e : pruneChoice(entries, days, mb, at(now), [](const cacheEntry&) { return true; })) {
      out.push_back(e->path);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;

  // No limits: only strays and partial or temporary files older than a day.
  std::vector<cacheEntry> mixed{entry(1, ".orig", 10, 400 * day),       entry(2, ".orig", 10, 0, false),
                                entry(3, ".orig.part", 10, day + 1),    entry(4, ".orig.part", 10, day - 1),
                                entry(5, ".thumb.tmp", 10, 2 * day),    entry(6, ".preview", 10, 400 * day)};
  // Files 3 and 4 lie one second either side of a day, so only 3 goes. File 2 is brand new but
  // unknown. The 400-day-old files stay, as zero days means no age limit.
  EXPECT_EQ(prune(mixed, 0, 0), (V{"2.orig", "3.orig.part", "5.thumb.tmp"}));
  // The age limit also takes previews, so 6 goes along with 1; file 4 is still under a day old and
  // stays.
  EXPECT_EQ(prune(mixed, 30, 0), (V{"1.orig", "2.orig", "3.orig.part", "5.thumb.tmp", "6.preview"}));

  // 2048 MiB: nothing at exactly 2,147,483,648 bytes; one byte more prunes the oldest copies down
  // to 1,932,735,283, passing over thumbnails, which still count.
  const int64_t half = 1073741824;
  // The sizes add up to exactly 2 * half = 2147483648, and the ages make the thumbnail the oldest,
  // then 1, 3 and 4.
  std::vector<cacheEntry> full{entry(1, ".orig", half - 100, 30), entry(2, ".thumb", 100, 40),
                               entry(3, ".orig", half / 2, 20), entry(4, ".orig", half / 2, 10)};
  EXPECT_EQ(prune(full, 0, 2048), V{});
  // The total is now 2147483649. The thumbnail is passed over, and removing 1 (1073741724 bytes)
  // leaves 1073741925, under the target, so 3 and 4 stay.
  full[3].size += 1;
  EXPECT_EQ(prune(full, 0, 2048), V{"1.orig"}) << "the oldest copy takes the total below 1,932,735,283";
  // The oldest entry is a large thumbnail: passed over, it keeps counting, so two copies go.
  full[0].size = 100;
  // The total is again 2147483649. Removing 1 takes off only 100 bytes, leaving 2147483549, still
  // above the target; removing 3 leaves 1610612636, and 4 stays.
  full[1].size = half - 100;
  full[2].size = half / 2 + 1;
  full[3].size = half / 2;
  EXPECT_EQ(prune(full, 0, 2048), (V{"1.orig", "3.orig"}));
}

TEST(SharedItems, TabsKindsAndOrder) {
  std::vector<store::Line> history{
      {.ID = 1, .Time = 10, .From = "bob", .Text = "см. https://example.org/a и www.example.com",
       .File = store::Attachment{.ID = 5, .Name = "море.jpg", .Size = 100, .Mime = "image/jpeg"}},
      {.ID = 2, .Time = 20, .From = "ann", .Text = "",
       .File = store::Attachment{.ID = 6, .Name = "снимок.jpg", .Size = 50, .Mime = "application/pdf"}},
      {.ID = 3, .Time = 30, .From = "bob", .Text = "голос",
       .File = store::Attachment{.ID = 7, .Name = "v.ogg", .Size = 9, .Mime = "audio/ogg", .Duration = 4000}},
      {.ID = 4, .Time = 40, .From = "bob", .Text = "https://broken.example", .Failed = true},
      {.ID = 0, .Time = 50, .From = "me", .Text = "https://queued.example",
       .File = store::Attachment{.ID = 8, .Name = "x.jpg", .Mime = "image/jpeg"}},
      {.ID = 6, .Time = 60, .From = "bob", .Text = "клип", .File = store::Attachment{.ID = 9, .Name = "c.mp4", .Mime = "video/mp4"}},
  };
  auto cached = [](const store::Attachment& a) { return a.ID == 5; };
  // Compares the serialised text, so the order of the keys and the leaving out of empty ones are
  // checked too.
  auto dump = [&](const std::string& tab) {
    auto items = sharedItems(history, tab, cached);
    EXPECT_TRUE(items.ok());
    std::vector<std::string> out;
    for (const SharedItem& i : *items) out.push_back(i.ToJson().dump());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(dump("media"), (V{
      R"({"line":6,"t":60,"from":"bob","kind":"video","name":"c.mp4","mime":"video/mp4","text":"клип"})",
      R"({"line":1,"t":10,"from":"bob","kind":"image","name":"море.jpg","size":100,"mime":"image/jpeg","cached":true,"text":"см. https://example.org/a и www.example.com"})",
  }));
  EXPECT_EQ(dump("files"), (V{
      R"({"line":3,"t":30,"from":"bob","kind":"audio","name":"v.ogg","size":9,"mime":"audio/ogg","duration":4000,"text":"голос"})",
      R"({"line":2,"t":20,"from":"ann","kind":"file","name":"снимок.jpg","size":50})",
  })) << "a photo declared as something else is a file";
  // The address gains a scheme while the text stays as typed, and both links keep their order
  // within the line.
  EXPECT_EQ(dump("links"), (V{
      R"({"line":1,"t":10,"from":"bob","kind":"link","url":"https://example.org/a","text":"https://example.org/a"})",
      R"({"line":1,"t":10,"from":"bob","kind":"link","url":"https://www.example.com","text":"www.example.com"})",
  }));
  EXPECT_EQ(sharedItems(history, "pins", cached).error().Text(), "вкладка: media, files или links");
  // An empty history is a success with no items, unlike an unknown tab, which is an error.
  auto none = sharedItems({}, "media", cached);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace velmora::desktop
