// PNG through libpng's simplified API, which keeps libpng's longjmp inside the library and
// reports failures in the image record's message.
#include <png.h>

#include <cstring>

#include "base/format.h"
#include "media/codecs.h"
#include "media/header.h"

namespace velmora::media {
namespace {

// Owns libpng's read state and frees it on each return path of decodePng. Copying is disabled
// because two copies would free the same state.
struct pngImage {
  png_image image;
  pngImage() {
    // libpng requires a zeroed record with its version set before reading begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
  }
  ~pngImage() { png_image_free(&image); }
  pngImage(const pngImage&) = delete;
  pngImage& operator=(const pngImage&) = delete;
};

}  // namespace

base::Result<Picture> decodePng(base::BytesView data) {
  ImageHeader header;
  if (readHeader(data, header) != HeaderRead::kOk || header.Format != "png") {
    return base::Error::New("media: png: not a PNG header");
  }
  // The limits are checked on the header alone, before the pixel buffer is allocated.
  VELMORA_TRY(checkDecodeLimits(header.Width, header.Height, bytesPerPixel(header.Model)));

  pngImage png;
  if (!png_image_begin_read_from_memory(&png.image, data.data(), data.size())) {
    return base::Errorf("media: png: %s", png.image.message);
  }
  // Must precede PNG_IMAGE_SIZE, which derives the buffer size from the format: four bytes per
  // pixel here.
  png.image.format = PNG_FORMAT_RGBA;
  Picture pic;
  pic.Width = static_cast<int>(png.image.width);
  pic.Height = static_cast<int>(png.image.height);
  pic.Pixels.resize(PNG_IMAGE_SIZE(png.image));
  // Row stride 0 means tightly packed rows, the layout Picture::Row relies on.
  if (!png_image_finish_read(&png.image, nullptr, pic.Pixels.data(), 0, nullptr)) {
    return base::Errorf("media: png: %s", png.image.message);
  }
  return pic;
}

}  // namespace velmora::media
