/*
 * Picks a decoder by the format that formatOf reports and runs it under a process-wide mutex,
 * turning exceptions into errors that wrap ErrDecoderFailed. A stream is read into memory before
 * the slot is taken, so a slow read does not hold up other decodes.
 */
#include "media/decode.h"

#include <exception>
#include <new>

#include "base/format.h"
#include "media/codecs.h"
#include "media/errors.h"
#include "media/header.h"

namespace velmora::media {
namespace {

std::mutex& decodeSlot() {
  static std::mutex slot;
  return slot;
}

base::Result<Picture> decodeUnguarded(base::BytesView data) {
  const std::string format = formatOf(data);
  if (format == "jpeg") return decodeJpeg(data);
  if (format == "png") return decodePng(data);
  if (format == "gif") return decodeGif(data);
  if (format == "webp") return decodeWebp(data);
  if (format == "bmp") return decodeBmp(data);
  return ErrNotPicture;
}

}  // namespace

std::unique_lock<std::mutex> takeDecodeSlot() { return std::unique_lock<std::mutex>(decodeSlot()); }

base::Result<Picture> decodeBytes(base::BytesView data) {
  // Declared outside the try, so the slot stays held in the handlers too. The mutex is not
  // recursive: a thread that already holds the slot must not call this.
  auto slot = takeDecodeSlot();
  try {
    return decodeUnguarded(data);
  } catch (const std::bad_alloc&) {
    return base::Errorf("%w: out of memory", ErrDecoderFailed);
  } catch (const std::exception& e) {
    return base::Errorf("%w: %s", ErrDecoderFailed, e.what());
  }
}

base::Result<Picture> decode(ReadSeeker& r) {
  VELMORA_ASSIGN_OR_RETURN(base::Bytes data, readAll(r));
  return decodeBytes(data);
}

}  // namespace velmora::media
