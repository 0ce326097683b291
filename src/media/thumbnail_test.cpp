/*
 * Checks header reading, thumbnails, inline re-encoding, rotation, resampling and decoding on
 * pictures built in memory. configOf and thumbOf wrap bytes in a reader to call the stream
 * functions; decoded turns a JPEG result back into pixels, which colourAt samples and near
 * compares loosely, as JPEG is lossy. Several tests compare the error text itself, so rewording a
 * message breaks them.
 */
#include "media/thumbnail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "media/codecs.h"
#include "media/decode.h"
#include "media/errors.h"
#include "media/jpeg_head.h"
#include "media/resample.h"
#include "media/testimages.h"

namespace velmora::media {
namespace {

using base::Bytes;
namespace ti = testimages;

base::Result<ImageHeader> configOf(const Bytes& b) {
  BytesReader r(b);
  return Config(r);
}
// The defaults ask for a picture within 320 by 320 and 24 KiB; tests pass their own values to
// force other paths.
base::Result<Thumb> thumbOf(const Bytes& b, int side = 320, size_t max = 24576) {
  BytesReader r(b);
  return Thumbnail(r, side, max);
}
// A failed decode is recorded and gives an empty picture, so the failure shows up here as well as
// in the caller's size checks.
Picture decoded(const Bytes& jpeg) {
  auto p = decodeBytes(jpeg);
  EXPECT_TRUE(p.ok()) << p.error().Text();
  return p.ok() ? *p : Picture{};
}
// The colour at a relative place of a decoded picture, as 0xRRGGBB.
uint32_t colourAt(const Picture& p, double fx, double fy) {
  // Scaling by the size less one makes 1.0 the last pixel, not one past it: at width 240, 0.5
  // gives column 119. Each pixel takes four bytes.
  const uint8_t* px = p.Row(int(fy * (p.Height - 1))) + 4 * int(fx * (p.Width - 1));
  return uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
}
// Compares the blue, green and red bytes one by one and lets each differ by up to 40, so that JPEG
// rounding does not fail a test.
bool near(uint32_t got, uint32_t want) {
  for (int s = 0; s <= 16; s += 8) {
    if (std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)) > 40) return false;
  }
  return true;
}

TEST(Config, EveryFormat) {
  // Unequal sides would expose a swapped width and height.
  const Picture p = ti::Solid(7, 5, 0x336699FF);
  struct Case { const char* format; Bytes bytes; ColorModel model; };
  const Case cases[] = {
      {"jpeg", ti::Jpeg(p), ColorModel::kYCbCr},
      {"png", ti::Png(p), ColorModel::kOther},
      {"gif", ti::Gif(7, 5), ColorModel::kPalette},
      {"webp", ti::Webp(p, false), ColorModel::kYCbCr},
      {"webp", ti::Webp(p, true), ColorModel::kOther},
      {"bmp", ti::Bmp(p), ColorModel::kOther},
  };
  for (const Case& c : cases) {
    auto h = configOf(c.bytes);
    ASSERT_TRUE(h.ok()) << c.format << ": " << h.error().Text();
    EXPECT_EQ(h->Format, c.format);
    EXPECT_EQ(h->Width, 7) << c.format;
    EXPECT_EQ(h->Height, 5) << c.format;
    EXPECT_EQ(h->Model, c.model) << c.format;
  }
}

