// The media cache's files: the sealed copy's exact length at the chunk edges, reads across chunk
// ends and a damaged chunk, sealed thumbnails, own copies, decrypted saves under free names and
// the rules for a usable cache folder.
#include "desktop/media_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/fs_errors.h"
#include "base/random.h"
#include "e2e/file_chunk.h"
#include "media/testimages.h"
#include "support/temp_dir.h"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

// The values repeat every 1,792 bytes, and a chunk of 245,760 is 137 such runs plus 256 bytes, so
// the same offset in neighbouring chunks differs by 36 or 37. A reader that served the wrong chunk
// would fail the comparison.
base::Bytes pattern(size_t n) {
  base::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + i / 7);
  return b;
}

// Draws a fresh key on each call, so a test must hold on to the attachment it kept: a second one
// built with the same ID could not open the copy.
store::Attachment attachment(uint64_t id, const std::string& name, const std::string& mime, size_t size) {
  return store::Attachment{.ID = id, .Name = name, .Size = size, .Key = base::RandomBytes(32), .Mime = mime};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest builds a new fixture object for every test, and with it a new temporary folder, so
// room 7 and the attachment IDs can be reused between tests.
class MediaCacheTest : public ::testing::Test {
 protected:
  std::string media() const { return tmp_ / "media"; }
  // Keeps `plain` as the sealed copy of `a` in room 7.
  void keep(const store::Attachment& a, const base::Bytes& plain) {
    // A failed assertion ends this helper but not the calling test, which then goes on without the
    // copy.
    media::BytesReader r(plain);
    ASSERT_TRUE(keepSealedCopy(media(), 7, a, r));
  }
  testsupport::TempDir tmp_;
};

TEST_F(MediaCacheTest, SealedCopyLengthsAtTheChunkEdges) {
  struct Case {
    size_t size;
    // Each sealed chunk is 16 bytes longer than its plaintext, and an empty file still has one
    // chunk: 0 gives 16, a full 245,760 gives 245,776, and one byte more opens a second chunk,
    // 245,760 + 16 + 1 + 16 = 245,793.
    uint64_t onDisk;
  } cases[] = {{0, 16}, {245760, 245776}, {245761, 245793}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.size);
    // The size goes into the ID to keep the cases in separate files; the empty one gets ID 100,
    // which the symbolic link below points at.
    store::Attachment a = attachment(100 + tc.size, "clip.mp4", "video/mp4", tc.size);
    base::Bytes plain = pattern(tc.size);
    keep(a, plain);
    const std::string path = mediaPath(media(), 7, a.ID, ".orig");
    EXPECT_EQ(fs::file_size(path), tc.onDisk);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    auto f = sealedFile::Open(path, a);
    ASSERT_TRUE(f.ok());
    // Ten bytes more than the plaintext, so the read has to stop at the end and report the short
    // count.
    base::Bytes back(tc.size + 10);
    auto got = (*f)->ReadAt(back, 0);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(*got, tc.size);
    back.resize(tc.size);
    EXPECT_EQ(back, plain);

    // A byte off either way is refused.
    for (int64_t delta : {1, -1}) {
      // The backup is renamed over the resized file after the check, so the second pass again
      // starts from the exact length.
      fs::copy_file(path, path + ".bak", fs::copy_options::overwrite_existing);
      fs::resize_file(path, uint64_t(int64_t(tc.onDisk) + delta));
      auto bad = sealedFile::Open(path, a);
      ASSERT_FALSE(bad.ok());
      EXPECT_EQ(bad.error().Text(), "копия в кэше повреждена");
      fs::rename(path + ".bak", path);
    }
  }
  store::Attachment linked = attachment(1, "l.mp4", "video/mp4", 0);
  // The target has the 16 bytes that a zero-size attachment calls for, so its length would pass;
  // it is the link itself that is refused.
  fs::create_symlink(mediaPath(media(), 7, 100, ".orig"), mediaPath(media(), 7, 1, ".orig"));
  EXPECT_EQ(sealedFile::Open(mediaPath(media(), 7, 1, ".orig"), linked).error().Text(), "копия в кэше повреждена");
  EXPECT_FALSE(sealedLayout(UINT64_MAX).has_value()) << "the sealed length overflows";
  // The plaintext length fits with 1,000 bytes to spare, but 16 bytes for each of some 7.5e13
  // chunks do not.
  EXPECT_FALSE(sealedLayout(UINT64_MAX - 1000).has_value());
  EXPECT_EQ(sealedLayout(245761)->Chunks, 2u);
}

