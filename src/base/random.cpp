/*
 * Fills buffers from libsodium, or from a replacement source while one is installed. Both forms of
 * RandomBytes pass through the same check.
 */
#include "base/random.h"

#include <sodium.h>

#include "base/sodium_init.h"

namespace velmora::base {
namespace {
std::function<void(std::span<uint8_t>)>& override_() {
  static std::function<void(std::span<uint8_t>)> f;
  return f;
}
}  // namespace

void RandomBytes(std::span<uint8_t> out) {
  // An empty request returns before any source is asked.
  if (out.empty()) return;
  if (auto& f = override_()) {
    f(out);
    return;
  }
  EnsureSodium();
  randombytes_buf(out.data(), out.size());
}

Bytes RandomBytes(size_t n) {
  Bytes b(n);
  RandomBytes(std::span<uint8_t>(b));
  return b;
}

ScopedRandomSource::ScopedRandomSource(std::function<void(std::span<uint8_t>)> source)
    : previous_(std::move(override_())) {
  override_() = std::move(source);
}

// Puts back the source it displaced, so nested scopes must end in reverse order.
ScopedRandomSource::~ScopedRandomSource() { override_() = std::move(previous_); }

}  // namespace velmora::base