// Each case passes only a header, so the answer cannot depend on pixel data. At 8 bytes a pixel,
// 16-bit RGBA of 7000 by 4000 needs 224,000,000 bytes, above 192 MiB (201,326,592); at 4 bytes it
// needs 112,000,000. Progressive 4000 by 3200 comes to 204,800,000.
TEST(Config, LimitsRefusedFromTheHeaderAlone) {
  struct Case { const char* what; Bytes header; bool ok; };
  const Case cases[] = {
      {"30001 by 10", ti::JpegHeader(30001, 10), false},
      {"30000 by 10", ti::JpegHeader(30000, 10), true},
      {"8000 by 6000", ti::JpegHeader(8000, 6000), false},
      {"0 by 10", ti::PngHeader(0, 10, 8, 6), false},
      {"16-bit RGBA 7000 by 4000", ti::PngHeader(7000, 4000, 16, 6), false},
      {"8-bit RGBA 7000 by 4000", ti::PngHeader(7000, 4000, 8, 6), true},
      {"16-bit grey 7000 by 4000", ti::PngHeader(7000, 4000, 16, 0), true},
      // 12 MP progressive counts 16 bytes a pixel: 192,000,000 is still within 192 MiB ...
      {"progressive 4000 by 3000", ti::JpegHeader(4000, 3000, 0xC2), true},
      // ... while 13 MP is not, though baseline it would be.
      {"progressive 4000 by 3200", ti::JpegHeader(4000, 3200, 0xC2), false},
      {"baseline 4000 by 3200", ti::JpegHeader(4000, 3200, 0xC0), true},
  };
  for (const Case& c : cases) {
    auto h = configOf(c.header);
    EXPECT_EQ(h.ok(), c.ok) << c.what;
    // The error is read only when a refusal was both expected and given; a wrong outcome is
    // already reported above.
    if (!c.ok && !h.ok()) {
      // A width of 0 gives the same error as an excessive size, since the header itself reads well
      // and only the limits refuse it.
      EXPECT_TRUE(h.error().Is(ErrTooLarge)) << c.what;
      EXPECT_EQ(h.error().Text(), "media: picture is too large to decode safely");
    }
  }
}

TEST(Config, NotAPicture) {
  // The inputs are nothing, plain text, a JPEG whose scan starts with no frame header before it,
  // and a PNG with a bit depth of 3, which the format does not have.
  for (const Bytes& b : {Bytes{}, base::ToBytes("hello there, not a picture at all"),
                         Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, ti::PngHeader(5, 5, 3, 2)}) {
    auto h = configOf(b);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().Text(), "media: not a supported picture");
  }
}

TEST(Config, HeaderBeyondTheFirst64KiB) {
  // A JPEG with a 70 KB run of comment segments before its frame header.
  Bytes jpeg = ti::Jpeg(ti::Solid(9, 4, 0xFFFFFFFF));
  Bytes comments;
  for (int k = 0; k < 2; ++k) {
    // The length 0x88B8 is 35,000 and counts its own two bytes, so 34,998 bytes of filler follow.
    // With the markers the two segments take 70,004 bytes, so the first 65,536 end inside the
    // second one and Config has to go on to the doubled read.
    comments.insert(comments.end(), {0xFF, 0xFE, 0x88, 0xB8});  // 35,000 bytes
    comments.resize(comments.size() + 34998, 'c');
  }
  jpeg = ti::InsertAfterSoi(jpeg, comments);
  auto h = configOf(jpeg);
  ASSERT_TRUE(h.ok()) << h.error().Text();
  EXPECT_EQ(h->Width, 9);
  EXPECT_EQ(h->Height, 4);
}

TEST(Config, OrientationFiveToEightSwapsTheSize) {
  const Bytes plain = ti::Jpeg(ti::Solid(40, 30, 0xFFFFFFFF));
  for (int o = 1; o <= 8; ++o) {
    // The tag is added to the same JPEG each time, so only the orientation can change the reported
    // size.
    auto h = configOf(ti::InsertAfterSoi(plain, ti::ExifSegment(o, o % 2 == 0)));
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->Width, o >= 5 ? 30 : 40) << o;
    EXPECT_EQ(h->Height, o >= 5 ? 40 : 30) << o;
  }
}

