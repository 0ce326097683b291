// A decoded picture (straight, not premultiplied, 8-bit RGBA rows) and what a header tells about
// one before it is decoded: format, colour model and size, checked against the decode limits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmora::media {

struct Picture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // Width * Height * 4 bytes, RGBA

  uint8_t* Row(int y) { return Pixels.data() + size_t(y) * size_t(Width) * 4; }
  const uint8_t* Row(int y) const { return Pixels.data() + size_t(y) * size_t(Width) * 4; }
  // True when no pixel has alpha below 255.
  bool Opaque() const;
};

// The colour models a header can report; they decide the memory a decode would take.
enum class ColorModel { kRGBA64, kGray16, kGray, kAlpha, kYCbCr, kPalette, kOther };

struct ImageHeader {
  std::string Format;  // "jpeg", "png", "gif", "webp" or "bmp"
  ColorModel Model = ColorModel::kOther;
  int64_t Width = 0;
  int64_t Height = 0;
};

int bytesPerPixel(ColorModel m);

inline constexpr int64_t kMaxSide = 30000;
inline constexpr int64_t kMaxPixels = 40000000;
inline constexpr int64_t kMaxDecodeBytes = 201326592;  // 192 MiB
inline constexpr int kProgressiveBytesPerPixel = 16;

// ErrTooLarge unless the size lies within the decode limits at that many bytes per pixel.
base::Status checkDecodeLimits(int64_t width, int64_t height, int bytesPerPixel);

}  // namespace velmora::media
