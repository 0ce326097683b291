// The optional recompression of a photo into a smaller JPEG before it is sent, at the level the
// user chose ("balanced" or "strong"). Every failure means "send the file as it is".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "media/reader.h"

namespace velmora::media {

struct ShrinkLevel {
  int Side;
  int Quality;
};
// The level of that name, or none ("off" and unknown names).
std::optional<ShrinkLevel> shrinkLevel(std::string_view name);

// The size as displayed that a w by h picture (as displayed) gets at that level.
std::pair<int64_t, int64_t> shrinkTarget(int64_t w, int64_t h, ShrinkLevel level);

inline constexpr int64_t kRecompressAbove = 409600;

struct Shrunk {
  base::Bytes Jpeg;
  std::string Name;
  bool Ok = false;  // false: not shrunk, send the original
};

Shrunk Shrink(ReadSeeker& r, int64_t size, std::string_view name, std::string_view level);

// The name without its extension followed by ".jpg"; "photo.jpg" when nothing remains.
std::string shrunkName(std::string_view name);

}  // namespace velmora::media
