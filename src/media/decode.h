// The only way pictures are decoded: through the process-wide decode guard, one picture at a
// time, after the decoder's header has passed the decode limits. A fault thrown inside a decoder
// becomes an error wrapping ErrDecoderFailed.
#pragma once

#include <mutex>

#include "base/bytes.h"
#include "base/result.h"
#include "media/picture.h"
#include "media/reader.h"

namespace velmora::media {

// The one decode slot of the process. Taking it waits while another decode holds it.
std::unique_lock<std::mutex> takeDecodeSlot();

// Decodes the whole stream (format by signature).
base::Result<Picture> decode(ReadSeeker& r);
base::Result<Picture> decodeBytes(base::BytesView data);

}  // namespace velmora::media
