// The failures of end-to-end sealing and opening. Each is one value that callers compare by
// identity; the texts are fixed, and none says which check failed.
#pragma once

#include "base/error.h"

namespace velmora::e2e {

inline const base::Error ErrMalformed = base::Error::New("e2e: malformed envelope");
inline const base::Error ErrBadKey = base::Error::New("e2e: invalid public key");
inline const base::Error ErrAuth = base::Error::New("e2e: message authentication failed");
inline const base::Error ErrUnknownKey = base::Error::New("e2e: unknown sender key");
inline const base::Error ErrChunk = base::Error::New("e2e: file chunk is corrupt or out of place");

}  // namespace velmora::e2e
