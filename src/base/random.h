// The one source of randomness (libsodium's). Tests that check known-answer vectors can put a fixed
// source in its place for their own scope with ScopedRandomSource; nothing else may.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/bytes.h"

namespace velmora::base {

void RandomBytes(std::span<uint8_t> out);
Bytes RandomBytes(size_t n);

// Test seam: while alive, RandomBytes asks `source` instead of the system. Not thread-safe to
// create while other threads draw random bytes; a test makes it before starting any.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(std::function<void(std::span<uint8_t>)> source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  std::function<void(std::span<uint8_t>)> previous_;
};

}  // namespace velmora::base
