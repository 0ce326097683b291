// The playing time of an MP4 or QuickTime file, read from its movie header through random access
// (16 bytes per box walked), so the media data of a large video is never read.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "media/reader.h"

namespace velmora::media {

struct foundBox {
  int64_t body = 0;
  int64_t end = 0;
  bool found = false;
};
// The first box of `type` among at most 4,096 boxes in [start, end).
foundBox findBox(ReaderAt& r, int64_t start, int64_t end, std::string_view type);

// Milliseconds, rounded down; ErrNoDuration when the movie header is missing or implausible.
base::Result<uint64_t> MP4Duration(ReaderAt& r, int64_t size);

}  // namespace velmora::media
