/*
 * Walks the marker segments of a JPEG head and answers two questions from them without decoding.
 * jpegSegments does the walking and hands each complete segment to a callback; progressive and
 * orientation are callbacks that stop it once they have their answer. Broken or cut-off data ends
 * the walk quietly, so both then fall back to their defaults, false and 1.
 */
#include "media/jpeg_head.h"

namespace velmora::media {

void jpegSegments(base::BytesView head,
                  const std::function<bool(uint8_t, base::BytesView)>& visit) {
  if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) return;
  size_t i = 2;
  // i stays within head.size(), because the length check below comes before each jump, so this
  // cannot wrap.
  while (head.size() - i >= 4) {
    if (head[i] != 0xFF) return;
    const uint8_t marker = head[i + 1];
    if (marker == 0xD9 || marker == 0xDA) return;
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    const size_t l = (size_t(head[i + 2]) << 8) | head[i + 3];
    // A segment that runs past the head is not visited, not even in part.
    if (l < 2 || i + 2 + l > head.size()) return;
    if (!visit(marker, head.subspan(i + 4, l - 2))) return;
    i += 2 + l;
  }
}

bool progressive(base::BytesView head) {
  bool found = false;
  jpegSegments(head, [&](uint8_t marker, base::BytesView) {
    // The four frame types that are progressive, with Huffman or arithmetic coding, plain or
    // differential.
    if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE) {
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

namespace {

// The orientation tag of the first image directory of a TIFF structure, or 1.
int tiffOrientation(base::BytesView tiff) {
  if (tiff.size() < 8) return 1;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    little = false;
  } else {
    return 1;
  }
  // Neither this nor u32 checks bounds; the size tests before each use do.
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? (uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8)
                  : (uint32_t(tiff[at]) << 8 | uint32_t(tiff[at + 1]));
  };
  auto u32 = [&](size_t at) -> uint64_t {
    return little ? (u16(at) | uint64_t(u16(at + 2)) << 16) : (uint64_t(u16(at)) << 16 | u16(at + 2));
  };
  const uint64_t ifd = u32(4);
  // The offset is held in 64 bits, so adding 2 cannot wrap even for 0xFFFFFFFF.
  if (ifd < 8 || ifd + 2 > tiff.size()) return 1;
  const uint64_t count = u16(static_cast<size_t>(ifd));
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t entry = ifd + 2 + 12 * k;
    // Checked per entry instead of once for the count, so an exaggerated count does not hide the
    // entries that are there.
    if (entry + 12 > tiff.size()) return 1;
    if (u16(static_cast<size_t>(entry)) == 274) {
      // The value is a 16-bit number in the first two bytes of the entry's value field, which
      // starts at byte 8.
      const uint32_t v = u16(static_cast<size_t>(entry + 8));
      return (v >= 1 && v <= 8) ? static_cast<int>(v) : 1;
    }
  }
  return 1;
}

}  // namespace

int orientation(base::BytesView head) {
  int result = 1;
  jpegSegments(head, [&](uint8_t marker, base::BytesView payload) {
    static constexpr uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    // Six bytes of Exif prefix plus the eight-byte TIFF header.
    if (marker != 0xE1 || payload.size() < 14) return true;
    for (size_t k = 0; k < 6; ++k) {
      if (payload[k] != kExif[k]) return true;
    }
    result = tiffOrientation(payload.subspan(6));
    return false;
  });
  return result;
}

}  // namespace velmora::media
