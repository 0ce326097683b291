// The description of an attachment before it is sent: kind, media type, picture size, playing
// time and a small inline JPEG thumbnail. Never fails; what cannot be read stays empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "media/reader.h"

namespace velmora::media {

inline constexpr int kInlineThumbSide = 320;
inline constexpr size_t kInlineThumbMaxBytes = 24576;

struct ProbeResult {
  std::string Kind;
  std::string Mime;
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t Duration = 0;  // milliseconds
  base::Bytes Thumb;
};

ProbeResult Probe(ReaderAt& r, int64_t size, std::string_view name);

}  // namespace velmora::media
