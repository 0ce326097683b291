// The local copy of the user's server-kept settings: filled from a server reply (request 117 or
// 119), whose other fields, known or not, stay on the server as they were.
#pragma once

#include "store/state_records.h"
#include "proto/admin.h"

namespace velmora::client {

// The local copy of a server reply: the five synced fields, marked known.
store::SyncedSettings SyncedFrom(const proto::MySettings& s);

}  // namespace velmora::client
