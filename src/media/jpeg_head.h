// Readers of a JPEG's head (at most its first 64 KiB) that never decode: a walker over the marker
// segments before the first scan, whether the frame is progressive, and the EXIF orientation.
#pragma once

#include <cstdint>
#include <functional>

#include "base/bytes.h"

namespace velmora::media {

// Calls `visit` (marker, payload) for each segment until it answers false or the walk ends.
void jpegSegments(base::BytesView head,
                  const std::function<bool(uint8_t marker, base::BytesView payload)>& visit);
// True when a progressive frame header comes before the first scan.
bool progressive(base::BytesView head);
// The EXIF orientation 1 to 8; 1 when absent or unreadable.
int orientation(base::BytesView head);

}  // namespace velmora::media