TEST(Thumbnail, PortraitPhotoWithOrientationSixIsUpright) {
  // Stored landscape, left half red and right half blue; orientation 6 turns it clockwise, so
  // the displayed picture has red on top.
  const Bytes jpeg = ti::InsertAfterSoi(ti::Jpeg(ti::Halves(4000, 3000), 50), ti::ExifSegment(6, false));
  // The stored 4000 by 3000 is fitted to 320 by 240 and then turned, which gives the 240 by 320
  // expected below. The size in the result is that of the whole picture as displayed, not of the
  // thumbnail.
  auto t = thumbOf(jpeg);
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_EQ(t->Width, 3000);
  EXPECT_EQ(t->Height, 4000);
  EXPECT_LE(t->Jpeg.size(), 24576u);
  const Picture shown = decoded(t->Jpeg);
  EXPECT_EQ(shown.Width, 240);
  EXPECT_EQ(shown.Height, 320);
  // Sampling at a tenth and nine tenths keeps clear of the seam between the colours in the middle.
  EXPECT_TRUE(near(colourAt(shown, 0.5, 0.1), 0xFF0000));
  EXPECT_TRUE(near(colourAt(shown, 0.5, 0.9), 0x0000FF));
  // The turn is now in the pixels; a tag left in the output would make a viewer turn the picture
  // again.
  EXPECT_EQ(orientation(t->Jpeg), 1);
}

TEST(Thumbnail, FitNeverEnlarges) {
  struct Case { int w, h, side, tw, th; };
  // The thin pictures test the floor of one pixel: 320 * 1 / 5000 is 0 in whole numbers. The 100
  // by 50 and 320 by 320 pictures must keep their size.
  const Case cases[] = {
      {100, 50, 320, 100, 50}, {1, 5000, 320, 1, 320}, {5000, 1, 320, 320, 1},
      {640, 480, 320, 320, 240}, {480, 640, 320, 240, 320}, {320, 320, 320, 320, 320},
  };
  for (const Case& c : cases) {
    auto t = thumbOf(ti::Png(ti::Solid(c.w, c.h, 0x808080FF)));
    ASSERT_TRUE(t.ok()) << c.w << "x" << c.h;
    const Picture p = decoded(t->Jpeg);
    EXPECT_EQ(p.Width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(p.Height, c.th) << c.w << "x" << c.h;
  }
}

TEST(Thumbnail, TransparencyBecomesWhite) {
  // Both halves hold black and differ only in alpha, the lowest byte, so the white on the left can
  // come only from blending with the background.
  const Picture half = ti::Make(64, 64, [](int x, int) { return x < 32 ? 0x00000000u : 0x000000FFu; });
  auto t = thumbOf(ti::Png(half));
  ASSERT_TRUE(t.ok());
  const Picture p = decoded(t->Jpeg);
  EXPECT_TRUE(near(colourAt(p, 0.1, 0.5), 0xFFFFFF));
  EXPECT_TRUE(near(colourAt(p, 0.9, 0.5), 0x000000));
}

TEST(Thumbnail, EveryFormatDecodes) {
  const Picture p = ti::Halves(50, 20);
  for (const Bytes& b : {ti::Jpeg(p), ti::Png(p), ti::Gif(50, 20), ti::Webp(p, false),
                         ti::Webp(p, true), ti::Bmp(p)}) {
    auto t = thumbOf(b);
    ASSERT_TRUE(t.ok()) << t.error().Text();
    // This size comes from the header read by Config, so the test covers header and decoder for
    // each format.
    EXPECT_EQ(t->Width, 50);
    EXPECT_EQ(t->Height, 20);
  }
}

TEST(Thumbnail, DecodedColoursSurvive) {
  const Picture p = ti::Halves(40, 40);
  // The colours are compared exactly, which is why lossy JPEG and WebP are left out here.
  for (const Bytes& b : {ti::Png(p), ti::Webp(p, true), ti::Bmp(p)}) {
    auto pic = decodeBytes(b);
    ASSERT_TRUE(pic.ok()) << pic.error().Text();
    EXPECT_EQ(colourAt(*pic, 0, 0), 0xFF0000u);
    EXPECT_EQ(colourAt(*pic, 1, 1), 0x0000FFu);
  }
}

TEST(Thumbnail, TooManyBytesAfterFourAttempts) {
  // Noise does not compress: no attempt fits in 200 bytes.
  uint32_t seed = 1;
  const Picture noise = ti::Make(300, 300, [&](int, int) {
    // A fixed seed gives the same noise on each run. Unsigned arithmetic wraps by definition, and
    // the lowest byte is replaced by 0xFF to keep the pixels opaque.
    seed = seed * 1103515245u + 12345u;
    return (seed & 0xFFFFFF00u) | 0xFF;
  });
  // The picture is smaller than 320, so two attempts keep 300 by 300 and the others shrink it to
  // 240 and 160.
  auto t = thumbOf(ti::Png(noise), 320, 200);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Text(), "media: picture is too large to decode safely");
}

