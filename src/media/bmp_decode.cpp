// Uncompressed Windows bitmaps: 8-bit with a palette, 24-bit, and 32-bit (with alpha only when a
// version 4 or 5 header gives an alpha mask). Written here because the format is small.
#include "base/format.h"
#include "media/codecs.h"
#include "media/header.h"

namespace velmora::media {
namespace {

// Joins four bytes, lowest first, so 36 00 00 00 in hex gives 54. It has no bounds check of its
// own, so a size test has to come before the call.
uint32_t le32(base::BytesView d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
         uint32_t(d[at + 3]) << 24;
}

const base::Error errTruncated = base::Error::New("media: bmp: truncated picture");

}  // namespace

// The dimensions and format come from readHeader, while the layout fields are read here from the
// raw bytes.
base::Result<Picture> decodeBmp(base::BytesView d) {
  ImageHeader header;
  if (readHeader(d, header) != HeaderRead::kOk || header.Format != "bmp") {
    return base::Error::New("media: bmp: unsupported header");
  }
  VELMORA_TRY(checkDecodeLimits(header.Width, header.Height, bytesPerPixel(header.Model)));
  if (d.size() < 54) return errTruncated;
  const uint32_t infoSize = le32(d, 14);
  // A negative height means the rows are stored top first; otherwise the bottom row comes first.
  const bool topDown = static_cast<int32_t>(le32(d, 22)) < 0;
  const uint32_t bpp = d[28] | uint32_t(d[29]) << 8;
  const uint32_t compression = le32(d, 30);
  const uint64_t offset = le32(d, 10);

  bool useAlpha = false;
  if (compression == 3) {
    if (d.size() < 66) return errTruncated;
    if (le32(d, 54) != 0xFF0000 || le32(d, 58) != 0xFF00 || le32(d, 62) != 0xFF) {
      return base::Error::New("media: bmp: unsupported colour masks");
    }
    useAlpha = infoSize >= 108 && le32(d, 66) == 0xFF000000u;
  }

  uint8_t palette[256][3] = {};
  uint32_t colours = 0;
  if (bpp == 8) {
    colours = le32(d, 46);
    // Zero stands for a full palette of 256 entries.
    if (colours == 0) colours = 256;
    if (colours > 256) return base::Error::New("media: bmp: bad palette size");
    // The palette follows the 14-byte file header and the info header: with infoSize 40 it starts
    // at 54, and 256 entries of 4 bytes need 1,078 bytes in all. The sum is 64-bit, so a huge
    // infoSize cannot wrap past the test below.
    const uint64_t at = 14 + uint64_t(infoSize);
    if (at + 4 * uint64_t(colours) > d.size()) return errTruncated;
    for (uint32_t k = 0; k < colours; ++k) {
      palette[k][0] = d[at + 4 * k + 2];
      palette[k][1] = d[at + 4 * k + 1];
      palette[k][2] = d[at + 4 * k];
    }
  }

  Picture pic;
  pic.Width = static_cast<int>(header.Width);
  pic.Height = static_cast<int>(header.Height);
  // Rows are padded to 4 bytes: 5 pixels of 24 bits take 120 bits, and (120 + 31) / 32 * 4 gives
  // 16.
  const uint64_t stride = (uint64_t(pic.Width) * bpp + 31) / 32 * 4;
  if (offset > d.size() || stride * uint64_t(pic.Height) > d.size() - offset) return errTruncated;
  pic.Pixels.resize(size_t(pic.Width) * size_t(pic.Height) * 4);
  for (int row = 0; row < pic.Height; ++row) {
    const uint8_t* in = d.data() + offset + stride * uint64_t(row);
    uint8_t* out = pic.Row(topDown ? row : pic.Height - 1 - row);
    for (int x = 0; x < pic.Width; ++x, out += 4) {
      if (bpp == 8) {
        const uint8_t index = in[x];
        // Compared with the file's own count, since entries past it hold no colour from the file.
        if (index >= colours) return base::Error::New("media: bmp: pixel outside the palette");
        out[0] = palette[index][0];
        out[1] = palette[index][1];
        out[2] = palette[index][2];
        out[3] = 255;
      } else {
        const uint8_t* px = in + size_t(x) * (bpp / 8);
        out[0] = px[2];
        out[1] = px[1];
        out[2] = px[0];
        // Without an alpha mask the fourth byte is padding, so the pixel is made opaque.
        out[3] = (bpp == 32 && useAlpha) ? px[3] : 255;
      }
    }
  }
  return pic;
}

}  // namespace velmora::media
