// Scaling and turning of decoded pictures. The scaler uses a bilinear (tent) kernel widened by
// the reduction factor, so every covered source pixel counts, and composites over opaque white.
#pragma once

#include "media/picture.h"

namespace velmora::media {

// `src` resampled to width by height on an opaque white canvas.
Picture resampleOnWhite(const Picture& src, int width, int height);
// The picture as displayed under an EXIF orientation; outside 2 to 8 it is returned unchanged.
Picture rotate(Picture picture, int orientation);

}  // namespace velmora::media
