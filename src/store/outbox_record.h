// `OutboxRecord`: one queued own message. Its JSON is "room", then the keys of its line at the same
// level, then the outbox's own keys; the stores touch only the room and the line's key.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"
#include "store/line.h"

namespace velmora::store {

struct OutboxRecord {
  uint64_t Room = 0;
  store::Line Line;
  base::Bytes ClientID;
  base::Bytes Body;
  uint64_t Epoch = 0;
  int64_t FirstSent = 0;
  int64_t Tries = 0;
  std::string Note;
  base::Bytes Thumb;

  bool operator==(const OutboxRecord&) const = default;
};

base::OrderedJson OutboxRecordJson(const OutboxRecord& r);
base::Status OutboxRecordFromJson(const base::Json& j, OutboxRecord& r);

inline base::OrderedJson StoredJsonOf(const OutboxRecord& r) { return OutboxRecordJson(r); }
inline base::Status StoredJsonInto(const base::Json& j, OutboxRecord& r) { return OutboxRecordFromJson(j, r); }

}  // namespace velmora::store
