// SHA-256 whose running state can be saved at a chunk boundary and restored in a later run, so a
// resumed download hashes only the rest of the file. OpenSSL's SHA256_CTX uses the CPU's SHA
// instructions where there are some.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"

namespace velmora::xfer {

// "sha" 0x03, eight working words, the 64-byte pending block, the byte count (big-endian).
inline constexpr size_t kShaStateSize = 108;

class sha256 {
 public:
  sha256();
  ~sha256();
  sha256(const sha256&) = delete;
  sha256& operator=(const sha256&) = delete;

  void write(base::BytesView b);
  // Back to the hash of nothing.
  void reset();
  std::array<uint8_t, 32> sum();
  // The state in its saved form.
  base::Bytes save() const;
  // A state saved by `save`; false (the hash left as it was) for anything else.
  bool restore(base::BytesView state);
  uint64_t count() const;

 private:
  struct ctx;
  std::unique_ptr<ctx> c_;
};

}  // namespace velmora::xfer
