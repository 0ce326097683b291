// Header reads with the decode limits (`Config`), JPEG thumbnails and previews of pictures
// (`Thumbnail`), and the check that turns a received inline thumbnail into a fresh JPEG
// (`SafeInline`).
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "media/picture.h"
#include "media/reader.h"

namespace velmora::media {

inline constexpr size_t kHeadLen = 65536;

// Format, colour model and size as displayed (EXIF orientation applied), within the decode limits.
base::Result<ImageHeader> Config(ReadSeeker& r);

struct Thumb {
  base::Bytes Jpeg;
  int64_t Width = 0;   // of the whole picture as displayed
  int64_t Height = 0;
};
base::Result<Thumb> Thumbnail(ReadSeeker& r, int side, size_t maxBytes);

base::Result<base::Bytes> SafeInline(base::BytesView bytes);

// A JPEG of the picture turned by `orientation`, fitted within side by side, of at most maxBytes.
base::Result<base::Bytes> encode(const Picture& picture, int orientation, int side, size_t maxBytes);

}  // namespace velmora::media
