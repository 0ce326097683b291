/*
 * Keeps ciphertext and plaintext side by side in a slot chosen by block number modulo slot count;
 * a later block with the same remainder takes the slot over.
 */
#include "store/vfs_cache.h"

#include <sodium.h>

#include <cstring>

namespace velmora::store {

// At least one slot, as the count is a divisor.
blockCache::blockCache(size_t slots) : slots_(slots == 0 ? 1 : slots) {}

blockCache::~blockCache() {
  for (auto& s : slots_) {
    if (s) wipe(*s);
  }
}

void blockCache::wipe(slot& s) {
  // find() refuses negative numbers, so the ciphertext left behind can't match.
  s.block = -1;
  sodium_memzero(s.plain, sizeof s.plain);
}

bool blockCache::find(int64_t block, const uint8_t* cipher, uint8_t* plain) const {
  if (block < 0) return false;
  const slot* s = slots_[static_cast<size_t>(block) % slots_.size()].get();
  // With 8 slots, blocks 3 and 11 share slot 3, hence the number check.
  if (!s || s->block != block || std::memcmp(s->cipher, cipher, kBlock) != 0) return false;
  std::memcpy(plain, s->plain, kBlock);
  return true;
}

void blockCache::put(int64_t block, const uint8_t* cipher, const uint8_t* plain) {
  if (block < 0) return;
  texts t = claim(block);
  std::memcpy(t.cipher, cipher, kBlock);
  std::memcpy(t.plain, plain, kBlock);
}

blockCache::texts blockCache::claim(int64_t block) {
  // A negative number still gets buffers, in slot 0, but find() never returns them.
  auto& s = slots_[static_cast<size_t>(block < 0 ? 0 : block) % slots_.size()];
  if (!s) s = std::make_unique<slot>();
  s->block = block;
  return {s->cipher, s->plain};
}

void blockCache::drop(int64_t block) {
  if (block < 0) return;
  auto& s = slots_[static_cast<size_t>(block) % slots_.size()];
  if (s && s->block == block) wipe(*s);
}

void blockCache::dropFrom(int64_t block) {
  for (auto& s : slots_) {
    if (s && s->block >= block) wipe(*s);
  }
}

}  // namespace velmora::store
