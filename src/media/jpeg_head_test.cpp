/*
 * Checks the segment walk on short byte strings written out by hand, and the progressive and
 * orientation readers on generated JPEGs. The Exif cases start from a good segment and change a
 * single byte, so each one reaches a particular early exit of the orientation reader.
 */
#include "media/jpeg_head.h"

#include <gtest/gtest.h>

#include "media/testimages.h"

namespace velmora::media {
namespace {

using base::Bytes;
namespace ti = testimages;

// Records the markers visited, in order, and never stops the walk itself.
std::vector<uint8_t> markers(const Bytes& head) {
  std::vector<uint8_t> seen;
  jpegSegments(head, [&](uint8_t m, base::BytesView) {
    seen.push_back(m);
    return true;
  });
  return seen;
}

TEST(JpegSegments, WalksFillBytesAndStopsAtBadLengths) {
  // The doubled 0xFF before 0xE0 is fill. 0xE0 has length 4 with payload 1, 2; 0xFE has length 2
  // and no payload; 0xDA ends the walk unvisited.
  const Bytes withFill = {0xFF, 0xD8, 0xFF, 0xFF, 0xE0, 0, 4, 1, 2, 0xFF, 0xFE, 0, 2, 0xFF, 0xDA, 0, 0};
  EXPECT_EQ(markers(withFill), (std::vector<uint8_t>{0xE0, 0xFE}));
  // A length of 1 cannot cover its own two bytes, so the walk ends before 0xFE.
  const Bytes lengthOne = {0xFF, 0xD8, 0xFF, 0xE0, 0, 1, 0xFF, 0xFE, 0, 2, 0, 0};
  EXPECT_TRUE(markers(lengthOne).empty());
  // 0xE1 claims 40 bytes where four remain, counting the length itself, so 0xE0 is the last one
  // seen.
  const Bytes pastEnd = {0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0xFF, 0xE1, 0, 40, 0, 0};
  EXPECT_EQ(markers(pastEnd), (std::vector<uint8_t>{0xE0}));
  EXPECT_TRUE(markers({0xFF, 0xD8, 0xFF}).empty());
  EXPECT_TRUE(markers({0x89, 'P', 'N', 'G', 0, 0}).empty());
}

TEST(JpegSegments, VisitorStopsTheWalk) {
  const Bytes head = {0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0xFF, 0xE1, 0, 2, 0, 0};
  int visits = 0;
  // The first call makes visits 1 and answers false; a walk that ignored this would go on to 0xE1
  // and count 2.
  jpegSegments(head, [&](uint8_t, base::BytesView) { return ++visits < 1; });
  EXPECT_EQ(visits, 1);
}

TEST(Progressive, FrameMarkers) {
  const Picture p = ti::Solid(16, 16, 0x808080FF);
  EXPECT_TRUE(progressive(ti::Jpeg(p, 80, true)));
  EXPECT_FALSE(progressive(ti::Jpeg(p, 80, false)));
  for (uint8_t m : {0xC2, 0xC6, 0xCA, 0xCE}) EXPECT_TRUE(progressive(ti::JpegHeader(8, 8, m))) << int(m);
  // Baseline, extended, lossless and arithmetic sequential frames, none of them progressive.
  for (uint8_t m : {0xC0, 0xC1, 0xC3, 0xC9}) EXPECT_FALSE(progressive(ti::JpegHeader(8, 8, m))) << int(m);
}

TEST(Orientation, ExifBlocks) {
  const Bytes jpeg = ti::Jpeg(ti::Solid(8, 8, 0xFFFFFFFF));
  EXPECT_EQ(orientation(jpeg), 1);
  EXPECT_EQ(orientation(ti::InsertAfterSoi(jpeg, ti::ExifSegment(8, true))), 8);
  EXPECT_EQ(orientation(ti::InsertAfterSoi(jpeg, ti::ExifSegment(6, false))), 6);
  // 9 and 0 lie just outside the range 1 to 8 and fall back to 1.
  EXPECT_EQ(orientation(ti::InsertAfterSoi(jpeg, ti::ExifSegment(9, true))), 1);
  EXPECT_EQ(orientation(ti::InsertAfterSoi(jpeg, ti::ExifSegment(0, true))), 1);

  // Only the first Exif block counts, even when it holds no orientation.
  Bytes noTag = ti::ExifSegment(3, false);
  // Marker and length take 4 bytes, the Exif prefix 6, the TIFF header 8 and the entry count 2, so
  // byte 20 is the low byte of the first tag. 0x0113 is one above the orientation tag, 274 or
  // 0x0112.
  noTag[4 + 6 + 10] = 0x13;  // the entry's tag becomes 0x0113
  Bytes both = ti::InsertAfterSoi(jpeg, ti::ExifSegment(5, false));
  // Inserted last, so it ends up in front of the block that holds 5.
  both = ti::InsertAfterSoi(both, noTag);
  EXPECT_EQ(orientation(both), 1);

  // A byte order mark other than II or MM.
  Bytes badOrder = ti::ExifSegment(6, false);
  // Byte 10 is where the TIFF structure begins.
  badOrder[10] = 'X';
  EXPECT_EQ(orientation(ti::InsertAfterSoi(jpeg, badOrder)), 1);

  // A directory offset below 8, or pointing outside the segment.
  Bytes lowOffset = ti::ExifSegment(6, false);
  // Byte 14 is the low byte of the directory offset, which becomes 4.
  lowOffset[14] = 4;
  EXPECT_EQ(orientation(ti::InsertAfterSoi(jpeg, lowOffset)), 1);
  Bytes farOffset = ti::ExifSegment(6, false);
  // The second byte of the offset; 0x7F there adds 32512.
  farOffset[15] = 0x7F;
  EXPECT_EQ(orientation(ti::InsertAfterSoi(jpeg, farOffset)), 1);

  // An entry count larger than the segment holds: the first entry still counts.
  Bytes manyEntries = ti::ExifSegment(7, false);
  // Byte 18 is the low byte of the entry count. Fifty entries would need 600 bytes, but the
  // orientation is found in the first.
  manyEntries[18] = 50;
  EXPECT_EQ(orientation(ti::InsertAfterSoi(jpeg, manyEntries)), 7);
}

}  // namespace
}  // namespace velmora::media
