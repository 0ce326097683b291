/*
 * Checks the duration reader on small files assembled in memory, the box walk on its size forms
 * and its box limit, and Probe on one attachment of each of several kinds. The files are built
 * from the mp4test helpers, with hand-written bytes where a malformed or unusual header is needed.
 */
#include "media/mp4_duration.h"

#include <gtest/gtest.h>

#include "media/errors.h"
#include "media/mp4_test_boxes.h"
#include "media/probe.h"
#include "media/testimages.h"

namespace velmora::media {
namespace {

using namespace mp4test;

Bytes ftyp() { return Box("ftyp", base::ToBytes("isom\0\0\2\0isommp41")); }

// Passes the true file size, so a box that claims more than the file holds is refused by the walk.
base::Result<uint64_t> durationOf(const Bytes& file) {
  BytesReader r(file);
  return MP4Duration(r, static_cast<int64_t>(file.size()));
}

TEST(MP4Duration, MovieHeaders) {
  struct Case { const char* what; Bytes file; int64_t ms; };
  const Bytes mdat = Box("mdat", Bytes(5000, 0));
  // A negative ms stands for an expected failure. Worked values: 441,000 units at 44,100 per
  // second are 10 s, and 1 unit at 3 per second is 333.3 ms, cut to 333. The version 2 body has 36
  // bytes, so it is refused for its version and not for its length.
  const Case cases[] = {
      {"version 1, 61.5 s", Cat({ftyp(), Box("moov", Mvhd1(1000, 61500))}), 61500},
      {"version 0 after the media data", Cat({ftyp(), mdat, Box("moov", Mvhd0(44100, 441000))}), 10000},
      {"rounded down", Cat({Box("moov", Cat({Box("udta", {}), Mvhd0(3, 1)}))}), 333},
      // 2^63 units at 2^32 per second is 2^31 s: duration * 1000 passes 64 bits, the result does not.
      {"wide product", Cat({Box("moov", Mvhd1(0x80000000u, uint64_t{1} << 63))}), 4294967296000},
      {"all ones is unknown", Cat({Box("moov", Mvhd0(1000, 0xFFFFFFFFu))}), -1},
      {"all 64 ones is unknown", Cat({Box("moov", Mvhd1(1000, ~uint64_t{0}))}), -1},
      {"zero duration", Cat({Box("moov", Mvhd0(1000, 0))}), -1},
      {"zero time scale", Cat({Box("moov", Mvhd0(0, 10))}), -1},
      {"over 2^32 seconds", Cat({Box("moov", Mvhd1(1, (uint64_t{1} << 32) + 1))}), -1},
      {"exactly 2^32 seconds", Cat({Box("moov", Mvhd1(1, uint64_t{1} << 32))}), 4294967296000},
      {"no moov", Cat({ftyp(), mdat}), -1},
      {"no mvhd", Cat({Box("moov", Box("trak", {}))}), -1},
      {"short mvhd", Cat({Box("moov", Box("mvhd", Bytes(12, 0)))}), -1},
      {"version 2", Cat({Box("moov", Box("mvhd", Full(2, 0, {0, 0, 1000, 5, 0, 0, 0, 0})))}), -1},
      {"box past the end", Bytes{0, 0, 0, 100, 'm', 'o', 'o', 'v', 0, 0}, -1},
      {"size below header", Bytes{0, 0, 0, 4, 'f', 'r', 'e', 'e', 0, 0, 0, 0}, -1},
      {"empty", {}, -1},
  };
  for (const Case& c : cases) {
    auto d = durationOf(c.file);
    if (c.ms < 0) {
      ASSERT_FALSE(d.ok()) << c.what;
      EXPECT_EQ(d.error().Text(), "media: no duration in file") << c.what;
    } else {
      ASSERT_TRUE(d.ok()) << c.what;
      EXPECT_EQ(*d, uint64_t(c.ms)) << c.what;
    }
  }
}

TEST(FindBox, SizesZeroAndOne) {
  // A 64-bit size box, then a box that runs to the end.
  Bytes big = {0, 0, 0, 1, 'w', 'i', 'd', 'e'};
  // The size 24 covers the 16-byte header and 8 bytes of body.
  be64(big, 24);
  big.resize(24, 0);
  const Bytes file = Cat({big, Bytes{0, 0, 0, 0, 'm', 'o', 'o', 'v', 1, 2, 3}});
  BytesReader r(file);
  foundBox b = findBox(r, 0, int64_t(file.size()), "moov");
  ASSERT_TRUE(b.found);
  // The second box starts at 24 with an 8-byte header, so its body is at 32 and it ends with the
  // file at 35.
  EXPECT_EQ(b.body, 32);
  EXPECT_EQ(b.end, int64_t(file.size()));
  foundBox w = findBox(r, 0, int64_t(file.size()), "wide");
  ASSERT_TRUE(w.found);
  EXPECT_EQ(w.body, 16);
  EXPECT_EQ(w.end, 24);
}

// The limit counts boxes looked at, the match included: moov as box 4,097 is missed, and as box
// 4,096 it is found.
TEST(FindBox, AtMost4096Boxes) {
  Bytes file;
  for (int k = 0; k < 4096; ++k) base::Append(file, Box("free", {}));
  const Bytes later = Cat({file, Box("moov", {})});
  BytesReader r(later);
  EXPECT_FALSE(findBox(r, 0, int64_t(later.size()), "moov").found);
  // Dropping the last 8 bytes removes exactly one empty box and leaves 4,095 before moov.
  const Bytes inTime = Cat({Bytes(file.begin(), file.end() - 8), Box("moov", {})});
  BytesReader r2(inTime);
  EXPECT_TRUE(findBox(r2, 0, int64_t(inTime.size()), "moov").found);
}

TEST(Probe, Describes) {
  namespace ti = testimages;
  const Bytes jpeg = ti::InsertAfterSoi(ti::Jpeg(ti::Halves(640, 480)), ti::ExifSegment(6, false));
  BytesReader pr(jpeg);
  ProbeResult p = Probe(pr, int64_t(jpeg.size()), "photo.jpg");
  EXPECT_EQ(p.Kind, "image");
  EXPECT_EQ(p.Mime, "image/jpeg");
  // The sides are swapped against the encoded 640 by 480: the reported size is that of the picture
  // after the inserted EXIF orientation is applied.
  EXPECT_EQ(p.Width, 480);
  EXPECT_EQ(p.Height, 640);
  EXPECT_FALSE(p.Thumb.empty());
  EXPECT_LE(p.Thumb.size(), 24576u);

  // A picture too large for a thumbnail still reports its size from the header... unless the
  // header itself is over the limits.
  const Bytes header = ti::PngHeader(20000, 100, 8, 6);
  BytesReader hr(header);
  ProbeResult h = Probe(hr, int64_t(header.size()), "big.png");
  EXPECT_EQ(h.Kind, "image");
  EXPECT_EQ(h.Width, 20000);
  EXPECT_EQ(h.Height, 100);
  // A size without a thumbnail is what Probe's fallback to Config yields.
  EXPECT_TRUE(h.Thumb.empty());

  const Bytes m4a = Cat({Box("ftyp", base::ToBytes("M4A \0\0\2\0M4A mp42isom")), Box("moov", Mvhd0(48000, 96000))});
  BytesReader mr(m4a);
  ProbeResult a = Probe(mr, int64_t(m4a.size()), "voice.m4a");
  EXPECT_EQ(a.Kind, "audio");
  EXPECT_EQ(a.Mime, "audio/mp4");
  // 96,000 units at 48,000 per second are 2 s, reported in milliseconds.
  EXPECT_EQ(a.Duration, 2000);

  const Bytes text = base::ToBytes("hello");
  BytesReader tr(text);
  ProbeResult f = Probe(tr, 5, "notes.txt");
  // An unrecognised type is still a result: kind "file", with the other fields left at their
  // defaults.
  EXPECT_EQ(f.Kind, "file");
  EXPECT_EQ(f.Mime, "");
  EXPECT_EQ(f.Width, 0);
}

}  // namespace
}  // namespace velmora::media
