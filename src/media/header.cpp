/*
 * Recognises a picture by its leading bytes and reads its size and colour model straight from the
 * header fields. readHeader asks formatOf for the format and passes the bytes to the matching
 * reader, which can therefore take the signature as given. Each reader checks that enough bytes
 * are present before it indexes them, answering kNeedMore when the data is short and kInvalid when
 * a field cannot be right. The values in out count only when the answer is kOk, since a JPEG can
 * be refused after some of them are set.
 */
#include "media/header.h"

#include <cstring>

#include <webp/decode.h>

namespace velmora::media {
namespace {

using base::BytesView;

// These four do no bounds checks; the caller must have made sure the bytes exist. The bytes 0x01
// 0x2C give 300 here, while le16 reads the same pair as 11265.
uint32_t be16(BytesView d, size_t at) { return uint32_t(d[at]) << 8 | d[at + 1]; }
uint32_t be32(BytesView d, size_t at) { return be16(d, at) << 16 | be16(d, at + 2); }
uint32_t le16(BytesView d, size_t at) { return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8; }
uint32_t le32(BytesView d, size_t at) { return le16(d, at) | le16(d, at + 2) << 16; }

bool startsWith(BytesView d, const char* sig, size_t n) {
  return d.size() >= n && std::memcmp(d.data(), sig, n) == 0;
}

HeaderRead jpegHeader(BytesView d, ImageHeader& out) {
  // Starts after the two signature bytes. i never passes d.size(), because each step forward is
  // covered by a length check first, so the subtraction below cannot wrap.
  size_t i = 2;
  for (;;) {
    if (d.size() - i < 4) return HeaderRead::kNeedMore;
    if (d[i] != 0xFF) return HeaderRead::kInvalid;
    const uint8_t marker = d[i + 1];
    // Extra 0xFF bytes may pad the space before a marker; moving one byte lets the last of them
    // act as the marker's prefix.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // End of image, start of scan or a second start of image before a frame header leaves no size
    // to read.
    if (marker == 0xD9 || marker == 0xDA || marker == 0xD8) return HeaderRead::kInvalid;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length follows
      i += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker, hence the minimum of 2 and the step
    // of 2 + l.
    const size_t l = be16(d, i + 2);
    if (l < 2) return HeaderRead::kInvalid;
    if (i + 2 + l > d.size()) return HeaderRead::kNeedMore;
    // 0xC4, 0xC8 and 0xCC lie inside the frame range but are not frame headers: the first and last
    // carry Huffman tables and arithmetic coding conditions.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      // Length 8 leaves six payload bytes: precision, two for height, two for width, and the
      // component count at p[5].
      if (l < 8) return HeaderRead::kInvalid;
      BytesView p = d.subspan(i + 4, l - 2);
      out.Format = "jpeg";
      out.Height = be16(p, 1);
      out.Width = be16(p, 3);
      switch (p[5]) {
        case 1: out.Model = ColorModel::kGray; break;
        case 3: out.Model = ColorModel::kYCbCr; break;
        case 4: out.Model = ColorModel::kOther; break;
        default: return HeaderRead::kInvalid;
      }
      return HeaderRead::kOk;
    }
    i += 2 + l;
  }
}

HeaderRead pngHeader(BytesView d, ImageHeader& out) {
  // 8 signature bytes, 4 of length, 4 of chunk type and the 13 bytes of IHDR make 29.
  if (d.size() < 29) return HeaderRead::kNeedMore;
  if (be32(d, 8) != 13 || std::memcmp(d.data() + 12, "IHDR", 4) != 0) return HeaderRead::kInvalid;
  const uint32_t w = be32(d, 16), h = be32(d, 20);
  // PNG limits both sides to 31 bits.
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return HeaderRead::kInvalid;
  const uint8_t depth = d[24], type = d[25];
  ColorModel m;
  switch (type) {
    case 0:  // grey
      if (depth == 16) m = ColorModel::kGray16;
      else if (depth == 1 || depth == 2 || depth == 4 || depth == 8) m = ColorModel::kGray;
      else return HeaderRead::kInvalid;
      break;
    case 3:  // palette
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return HeaderRead::kInvalid;
      m = ColorModel::kPalette;
      break;
    // These colour types exist at 8 and 16 bits per channel only, unlike grey and palette, which
    // also allow less.
    case 2: case 4: case 6:  // RGB, grey with alpha, RGBA
      if (depth == 16) m = ColorModel::kRGBA64;
      else if (depth == 8) m = ColorModel::kOther;
      else return HeaderRead::kInvalid;
      break;
    default:
      return HeaderRead::kInvalid;
  }
  out.Format = "png";
  out.Model = m;
  out.Width = w;
  out.Height = h;
  return HeaderRead::kOk;
}

HeaderRead gifHeader(BytesView d, ImageHeader& out) {
  // Six signature bytes, then width and height of the logical screen as 16-bit little-endian
  // numbers.
  if (d.size() < 10) return HeaderRead::kNeedMore;
  out.Format = "gif";
  out.Model = ColorModel::kPalette;
  out.Width = le16(d, 6);
  out.Height = le16(d, 8);
  return HeaderRead::kOk;
}

HeaderRead webpHeader(BytesView d, ImageHeader& out) {
  WebPBitstreamFeatures f;
  switch (WebPGetFeatures(d.data(), d.size(), &f)) {
    case VP8_STATUS_OK: break;
    case VP8_STATUS_NOT_ENOUGH_DATA: return HeaderRead::kNeedMore;
    default: return HeaderRead::kInvalid;
  }
  out.Format = "webp";
  // Format 1 is lossy WebP, which stores YCbCr; with alpha, or in another format, the picture
  // falls under kOther.
  out.Model = (f.format == 1 && !f.has_alpha) ? ColorModel::kYCbCr : ColorModel::kOther;
  out.Width = f.width;
  out.Height = f.height;
  return HeaderRead::kOk;
}

HeaderRead bmpHeader(BytesView d, ImageHeader& out) {
  // The last field read is the compression value at bytes 30 to 33.
  if (d.size() < 34) return HeaderRead::kNeedMore;
  const uint32_t infoSize = le32(d, 14);
  if (infoSize != 40 && infoSize != 108 && infoSize != 124) return HeaderRead::kInvalid;
  const int64_t w = static_cast<int32_t>(le32(d, 18));
  // A negative height marks rows stored top to bottom. Held in 64 bits, even the lowest 32-bit
  // value can be negated without overflow.
  int64_t h = static_cast<int32_t>(le32(d, 22));
  if (h < 0) h = -h;
  const uint32_t planes = le16(d, 26), bpp = le16(d, 28), compression = le32(d, 30);
  if (planes != 1) return HeaderRead::kInvalid;
  ColorModel m;
  // Compression 0 is uncompressed and 3 means channel bit masks, which are accepted at 32 bits per
  // pixel only.
  if (bpp == 8 && compression == 0) m = ColorModel::kPalette;
  else if (bpp == 24 && compression == 0) m = ColorModel::kOther;
  else if (bpp == 32 && (compression == 0 || compression == 3)) m = ColorModel::kOther;
  else return HeaderRead::kInvalid;
  out.Format = "bmp";
  out.Model = m;
  out.Width = w;
  out.Height = h;
  return HeaderRead::kOk;
}

}  // namespace

