// WebP (still pictures; the first frame of an animation is not extracted) through libwebp.
#include <webp/decode.h>

#include "base/format.h"
#include "media/codecs.h"
#include "media/header.h"

namespace velmora::media {

base::Result<Picture> decodeWebp(base::BytesView data) {
  ImageHeader header;
  if (readHeader(data, header) != HeaderRead::kOk || header.Format != "webp") {
    return base::Error::New("media: webp: not a WebP header");
  }
  // The limits come before the allocation, so the header's claimed size cannot make the buffer
  // larger than they allow.
  VELMORA_TRY(checkDecodeLimits(header.Width, header.Height, bytesPerPixel(header.Model)));
  Picture pic;
  pic.Width = static_cast<int>(header.Width);
  pic.Height = static_cast<int>(header.Height);
  pic.Pixels.resize(size_t(pic.Width) * size_t(pic.Height) * 4);
  // Rows are packed with a stride of Width * 4. libwebp gets the buffer's size and returns null if
  // the data is damaged or the picture does not fit.
  if (!WebPDecodeRGBAInto(data.data(), data.size(), pic.Pixels.data(), pic.Pixels.size(),
                          pic.Width * 4)) {
    return base::Error::New("media: webp: invalid or unsupported picture");
  }
  return pic;
}

}  // namespace velmora::media
