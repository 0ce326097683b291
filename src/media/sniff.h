// Content-type sniffing of a resource whose type is unknown, after the WHATWG MIME Sniffing
// standard: scriptable text, BOM-marked text, pictures, sound and video, archives, then plain text
// or binary. Only the first 512 bytes are looked at.
#pragma once

#include <string>

#include "base/bytes.h"

namespace velmora::media {

inline constexpr size_t kSniffLen = 512;

// The sniffed media type, such as "image/png", "text/plain; charset=utf-8" or
// "application/octet-stream".
std::string SniffContentType(base::BytesView head);

}  // namespace velmora::media
