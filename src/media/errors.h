// The fixed failures of the media helpers. Callers compare them with Is; decoder faults wrap
// ErrDecoderFailed with the library's own description.
#pragma once

#include "base/error.h"

namespace velmora::media {

inline const base::Error ErrNotPicture = base::Error::New("media: not a supported picture");
inline const base::Error ErrTooLarge =
    base::Error::New("media: picture is too large to decode safely");
inline const base::Error ErrInlineRejected = base::Error::New("media: inline thumbnail rejected");
inline const base::Error ErrDecoderFailed = base::Error::New("media: decoder failed");
inline const base::Error ErrNoDuration = base::Error::New("media: no duration in file");

}  // namespace velmora::media
