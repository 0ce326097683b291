/*
 * Derives a nonce from a chunk's position and passes it, with a fixed label as associated data, to
 * the ChaCha functions. Sealing and opening share that derivation, so they must be given matching
 * positions.
 */
#include "e2e/file_chunk.h"

#include <array>

#include "e2e/errors.h"
#include "e2e/primitives.h"

namespace velmora::e2e {
namespace {

constexpr std::string_view kFileLabel = "velmora-file-v1";

std::array<uint8_t, kChaChaNonceSize> chunkNonce(uint64_t index, uint64_t count) {
  std::array<uint8_t, kChaChaNonceSize> n{};
  // For count 3, index 2 gets 0x01 and index 1 gets 0x00. Nothing else of count enters the nonce,
  // so one key must serve one file only.
  n[0] = index + 1 == count ? 0x01 : 0x00;
  putUint64(n.data() + 4, index);
  return n;
}

}  // namespace

base::Result<base::Bytes> SealChunk(base::BytesView key, uint64_t index, uint64_t count, base::BytesView plain) {
  return ChaChaSeal(key, chunkNonce(index, count), base::AsBytes(kFileLabel), plain);
}

base::Result<base::Bytes> OpenChunk(base::BytesView key, uint64_t index, uint64_t count, base::BytesView sealed) {
  return ChaChaOpen(key, chunkNonce(index, count), base::AsBytes(kFileLabel), sealed, ErrChunk);
}

}  // namespace velmora::e2e
