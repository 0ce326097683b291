// Small pictures made in code for the media tests, fuzz seeds and benchmarks: each format encoded
// by its own library (BMP by hand), EXIF blocks written byte by byte, and bare headers.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "base/bytes.h"
#include "media/picture.h"

namespace velmora::media::testimages {

using base::Bytes;

// A picture filled by `pixel` (x, y) -> RGBA.
inline Picture Make(int w, int h, const std::function<uint32_t(int, int)>& pixel) {
  // Rows are packed without padding, which the PNG and WebP encoders below rely on. Red is the top
  // byte of the colour and alpha the lowest, so 0xFF0000FF is opaque red.
  Picture p;
  p.Width = w;
  p.Height = h;
  p.Pixels.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t c = pixel(x, y);
      uint8_t* o = p.Row(y) + 4 * size_t(x);
      o[0] = uint8_t(c >> 24);
      o[1] = uint8_t(c >> 16);
      o[2] = uint8_t(c >> 8);
      o[3] = uint8_t(c);
    }
  }
  return p;
}
// Left part `split` columns of `left`, the rest `right`; rows copied, so large ones are cheap.
inline Picture Split(int w, int h, int split, uint32_t left, uint32_t right) {
  Picture p;
  p.Width = w;
  p.Height = h;
  p.Pixels.resize(size_t(w) * size_t(h) * 4);
  // Only row 0 is computed here, so `h` must be at least 1; the other rows are copies of it.
  for (int x = 0; x < w; ++x) {
    const uint32_t c = x < split ? left : right;
    uint8_t* o = p.Pixels.data() + 4 * size_t(x);
    o[0] = uint8_t(c >> 24), o[1] = uint8_t(c >> 16), o[2] = uint8_t(c >> 8), o[3] = uint8_t(c);
  }
  for (int y = 1; y < h; ++y) std::memcpy(p.Row(y), p.Row(0), size_t(w) * 4);
  return p;
}
// With the split at the full width, the right-hand colour is never used.
inline Picture Solid(int w, int h, uint32_t rgba) { return Split(w, h, w, rgba, rgba); }
// Left half red, right half blue: shows orientation after turning.
inline Picture Halves(int w, int h) { return Split(w, h, w / 2, 0xFF0000FFu, 0x0000FFFFu); }

inline Bytes Jpeg(const Picture& p, int quality = 90, bool progressive = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager must be in place before the compressor is created. The standard one ends the
  // process on a fatal error, so no return codes are checked below.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The library allocates the buffer itself; `out` and `size` are final only after
  // jpeg_finish_compress, and the buffer must then be released with free.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = p.Width;
  c.image_height = p.Height;
  c.input_components = 4;
  // The libjpeg-turbo RGBA input format: the fourth byte is skipped, so transparency is lost.
  c.in_color_space = JCS_EXT_RGBA;
  // The defaults depend on the input colour space, so that comes first; quality and progression
  // come after, as the defaults would overwrite them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(p.Row(int(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes b(out, out + size);
  std::free(out);
  return b;
}

// An APP1 "Exif" segment whose first directory holds the orientation tag.
inline Bytes ExifSegment(int orientation, bool bigEndian) {
  Bytes tiff;
  // Both writers follow the chosen byte order; u32 also orders its two halves, so 8 becomes 00 00
  // 00 08 or 08 00 00 00.
  auto u16 = [&](uint32_t v) {
    if (bigEndian) { tiff.push_back(uint8_t(v >> 8)); tiff.push_back(uint8_t(v)); }
    else { tiff.push_back(uint8_t(v)); tiff.push_back(uint8_t(v >> 8)); }
  };
  auto u32 = [&](uint32_t v) {
    if (bigEndian) { u16(v >> 16); u16(v & 0xFFFF); } else { u16(v & 0xFFFF); u16(v >> 16); }
  };
  tiff.push_back(bigEndian ? 'M' : 'I');
  tiff.push_back(bigEndian ? 'M' : 'I');
  u16(42);
  // The first directory starts right after this 8-byte header: two order marks, the 42 and this
  // offset.
  u32(8);
  u16(1);  // one entry
  u16(274);
  u16(3);  // SHORT
  u32(1);
  // A SHORT fills the first two bytes of the four-byte value field in either byte order; the zero
  // after it pads the rest.
  u16(uint32_t(orientation));
  u16(0);
  u32(0);  // no next directory
  Bytes seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  // The length counts its own two bytes but not the marker. With 26 bytes of TIFF data the segment
  // is 36 bytes long and the length is 34, stored high byte first whatever the TIFF order.
  const size_t len = seg.size() - 2;
  seg[2] = uint8_t(len >> 8);
  seg[3] = uint8_t(len);
  return seg;
}

