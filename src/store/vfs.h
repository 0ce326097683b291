// The page-encrypting SQLite file layer "velmora": every file of a database (main file, write-ahead
// log, rollback journals) is stored as 4096-byte Adiantum blocks under the database key, which the
// connection gives with `PRAGMA hexkey='<64 hex digits>'` before its first read.
#pragma once

#include <cstddef>

#include "base/result.h"

namespace velmora::store {

inline constexpr const char* kDBLayer = "velmora";
inline constexpr size_t kDBBlock = 4096;

// Registers the layer over the system's default one, once per process; later calls do nothing.
// Connections choose it with the URI parameter "vfs=velmora".
base::Status registerDB();

}  // namespace velmora::store
