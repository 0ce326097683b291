/*
 * Tells whether a picture is fully opaque, and turns a header's size and colour model into a
 * decision on whether decoding would fit the limits.
 */
#include "media/picture.h"

#include "media/errors.h"

namespace velmora::media {

bool Picture::Opaque() const {
  for (size_t i = 3; i < Pixels.size(); i += 4) {
    if (Pixels[i] != 255) return false;
  }
  return true;
}

int bytesPerPixel(ColorModel m) {
  switch (m) {
    case ColorModel::kRGBA64: return 8;
    case ColorModel::kGray16: return 2;
    case ColorModel::kGray: return 1;
    case ColorModel::kAlpha: return 1;
    case ColorModel::kYCbCr: return 3;
    case ColorModel::kPalette: return 1;
    case ColorModel::kOther: return 4;
  }
  return 4;
}

base::Status checkDecodeLimits(int64_t width, int64_t height, int bpp) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return ErrTooLarge;
  const int64_t pixels = width * height;  // at most 9e8: no overflow
  // At 8 bytes per pixel the byte limit is the tighter one: it allows 25,165,824 pixels, not
  // 40,000,000.
  if (pixels > kMaxPixels || pixels * bpp > kMaxDecodeBytes) return ErrTooLarge;
  return base::Status::Ok();
}

}  // namespace velmora::media