TEST(Rotate, EveryOrientation) {
  // A 3 by 2 picture whose pixels are numbered; each orientation must move pixel (x, y) where
  // the EXIF table says.
  const Picture src = ti::Make(3, 2, [](int x, int y) { return uint32_t(y * 3 + x) << 24 | 0xFF; });
  const int W = 3, H = 2;
  for (int o = 1; o <= 8; ++o) {
    const Picture out = rotate(src, o);
    ASSERT_EQ(out.Width, o >= 5 ? H : W) << o;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        // The target of source pixel (x, y). Orientation 6 sends (0, 0) to (1, 0), the top right
        // corner of the turned 2 by 3 picture.
        int tx = x, ty = y;
        switch (o) {
          case 2: tx = W - 1 - x; break;
          case 3: tx = W - 1 - x; ty = H - 1 - y; break;
          case 4: ty = H - 1 - y; break;
          case 5: tx = y; ty = x; break;
          case 6: tx = H - 1 - y; ty = x; break;
          case 7: tx = H - 1 - y; ty = W - 1 - x; break;
          case 8: tx = y; ty = W - 1 - x; break;
        }
        EXPECT_EQ(out.Row(ty)[4 * tx], y * 3 + x) << "orientation " << o;
      }
    }
  }
  // A value outside 1 to 8 must leave the width as it was.
  EXPECT_EQ(rotate(src, 9).Width, 3);
}

TEST(Resample, AveragesEveryCoveredPixel) {
  // Alternating black and white columns shrunk 4:1 come out mid-grey, not black or white.
  const Picture stripes = ti::Make(400, 4, [](int x, int) { return x % 2 ? 0xFFFFFFFFu : 0x000000FFu; });
  // Each output column covers four source columns, two black and two white, with a mean of 127.5.
  // Picking single pixels would give 0 or 255. The two outermost columns on each side are not
  // checked.
  const Picture out = resampleOnWhite(stripes, 100, 1);
  for (int x = 2; x < 98; ++x) EXPECT_NEAR(out.Row(0)[4 * x], 128, 12) << x;
}

TEST(SafeInline, AcceptsAndReencodes) {
  const Bytes png = ti::Png(ti::Halves(60, 40));
  auto out = SafeInline(png);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  // The output must be newly encoded, not the received bytes passed through.
  EXPECT_NE(*out, png);
  const Picture p = decoded(*out);
  EXPECT_EQ(p.Width, 60);
  EXPECT_EQ(p.Height, 40);
  // A side of exactly 1024 is still accepted; 1025 is refused in the next test.
  EXPECT_TRUE(SafeInline(ti::Jpeg(ti::Solid(1024, 8, 0xFFFFFFFF))).ok());
}

