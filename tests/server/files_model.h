// What the test server holds of stored files: the sealed chunks of each file as uploaded, who
// reported a finished download, and switches that make downloads misbehave or file records lie.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "proto/delivery.h"

namespace velmora::testserver {

struct StoredFile {
  proto::FileInfo Info;               // Received is kept contiguous from chunk 0
  std::map<uint64_t, base::Bytes> Chunks;  // sealed, by index
  std::set<uint64_t> DoneBy;          // devices that sent request 53
};

struct FilesState {
  uint64_t nextFile = 0;
  std::map<uint64_t, StoredFile> files;
  // Chunk uploads (50) stored per file and index, to tell a resumed upload from a fresh one.
  std::map<uint64_t, std::map<uint64_t, int>> stored;
  // How long a new file is kept, in milliseconds from its creation.
  int64_t KeepMs = 24 * 3600 * 1000;

  // Switches of downloads (51), each for any file at the given index: the reply's sealed bytes
  // get one flipped byte; the reply names the next index instead; no reply at all; the file is
  // deleted and the request answered with code 5.
  std::optional<uint64_t> DamageAt;
  std::optional<uint64_t> WrongIndexAt;
  std::optional<uint64_t> StallAt;
  std::optional<uint64_t> GoneAt;
  // Uploads (50) of this index are refused with code 1 and not stored.
  std::optional<uint64_t> RefuseUploadAt;
  // Applied to every FileInfo the server answers (48 and 52): a server whose records lie.
  std::function<void(proto::FileInfo&)> EditInfo;
};

}  // namespace velmora::testserver