TEST_F(MediaCacheTest, ReadsAcrossChunkEndsAndADamagedChunkEndsTheRead) {
  // Three full chunks and a last one of 500 bytes: 737,780 bytes in four chunks.
  const size_t size = 3 * e2e::kChunkSize + 500;
  store::Attachment a = attachment(9, "clip.mp4", "video/mp4", size);
  base::Bytes plain = pattern(size);
  keep(a, plain);
  const std::string path = mediaPath(media(), 7, a.ID, ".orig");
  auto f = sealedFile::Open(path, a);
  ASSERT_TRUE(f.ok());
  struct Case {
    int64_t off;
    size_t len;
    size_t want;
  } cases[] = {
      {int64_t(e2e::kChunkSize) - 3, 10, 10},           // across the first chunk's end
      {1, 3 * e2e::kChunkSize, 3 * e2e::kChunkSize},    // over three chunk ends
      {int64_t(size) - 4, 4, 4},                        // exactly to the end: full, no short count
      {int64_t(size) - 4, 10, 4},                       // past the end: short
      {int64_t(size), 10, 0},                           // at the end
      {int64_t(size) + 100, 10, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.off);
    base::Bytes buf(tc.len);
    auto got = (*f)->ReadAt(buf, tc.off);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(*got, tc.want);
    // The offset is clamped to the size because one case starts 100 bytes past the end, where
    // forming an iterator into the plaintext would be undefined.
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + long(tc.want), plain.begin() + std::min<int64_t>(tc.off, size)));
  }
  base::Bytes one(1);
  EXPECT_EQ((*f)->ReadAt(one, -1).error().Text(), "negative offset");

  // Chunk 2 damaged on disk: reading from chunk 1 on ends with the chunk's error.
  (*f)->Close();
  {
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    // On disk a chunk takes 245,776 bytes, not 245,760, so this lands on byte 5 of sealed chunk 2.
    // Opening for both input and output keeps the rest of the file.
    io.seekp(std::streamoff(2 * (e2e::kChunkSize + 16) + 5));
    io.put('\x55');
  }
  // Opening still succeeds because the length has not changed; the damage shows when chunk 2 is
  // read.
  auto g = sealedFile::Open(path, a);
  ASSERT_TRUE(g.ok());
  base::Bytes buf(2 * e2e::kChunkSize);
  EXPECT_TRUE((*g)->ReadAt(std::span(buf).first(100), int64_t(e2e::kChunkSize)).ok()) << "chunk 1 is sound";
  // Chunk 1 opens, but the read runs on into chunk 2, and its error replaces the bytes already
  // gathered. One byte of chunk 2 fails as well, since a chunk opens whole or not at all.
  EXPECT_FALSE((*g)->ReadAt(buf, int64_t(e2e::kChunkSize)).ok());
  EXPECT_FALSE((*g)->ReadAt(std::span(buf).first(1), int64_t(2 * e2e::kChunkSize)).ok());
}

TEST_F(MediaCacheTest, ThumbnailsAreSealedUnderTheFileKey) {
  store::Attachment a = attachment(5, "p.jpg", "image/jpeg", 10);
  base::Bytes jpeg = media::testimages::Jpeg(media::testimages::Halves(40, 30));
  ASSERT_TRUE(writeThumb(media(), 7, a, ".thumb", jpeg).ok());
  const std::string path = mediaPath(media(), 7, a.ID, ".thumb");
  EXPECT_EQ(fs::file_size(path), jpeg.size() + 24 + 16);
  EXPECT_EQ(readFile(path).find("JFIF"), std::string::npos) << "nothing of the picture in the clear";
  struct stat sb {};
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  // The mask drops the file type bits and leaves the permissions: the file and its room folder are
  // open to their owner alone.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((media() + "/7").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  auto back = readThumb(media(), 7, a, ".thumb");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, jpeg);

  // Another file's key, a file moved to another file ID, a short file: all refused.
  store::Attachment other = a;
  other.Key = base::RandomBytes(32);
  EXPECT_FALSE(readThumb(media(), 7, other, ".thumb").ok());
  store::Attachment moved = a;
  // The key and the sealed bytes are the same as before, so this refusal shows that the file ID is
  // bound into the seal.
  moved.ID = 6;
  fs::copy_file(path, mediaPath(media(), 7, 6, ".thumb"));
  EXPECT_FALSE(readThumb(media(), 7, moved, ".thumb").ok());
  // Five bytes are fewer than the 40 that sealing adds, so this cannot hold a picture at all.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "short";
  EXPECT_EQ(readThumb(media(), 7, a, ".thumb").error().Text(), "повреждённое превью");
  // A thumbnail that was never written is told apart from a damaged one by its error.
  EXPECT_TRUE(readThumb(media(), 7, a, ".preview").error().Is(base::ErrNotExist));
}

TEST_F(MediaCacheTest, PreviewsOnlyOfCachedPictures) {
  // Larger than the 720 pixels a preview may have, so the picture has to be scaled down.
  base::Bytes jpeg = media::testimages::Jpeg(media::testimages::Halves(1600, 900));
  store::Attachment a = attachment(11, "p.jpg", "image/jpeg", jpeg.size());
  EXPECT_TRUE(makePreview(media(), 7, a).error().Is(base::ErrNotExist)) << "not cached";
  keep(a, jpeg);
  auto p = makePreview(media(), 7, a);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_LE(p->size(), 163840u);
  auto stored = readThumb(media(), 7, a, ".preview");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, *p);

  // This one is in the cache, so the same error now comes from its kind and not from a missing
  // copy.
  store::Attachment doc = attachment(12, "doc.pdf", "application/pdf", 5);
  keep(doc, pattern(5));
  EXPECT_TRUE(makePreview(media(), 7, doc).error().Is(base::ErrNotExist));
}