TEST(SafeInline, Rejects) {
  Bytes big = ti::Jpeg(ti::Solid(8, 8, 0xFFFFFFFF));
  // Zeros after a valid 8 by 8 JPEG leave its header as it was, so it is the length, one byte
  // above the limit, that gets it refused.
  big.resize(65537, 0);
  Bytes truncated = ti::Png(ti::Halves(60, 40));
  truncated.resize(truncated.size() / 2);
  struct Case { const char* what; Bytes bytes; };
  // The bare PNG header passes the format and size checks, so its refusal has to come from the
  // decoder.
  const Case cases[] = {
      {"1025 by 10", ti::Png(ti::Solid(1025, 10, 0xFFFFFFFF))},
      {"a GIF", ti::Gif(10, 10)},
      {"65,537 bytes", big},
      {"empty", {}},
      {"a header only", ti::PngHeader(10, 10, 8, 6)},
      {"truncated", truncated},
  };
  for (const Case& c : cases) {
    auto out = SafeInline(c.bytes);
    ASSERT_FALSE(out.ok()) << c.what;
    // One text serves for every reason, so the caller cannot tell a wrong size from damaged data.
    EXPECT_EQ(out.error().Text(), "media: inline thumbnail rejected") << c.what;
  }
}

TEST(Decode, MalformedAndTruncatedFilesGiveErrors) {
  const Picture p = ti::Halves(64, 48);
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"jpeg", ti::Jpeg(p)}, {"progressive jpeg", ti::Jpeg(p, 90, true)}, {"png", ti::Png(p)},
      {"gif", ti::Gif(64, 48)}, {"webp", ti::Webp(p, false)}, {"lossless webp", ti::Webp(p, true)},
      {"bmp", ti::Bmp(p)},
  };
  for (const auto& [what, file] : files) {
    // The cuts fall both in the picture data and near the header, and each must be an error, not a
    // partly filled picture.
    for (size_t keep : {file.size() / 2, file.size() * 3 / 4, size_t{30}, size_t{12}}) {
      Bytes cut(file.begin(), file.begin() + std::min(keep, file.size()));
      EXPECT_FALSE(decodeBytes(cut).ok()) << what << " cut to " << keep;
    }
    Bytes garbled = file;
    // The first 20 bytes stay intact so that the signature is still recognised and the damage
    // reaches the decoder itself.
    for (size_t i = 20; i < garbled.size(); i += 7) garbled[i] ^= 0x5A;
    (void)decodeBytes(garbled);  // may decode to noise; must not crash
  }
}

TEST(Decode, LibraryFaultsAreErrorsNotExits) {
  // A frame header declaring 0 components makes libjpeg raise a fatal error, which must come
  // back as a value.
  Bytes bad = {0xFF, 0xD8, 0xFF, 0xC0, 0, 8, 8, 0, 16, 0, 16, 0, 0xFF, 0xD9};
  auto p = decodeBytes(bad);
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().Text().find("media: jpeg: "), std::string::npos) << p.error().Text();
}

TEST(Decode, TheDecoderLimitsAreCheckedBeforeDecoding) {
  // A real JPEG whose frame header claims 8000 by 6000.
  Bytes jpeg = ti::Jpeg(ti::Solid(16, 16, 0xFFFFFFFF));
  // From the marker at i the length takes two bytes and the precision one, so the height is at i +
  // 5 and the width at i + 7, high byte first. 6000 is written as 0x17 0x70. The loop bound keeps
  // these writes inside the file.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 6000 >> 8, jpeg[i + 6] = 6000 & 0xFF, jpeg[i + 7] = 8000 >> 8, jpeg[i + 8] = 8000 & 0xFF;
      break;
    }
  }
  auto p = decodeBytes(jpeg);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.error().Is(ErrTooLarge));
}

TEST(DecodeGuard, TwoDecodesRunOneAfterTheOther) {
  const Bytes png = ti::Png(ti::Solid(16, 16, 0xFFFFFFFF));
  auto slot = takeDecodeSlot();
  auto other = std::async(std::launch::async, [&] { return decodeBytes(png).ok(); });
  // While this test holds the slot the other decode cannot finish.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The slot must be released before waiting for the result. The other decode needs it to finish,
  // and a future from std::async also waits in its destructor, which runs before that of slot.
  slot.unlock();
  EXPECT_TRUE(other.get());
}

}  // namespace
}  // namespace velmora::media
