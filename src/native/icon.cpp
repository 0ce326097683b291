/*
 * Decodes the program's PNG icons with libpng's simplified API, which reads the size first, then
 * takes the wanted format, and writes the pixels last.
 */
#include "native/icon.h"

#include <png.h>

namespace velmora::native {

std::vector<Pixmap> IconPixmaps() {
  std::vector<Pixmap> out;
  for (const auto& png : IconPNGs()) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.Data, png.Bytes)) continue;
    image.format = PNG_FORMAT_ARGB;
    Pixmap p;
    p.Width = int(image.width);
    p.Height = int(image.height);
    // Width times height times 4: a 16x16 icon takes 1024 bytes.
    p.ARGB.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.ARGB.data(), 0, nullptr)) {
      png_image_free(&image);
      continue;
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace velmora::native