TEST_F(MediaCacheTest, OwnCopyOfAShortSourceLeavesNothing) {
  // The attachment declares 300,000 bytes, which is two chunks, but the source ends at 200,000,
  // inside the first. A copy shorter than declared could never be opened, so neither the final
  // name nor the temporary one may remain.
  store::Attachment a = attachment(13, "clip.mp4", "video/mp4", 300000);
  base::Bytes plain = pattern(200000);
  media::BytesReader r(plain);
  EXPECT_FALSE(keepSealedCopy(media(), 7, a, r));
  EXPECT_FALSE(fs::exists(mediaPath(media(), 7, a.ID, ".orig")));
  EXPECT_FALSE(fs::exists(mediaPath(media(), 7, a.ID, ".orig.tmp")));
}

TEST_F(MediaCacheTest, SavedCopiesTakeTheFirstFreeName) {
  base::Bytes plain = pattern(300000);
  store::Attachment a = attachment(14, "report.pdf", "application/pdf", plain.size());
  keep(a, plain);
  const std::string out = tmp_ / "out";
  fs::create_directories(out);
  // With the plain name and number 1 taken, the first free form is number 2, placed before the
  // extension. A name without an extension, as below, gets the number at its end.
  std::ofstream(out + "/report.pdf") << "x";
  std::ofstream(out + "/report (1).pdf") << "x";
  auto saved = saveCached(media(), 7, a, out);
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  EXPECT_EQ(*saved, out + "/report (2).pdf");
  EXPECT_EQ(readFile(*saved), std::string(plain.begin(), plain.end()));

  store::Attachment bare = attachment(15, "README", "", 3);
  keep(bare, pattern(3));
  std::ofstream(out + "/README") << "x";
  EXPECT_EQ(*saveCached(media(), 7, bare, out), out + "/README (1)");

  store::Attachment missing = attachment(16, "gone.txt", "text/plain", 3);
  EXPECT_FALSE(saveCached(media(), 7, missing, out).ok());
}

TEST_F(MediaCacheTest, UsableFolderAndIsUnder) {
  // The paths are compared by whole components after cleaning: "/a/bc" shares a textual prefix
  // with "/a/b" but is not inside it, and "/a/b/../c" cleans to "/a/c".
  struct Under {
    const char *path, *dir;
    bool under;
  } unders[] = {
      {"/a/b", "/a/b", true},      {"/a/b/c", "/a/b", true},  {"/a/b/c", "/a/b/", true},
      {"/a/bc", "/a/b", false},    {"/a/B/c", "/a/b", false}, {"/a/b/../c", "/a/b", false},
      {"/a/./b/x", "/a/b", true},  {"/a", "/a/b", false},
  };
  for (const Under& tc : unders) EXPECT_EQ(isUnder(tc.path, tc.dir), tc.under) << tc.path << " in " << tc.dir;

  const std::string dl = tmp_ / "Downloads";
  EXPECT_TRUE(mediaDirSafe(media(), dl)) << "absent";
  fs::create_directories(media());
  EXPECT_TRUE(mediaDirSafe(media(), dl));
  EXPECT_FALSE(mediaDirSafe(dl + "/media", dl)) << "inside the downloads folder";
  EXPECT_FALSE(mediaDirSafe(media(), media() + "/dl")) << "the downloads folder inside it";
  EXPECT_FALSE(mediaDirSafe(media(), media()));
  const std::string link = tmp_ / "link";
  // The link leads to a folder that has just passed, so the refusal can come only from its being a
  // link.
  fs::create_directory_symlink(media(), link);
  EXPECT_FALSE(mediaDirSafe(link, dl)) << "a symbolic link";
  std::ofstream(tmp_ / "plain") << "x";
  EXPECT_FALSE(mediaDirSafe(tmp_ / "plain", dl)) << "a plain file";
}

TEST_F(MediaCacheTest, KindsNeedNameAndTypeToAgree) {
  EXPECT_EQ(mediaKind(attachment(1, "p.jpg", "image/jpeg", 1)), "image");
  // A mismatch falls back to "file", the kind that is neither loaded automatically nor kept as an
  // own copy.
  EXPECT_EQ(mediaKind(attachment(1, "p.pdf", "image/jpeg", 1)), "file");
  EXPECT_EQ(mediaKind(attachment(1, "v.mp4", "video/mp4", 1)), "video");
  EXPECT_EQ(mediaKind(attachment(1, "doc.pdf", "application/pdf", 1)), "file");
}

}  // namespace
}  // namespace velmora::desktop
