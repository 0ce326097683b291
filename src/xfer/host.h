// What the transfer engine needs of the computer: the shared file to read, the partial file to
// write, moving a finished file into place, free space, this computer's networks, whether serving
// is allowed now, and whether a call is going on. The application fills it over the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "xfer/lan.h"

namespace velmora::xfer {

struct SourceStat {
  int64_t Size = 0;
  int64_t Mtime = 0;  // Unix milliseconds
};

// A shared file opened for reading.
class Source {
 public:
  virtual ~Source() = default;
  // Bytes read into `buf` at `offset`; fewer than asked, or ErrEOF, only at the end of the file.
  virtual base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) = 0;
  virtual base::Result<SourceStat> Stat() = 0;
  virtual void Close() = 0;
};

// A partial file opened for writing. ReadAt reads back what was written, so chunks that arrive
// ahead of the hash need not stay in memory.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual base::Result<size_t> WriteAt(base::BytesView b, int64_t offset) = 0;
  virtual base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) = 0;
  // Flushes to stable storage.
  virtual base::Status Sync() = 0;
  virtual base::Status Close() = 0;
};

inline const base::Error ErrEOF = base::Error::New("EOF");

// Whether this device may serve now, and when not, after how long to ask again.
struct Allowance {
  bool Yes = true;
  std::chrono::milliseconds Retry{0};
};

class Host {
 public:
  virtual ~Host() = default;
  virtual base::Result<std::unique_ptr<Source>> OpenSource(const std::string& path) = 0;
  // resume false: the file starts empty; true: the bytes already there are kept.
  virtual base::Result<std::unique_ptr<Sink>> OpenSink(const std::string& path, bool resume) = 0;
  // Moves the finished partial file into place; the path where it ended up.
  virtual base::Result<std::string> Finish(const std::string& part, const std::string& dest) = 0;
  virtual void Discard(const std::string& part) = 0;
  // Free bytes on the volume of `path`; on error the engine skips its space check.
  virtual base::Result<int64_t> FreeSpace(const std::string& path) = 0;
  virtual std::vector<Prefix> LocalNets() = 0;
  virtual Allowance Allowed() = 0;
  virtual bool InCall() = 0;
};

}  // namespace velmora::xfer
