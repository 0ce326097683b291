// The administration request wrappers of the client: one request each, the server's refusals
// returned unchanged, and the two checks the client makes itself on replies and server features.
#pragma once

#include "base/error.h"

namespace velmora::client {

inline const base::Error errBadResponse = base::Error::New("client: bad response");
inline const base::Error errServerTooOld = base::Error::New("client: the server is too old for this");

}  // namespace velmora::client