std::string formatOf(BytesView d) {
  if (startsWith(d, "\xFF\xD8", 2)) return "jpeg";
  if (startsWith(d, "\x89PNG\r\n\x1A\n", 8)) return "png";
  if (startsWith(d, "GIF87a", 6) || startsWith(d, "GIF89a", 6)) return "gif";
  // Bytes 8 to 14 are compared, so 15 are needed. The character after "VP8" is left open because
  // it differs between the lossy, lossless and extended forms.
  if (d.size() >= 15 && startsWith(d, "RIFF", 4) && std::memcmp(d.data() + 8, "WEBPVP8", 7) == 0) {
    return "webp";
  }
  // Two letters alone would match too much, so the four reserved bytes at offset 6 must be zero as
  // well.
  if (d.size() >= 10 && startsWith(d, "BM", 2) && le32(d, 6) == 0) return "bmp";
  return "";
}

HeaderRead readHeader(BytesView d, ImageHeader& out) {
  const std::string format = formatOf(d);
  if (format == "jpeg") return jpegHeader(d, out);
  if (format == "png") return pngHeader(d, out);
  if (format == "gif") return gifHeader(d, out);
  if (format == "webp") return webpHeader(d, out);
  if (format == "bmp") return bmpHeader(d, out);
  // Too short to carry any signature yet.
  return d.size() < 15 ? HeaderRead::kNeedMore : HeaderRead::kInvalid;
}

}  // namespace velmora::media
