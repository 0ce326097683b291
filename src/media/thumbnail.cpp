/*
 * Reads a picture's header, checks it against the decode limits and turns the pixels into a small
 * JPEG. Config tries the first 64 KiB and reads further only if that is not enough. Thumbnail
 * calls it first, so the full decode starts only within the limits, then rewinds the stream twice:
 * for the orientation and for the decoder. encode is the last step both there and in SafeInline.
 */
#include "media/thumbnail.h"

#include <algorithm>
#include <array>
#include <utility>

#include "media/codecs.h"
#include "media/decode.h"
#include "media/errors.h"
#include "media/header.h"
#include "media/jpeg_head.h"
#include "media/resample.h"

namespace velmora::media {
namespace {

// Reads on from the start of the stream, doubling the amount, until the header reads or the
// stream ends; for pictures whose header lies beyond the first 64 KiB.
HeaderRead headerFromStream(ReadSeeker& r, ImageHeader& out) {
  if (!r.Seek(0).ok()) return HeaderRead::kInvalid;
  base::Bytes buf;
  size_t limit = kHeadLen;
  for (;;) {
    const size_t had = buf.size();
    // Only the missing part is read: with 64 KiB held and a limit of 128 KiB, 64 KiB more is
    // appended.
    auto more = readUpTo(r, limit - had);
    if (!more.ok()) return HeaderRead::kInvalid;
    buf.insert(buf.end(), more->begin(), more->end());
    const HeaderRead st = readHeader(buf, out);
    if (st != HeaderRead::kNeedMore) return st;
    if (buf.size() < limit) return HeaderRead::kInvalid;  // the stream ended
    limit *= 2;
  }
}

// The longer side becomes s: 4000 by 3000 at 320 gives 320 by 240. The floor of 1 matters for 5000
// by 1, which would round to 0.
std::pair<int, int> fit(int w, int h, int s) {
  if (s >= w && s >= h) return {std::max(w, 1), std::max(h, 1)};
  if (w < h) return {std::max<int>(static_cast<int>(int64_t(s) * w / h), 1), s};
  return {s, std::max<int>(static_cast<int>(int64_t(s) * h / w), 1)};
}

}  // namespace

base::Result<ImageHeader> Config(ReadSeeker& r) {
  base::Bytes head;
  if (auto got = readUpTo(r, kHeadLen); got.ok()) head = std::move(*got);
  ImageHeader h;
  if (readHeader(head, h) != HeaderRead::kOk) {
    h = ImageHeader{};
    if (headerFromStream(r, h) != HeaderRead::kOk) return ErrNotPicture;
  }
  int bpp = bytesPerPixel(h.Model);
  if (h.Format == "jpeg" && progressive(head)) bpp = kProgressiveBytesPerPixel;
  VELMORA_TRY(checkDecodeLimits(h.Width, h.Height, bpp));
  if (h.Format == "jpeg" && orientation(head) >= 5) std::swap(h.Width, h.Height);
  return h;
}

base::Result<base::Bytes> encode(const Picture& picture, int orient, int side, size_t maxBytes) {
  // For a side of 320 the tries are 320 at quality 72, 320 at 55, 240 at 50 and 160 at 45.
  const std::array<std::pair<int, int>, 4> attempts = {
      {{side, 72}, {side, 55}, {3 * side / 4, 50}, {side / 2, 45}}};
  for (const auto& [s, quality] : attempts) {
    const auto [w, h] = fit(picture.Width, picture.Height, std::max(s, 1));
    // Fitting before the turn is enough, because the bounding box is square.
    Picture canvas = rotate(resampleOnWhite(picture, w, h), orient);
    VELMORA_ASSIGN_OR_RETURN(base::Bytes jpeg, encodeJpeg(canvas, quality));
    if (jpeg.size() <= maxBytes) return jpeg;
  }
  return ErrTooLarge;
}

base::Result<Thumb> Thumbnail(ReadSeeker& r, int side, size_t maxBytes) {
  VELMORA_ASSIGN_OR_RETURN(ImageHeader h, Config(r));
  VELMORA_TRY(r.Seek(0));
  VELMORA_ASSIGN_OR_RETURN(base::Bytes head, readUpTo(r, kHeadLen));
  const int orient = orientation(head);
  VELMORA_TRY(r.Seek(0));
  auto pic = decode(r);
  if (!pic.ok()) return ErrNotPicture;
  VELMORA_ASSIGN_OR_RETURN(base::Bytes jpeg, encode(*pic, orient, side, maxBytes));
  return Thumb{std::move(jpeg), h.Width, h.Height};
}

base::Result<base::Bytes> SafeInline(base::BytesView bytes) {
  if (bytes.empty() || bytes.size() > 65536) return ErrInlineRejected;
  ImageHeader h;
  if (readHeader(bytes, h) != HeaderRead::kOk || (h.Format != "jpeg" && h.Format != "png") ||
      h.Width < 1 || h.Width > 1024 || h.Height < 1 || h.Height > 1024) {
    return ErrInlineRejected;
  }
  auto pic = decodeBytes(bytes);
  if (!pic.ok()) return ErrInlineRejected;
  // Orientation 1 leaves the pixels as stored, and no side exceeds 1024, so the first two attempts
  // do not shrink.
  return encode(*pic, 1, 1024, 65536);
}

}  // namespace velmora::media
