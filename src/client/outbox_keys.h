// Message keys of the outbox and the repair of records left by the previous run. A key names one
// queued message within its room; it is the idempotency key the UI chooses.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "store/outbox_record.h"
#include "store/repo.h"

namespace velmora::client {

inline const base::Error errBadKey = base::Error::New("client: bad message key");

// 12 random bytes as unpadded URL-safe base64: 16 characters.
std::string NewKey();
// An empty key becomes a new one; otherwise 1 to 64 characters of [-0-9A-Za-z_].
base::Result<std::string> checkKey(std::string_view key);

// Repairs one record left by the previous run; true when its status or first-send time changed.
bool recoverRecord(store::OutboxRecord& r);
// Repairs every record of the store; writes back the changed ones (the first failing write ends it).
base::Status recoverRepo(store::Repo& repo);

}  // namespace velmora::client