inline Bytes InsertAfterSoi(Bytes jpeg, const Bytes& segment) {
  // SOI takes the first two bytes, so `jpeg` must hold at least those.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

inline Bytes Png(const Picture& p) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = p.Width;
  img.height = p.Height;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Called with no buffer, the function only reports the size needed; the second call writes into
  // a buffer of that size. A row stride of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, p.Pixels.data(), 0, nullptr)) {
    throw std::runtime_error(img.message);
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, p.Pixels.data(), 0, nullptr)) {
    throw std::runtime_error(img.message);
  }
  out.resize(size);
  return out;
}

inline Bytes Gif(int w, int h, bool transparentCorner = false) {
  struct sink { Bytes data; };
  sink s;
  auto write = [](GifFileType* g, const GifByteType* buf, int n) -> int {
    // giflib hands back the pointer given to EGifOpen as UserData; returning `n` reports that all
    // bytes were taken.
    auto* out = static_cast<sink*>(g->UserData);
    out->data.insert(out->data.end(), buf, buf + n);
    return n;
  };
  int err = 0;
  GifFileType* g = EGifOpen(&s, write, &err);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, w, h, 2, 0, map);
  if (transparentCorner) {
    GraphicsControlBlock gcb{};
    // The pattern below uses only colours 0 to 2, so making index 3 transparent affects the corner
    // pixel alone.
    gcb.TransparentColor = 3;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    // A graphics control block applies to the image that follows, so it has to be written before
    // the image descriptor.
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
  }
  EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) line[size_t(x)] = GifPixelType((x == 0 && y == 0 && transparentCorner) ? 3 : (x + y) % 3);
    EGifPutLine(g, line.data(), w);
  }
  // Closing writes the trailer and frees `g`, so the data is complete only from here on. The
  // colour map is still ours to free, as giflib works on its own copy.
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return s.data;
}

inline Bytes Webp(const Picture& p, bool lossless) {
  uint8_t* out = nullptr;
  size_t n = lossless ? WebPEncodeLosslessRGBA(p.Pixels.data(), p.Width, p.Height, p.Width * 4, &out)
                      : WebPEncodeRGBA(p.Pixels.data(), p.Width, p.Height, p.Width * 4, 80, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

// A bottom-up 24-bit bitmap.
inline Bytes Bmp(const Picture& p) {
  // Rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and gets 12.
  const uint32_t stride = (uint32_t(p.Width) * 3 + 3) / 4 * 4;
  const uint32_t dataSize = stride * uint32_t(p.Height);
  Bytes b;
  auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  b.push_back('B');
  b.push_back('M');
  // 54 is the 14-byte file header plus the 40-byte info header, and so also the offset of the
  // pixels.
  u32(54 + dataSize);
  u32(0);
  u32(54);
  u32(40);
  u32(uint32_t(p.Width));
  u32(uint32_t(p.Height));
  u16(1);
  u16(24);
  u32(0);
  u32(dataSize);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  // A positive height in the header means the bottom row comes first, and each pixel is stored as
  // blue, green, red. Alpha is dropped.
  for (int y = p.Height - 1; y >= 0; --y) {
    const uint8_t* row = p.Row(y);
    for (int x = 0; x < p.Width; ++x) {
      b.push_back(row[4 * x + 2]);
      b.push_back(row[4 * x + 1]);
      b.push_back(row[4 * x]);
    }
    for (uint32_t k = uint32_t(p.Width) * 3; k < stride; ++k) b.push_back(0);
  }
  return b;
}

// A PNG signature and IHDR only (its CRC left zero): enough for a header read.
inline Bytes PngHeader(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType) {
  // The chunk length 13 covers two four-byte sizes and five single bytes. The seven zeros at the
  // end are the last three of those bytes and the four-byte CRC.
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  }
  b.insert(b.end(), {depth, colourType, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

// SOI and a frame header only.
inline Bytes JpegHeader(uint32_t w, uint32_t h, uint8_t frameMarker = 0xC0) {
  // The length 17 is 8 fixed bytes plus 3 for each of three components. Height comes before width,
  // and both are cut to 16 bits, so sizes above 65535 do not fit. The final FF DA is the
  // start-of-scan marker, with nothing after it.
  return {0xFF, 0xD8, 0xFF, frameMarker, 0, 17, 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8),
          uint8_t(w), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1, 0xFF, 0xDA};
}

}  // namespace velmora::media::testimages
