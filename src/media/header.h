// Header-only reads of the five picture formats: format name, colour model and size, without
// decoding. A head that ends before the header does is told apart from a malformed one, so a
// caller can read on.
#pragma once

#include "base/bytes.h"
#include "media/picture.h"

namespace velmora::media {

enum class HeaderRead { kOk, kNeedMore, kInvalid };

// The format name by signature, or "" when no decoder recognises the bytes.
std::string formatOf(base::BytesView data);
HeaderRead readHeader(base::BytesView data, ImageHeader& out);

}  // namespace velmora::media
