// The format decoders behind `decode` (each takes the whole file in memory and gives RGBA) and
// the JPEG encoder. Library failures come back as ordinary errors; the decode limits are checked
// again on each decoder's own reading of the header before any pixel memory is taken.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "media/picture.h"

namespace velmora::media {

base::Result<Picture> decodeJpeg(base::BytesView data);
base::Result<Picture> decodePng(base::BytesView data);
base::Result<Picture> decodeGif(base::BytesView data);
base::Result<Picture> decodeWebp(base::BytesView data);
base::Result<Picture> decodeBmp(base::BytesView data);

// Baseline JPEG of an RGBA picture (alpha ignored) at quality 1 to 100.
base::Result<base::Bytes> encodeJpeg(const Picture& picture, int quality);

}  // namespace velmora::media
