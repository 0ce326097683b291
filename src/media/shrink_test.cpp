/*
 * Checks the shrinking rules from the level table and size arithmetic up to whole pictures encoded
 * in memory. Most picture tests pass a file size unrelated to the real byte count, because that
 * number alone drives both the recompression threshold and the one-tenth saving rule. Results are
 * decoded again, so the dimensions are those of the actual JPEG and not just the computed target.
 */
#include "media/shrink.h"

#include <gtest/gtest.h>

#include "media/decode.h"
#include "media/jpeg_head.h"
#include "media/testimages.h"

namespace velmora::media {
namespace {

using base::Bytes;
namespace ti = testimages;

// `size` is passed on as given and need not match file.size().
Shrunk shrink(const Bytes& file, int64_t size, const char* name, const char* level) {
  BytesReader r(file);
  return Shrink(r, size, name, level);
}
// A failed decode is recorded and yields 0 by 0, so the caller's comparison fails too instead of
// reading a missing picture.
std::pair<int, int> sizeOf(const Bytes& jpeg) {
  auto p = decodeBytes(jpeg);
  EXPECT_TRUE(p.ok());
  return p.ok() ? std::pair{p->Width, p->Height} : std::pair{0, 0};
}

TEST(Shrink, Levels) {
  EXPECT_EQ(shrinkLevel("balanced")->Side, 2560);
  EXPECT_EQ(shrinkLevel("balanced")->Quality, 82);
  EXPECT_EQ(shrinkLevel("strong")->Side, 1600);
  EXPECT_EQ(shrinkLevel("strong")->Quality, 72);
  EXPECT_FALSE(shrinkLevel("off"));
  // Level names are matched with their exact case.
  EXPECT_FALSE(shrinkLevel("Balanced"));
}

TEST(Shrink, NewNames) {
  EXPECT_EQ(shrunkName("holiday.PNG"), "holiday.jpg");
  EXPECT_EQ(shrunkName(".png"), "photo.jpg");
  EXPECT_EQ(shrunkName("scan"), "scan.jpg");
  EXPECT_EQ(shrunkName("a.b.webp"), "a.b.jpg");
  EXPECT_EQ(shrunkName("dir.x/photo"), "dir.x/photo.jpg");
}

TEST(Shrink, TargetSizes) {
  struct Case { int64_t w, h; const char* level; int64_t tw, th; };
  const Case cases[] = {
      {4000, 3000, "balanced", 2560, 1920},
      {4000, 3000, "strong", 1600, 1200},
      {3000, 4000, "balanced", 1920, 2560},
      {12000, 2000, "balanced", 7680, 1280},  // panorama: the short side stays at least 1280
      {10000, 1000, "balanced", 10000, 1000},
      {10000, 1000, "strong", 8000, 800},
      {2000, 1500, "balanced", 2000, 1500},
      {2560, 100, "balanced", 2560, 100},
      {3000, 2000, "strong", 1600, 1067},  // 1066.67 rounds half up
      {1700, 1000, "strong", 1600, 941},
      {30000, 1, "strong", 30000, 1},
  };
  // Each row is checked in displayed orientation. For 10000 by 1000 at "strong", the short side
  // asks for 800 / 1000, so the factor is 0.8 and not 0.16.
  for (const Case& c : cases) {
    EXPECT_EQ(shrinkTarget(c.w, c.h, *shrinkLevel(c.level)), (std::pair{c.tw, c.th}))
        << c.w << "x" << c.h << " " << c.level;
  }
}

TEST(Shrink, BigPhotoAtBothLevels) {
  const Bytes jpeg = ti::Jpeg(ti::Halves(4000, 3000), 60);
  const int64_t size = 3000000;  // as the file on disk would be
  Shrunk b = shrink(jpeg, size, "IMG_1.JPG", "balanced");
  ASSERT_TRUE(b.Ok);
  EXPECT_EQ(b.Name, "IMG_1.jpg");
  EXPECT_EQ(sizeOf(b.Jpeg), (std::pair{2560, 1920}));
  Shrunk s = shrink(jpeg, size, "IMG_1.JPG", "strong");
  ASSERT_TRUE(s.Ok);
  EXPECT_EQ(sizeOf(s.Jpeg), (std::pair{1600, 1200}));
}

TEST(Shrink, PortraitWithOrientationSixComesOutUpright) {
  // Stored 2000 by 1500, left red and right blue; displayed 1500 by 2000 with red on top.
  const Bytes jpeg =
      ti::InsertAfterSoi(ti::Jpeg(ti::Halves(2000, 1500), 60), ti::ExifSegment(6, true));
  // The displayed long side of 2000 shrinks to 1600, a factor of 0.8, so 1500 becomes 1200.
  Shrunk b = shrink(jpeg, 3000000, "p.jpg", "strong");
  ASSERT_TRUE(b.Ok);
  EXPECT_EQ(sizeOf(b.Jpeg), (std::pair{1200, 1600}));
  // The pixels are already turned, so an orientation other than 1 would make a viewer turn them a
  // second time.
  EXPECT_EQ(orientation(b.Jpeg), 1);
  auto p = decodeBytes(b.Jpeg);
  ASSERT_TRUE(p.ok());
  // Column 600 is the middle of the 1200 pixel width; byte 0 of a pixel is red and byte 2 is blue.
  // The rows lie well away from the colour border near row 800.
  EXPECT_GT(p->Row(100)[4 * 600], 200);       // red on top
  EXPECT_GT(p->Row(1500)[4 * 600 + 2], 200);  // blue below
}

TEST(Shrink, SameSizeIsRecompressedOnlyWhenTheFileIsLarge) {
  const Bytes jpeg = ti::Jpeg(ti::Halves(800, 600), 95);
  ASSERT_LT(jpeg.size(), 300000u);
  // 800 by 600 fits the level, so only the stated size decides. 500000 is above the threshold, and
  // the output may then take up to 450000 bytes.
  Shrunk big = shrink(jpeg, 500000, "a.jpg", "balanced");
  ASSERT_TRUE(big.Ok);
  EXPECT_EQ(sizeOf(big.Jpeg), (std::pair{800, 600}));
  EXPECT_LE(big.Jpeg.size(), 450000u);
  EXPECT_FALSE(shrink(jpeg, 300000, "a.jpg", "balanced").Ok);
  // The threshold is inclusive: exactly 409600 bytes is still left alone, and one byte more is
  // recompressed.
  EXPECT_FALSE(shrink(jpeg, 409600, "a.jpg", "balanced").Ok);
  EXPECT_TRUE(shrink(jpeg, 409601, "a.jpg", "balanced").Ok);
}

TEST(Shrink, KeptOnlyWhenItSavesATenth) {
  const Bytes jpeg = ti::Jpeg(ti::Halves(1700, 1000), 90);
  // The huge size makes the saving rule pass, so this run reveals the output length. The later
  // runs rely on the encoder giving the same length for the same input.
  Shrunk once = shrink(jpeg, 100000000, "a.jpg", "strong");
  ASSERT_TRUE(once.Ok);
  const int64_t out = static_cast<int64_t>(once.Jpeg.size());
  // Rounds out * 10 / 9 up. For an output of 100 bytes this gives 112, whose nine tenths are 100
  // after truncation, while 111 gives only 99.
  const int64_t least = (out * 10 + 8) / 9;  // the smallest size whose nine tenths hold `out`
  ASSERT_GE(least * 9 / 10, out);
  ASSERT_LT((least - 1) * 9 / 10, out);
  EXPECT_TRUE(shrink(jpeg, least, "a.jpg", "strong").Ok);
  EXPECT_FALSE(shrink(jpeg, least - 1, "a.jpg", "strong").Ok);
}

TEST(Shrink, SentUnchanged) {
  Picture onePixelClear = ti::Solid(1700, 1000, 0x808080FF);
  // Byte 3 is the alpha of the first pixel; one clear pixel is enough to keep the whole file
  // unchanged.
  onePixelClear.Pixels[3] = 0;
  const Bytes photo = ti::Jpeg(ti::Solid(1700, 1000, 0x808080FF), 50);
  struct Case { const char* what; Bytes file; const char* name; const char* level; };
  const Case cases[] = {
      {"transparent pixel", ti::Png(onePixelClear), "a.png", "strong"},
      {"gif", ti::Gif(1700, 1000), "a.gif", "strong"},
      {"level off", photo, "a.jpg", "off"},
      {"unknown level", photo, "a.jpg", "tiny"},
      {"not a picture", base::ToBytes("hello"), "a.jpg", "strong"},
      {"too large to decode", ti::JpegHeader(8000, 6000), "a.jpg", "strong"},
      {"truncated", Bytes(photo.begin(), photo.begin() + photo.size() / 2), "a.jpg", "strong"},
  };
  // The stated 5000000 bytes is far above the threshold, so a small size is not what turns these
  // files away.
  for (const Case& c : cases) EXPECT_FALSE(shrink(c.file, 5000000, c.name, c.level).Ok) << c.what;
}

TEST(Shrink, OtherShrinkableFormats) {
  const Picture p = ti::Halves(1700, 1000);
  for (const auto& [name, file] : std::vector<std::pair<const char*, Bytes>>{
           {"a.png", ti::Png(p)}, {"a.webp", ti::Webp(p, false)}, {"a.bmp", ti::Bmp(p)}}) {
    // The large stated size leaves the saving rule easy to meet, so the test turns on type
    // detection and decoding.
    Shrunk r = shrink(file, 18000000, name, "strong");
    ASSERT_TRUE(r.Ok) << name;
    EXPECT_EQ(r.Name, "a.jpg");
    EXPECT_EQ(sizeOf(r.Jpeg), (std::pair{1600, 941})) << name;
  }
}

}  // namespace
}  // namespace velmora::media
