// Remote wipe support: the owner keys' text form for invite links (URL-safe base64 without
// padding, joined with ","), and the warning shown for a wipe order that fails its checks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace velmora::client {

inline const base::Error errBadOwnerKey = base::Error::New("client: bad owner key in the invite");

inline constexpr std::string_view kWipeIgnored =
    "the server sent a wipe order that is not signed by a known owner device; ignored";

// Each key once, in list order.
std::string FormatOwnerKeys(const std::vector<base::Bytes>& keys);
// "" gives no keys; otherwise every part must be a 32-byte key, or nothing is returned.
base::Result<std::vector<base::Bytes>> ParseOwnerKeys(std::string_view text);

}  // namespace velmora::client
