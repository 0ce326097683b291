// The first frame of a GIF through giflib, drawn onto the logical screen (transparent where the
// frame does not cover it). giflib reports failures as return codes, never by jumping.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/format.h"
#include "media/codecs.h"

namespace velmora::media {
namespace {

// Read position over the caller's bytes, which are borrowed and not copied. giflib keeps a pointer
// to this struct as UserData, so it has to outlive the GIF handle; decodeGif declares it before
// the handle for that reason.
struct memorySource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int readMemory(GifFileType* gif, GifByteType* buf, int n) {
  auto* src = static_cast<memorySource*>(gif->UserData);
  // pos never passes size, because k is capped at what is left, so the subtraction cannot wrap. A
  // negative n counts as 0, and at the end of the data the result is 0, which giflib sees as a
  // short read.
  const size_t k = std::min(static_cast<size_t>(n < 0 ? 0 : n), src->size - src->pos);
  if (k > 0) std::memcpy(buf, src->data + src->pos, k);
  src->pos += k;
  return static_cast<int>(k);
}

struct gifCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};

base::Error gifFailure(int code) {
  const char* text = GifErrorString(code);
  return base::Errorf("media: gif: %s", text ? text : "unknown error");
}

}  // namespace

base::Result<Picture> decodeGif(base::BytesView data) {
  memorySource src{data.data(), data.size(), 0};
  int err = 0;
  std::unique_ptr<GifFileType, gifCloser> gif(DGifOpen(&src, readMemory, &err));
  if (!gif) return gifFailure(err);
  // The size comes from the file, so it is checked before the pixel buffer below is allocated from
  // it.
  VELMORA_TRY(checkDecodeLimits(gif->SWidth, gif->SHeight, bytesPerPixel(ColorModel::kPalette)));

  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gifFailure(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return base::Error::New("media: gif: no picture in file");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return gifFailure(gif->Error);
      // giflib puts the sub-block's length in ext[0] and its data from ext[1] on; a graphics
      // control block needs four data bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        // A control block without the transparency flag yields -1 here, which matches no index, so
        // it also cancels an earlier block's colour.
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read before the next record can be; giflib sets ext to
      // null at the terminator.
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return gifFailure(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gifFailure(gif->Error);
    const GifImageDesc& desc = gif->Image;
    const int64_t left = desc.Left, top = desc.Top, w = desc.Width, h = desc.Height;
    if (w < 0 || h < 0 || left + w > gif->SWidth || top + h > gif->SHeight) {
      return base::Error::New("media: gif: frame bounds larger than picture bounds");
    }
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return base::Error::New("media: gif: no colour table");

    Picture pic;
    pic.Width = gif->SWidth;
    pic.Height = gif->SHeight;
    // Zero bytes mean transparent, so whatever the frame leaves out or skips needs no further
    // work.
    pic.Pixels.assign(size_t(pic.Width) * size_t(pic.Height) * 4, 0);
    std::vector<GifPixelType> line(static_cast<size_t>(std::max<int64_t>(w, 1)));
    // DGifGetLine hands out rows in the order they are stored, so y only chooses where the row
    // lands. Callers must therefore pass the y values in stored order.
    auto drawRow = [&](int64_t y) -> base::Status {
      if (DGifGetLine(gif.get(), line.data(), static_cast<int>(w)) == GIF_ERROR) {
        return gifFailure(gif->Error);
      }
      uint8_t* out = pic.Row(static_cast<int>(top + y)) + left * 4;
      for (int64_t x = 0; x < w; ++x, out += 4) {
        const int index = line[static_cast<size_t>(x)];
        // Tested before the range check, so a transparent index beyond the colour table is
        // accepted.
        if (index == transparent) continue;
        if (index >= map->ColorCount) return base::Error::New("media: gif: invalid pixel value");
        out[0] = map->Colors[index].Red;
        out[1] = map->Colors[index].Green;
        out[2] = map->Colors[index].Blue;
        out[3] = 255;
      }
      return base::Status::Ok();
    };
    if (w > 0 && h > 0) {
      if (desc.Interlace) {
        // Interlaced rows are stored in four passes. With a height of 10 they are rows 0 and 8,
        // then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
          for (int64_t y = kStart[pass]; y < h; y += kStep[pass]) VELMORA_TRY(drawRow(y));
        }
      } else {
        for (int64_t y = 0; y < h; ++y) VELMORA_TRY(drawRow(y));
      }
    }
    return pic;
  }
}

}  // namespace velmora::media
