// Sealing of file chunks under one random 32-byte key per file. Each chunk's index and whether it
// is the last are bound into its nonce, so a chunk moved, borrowed from another file, or a file
// cut short or extended fails to open.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"

namespace velmora::e2e {

// The size callers cut files into (240 KiB); a file of s bytes has max(1, ceil(s / kChunkSize)) chunks.
constexpr size_t kChunkSize = 245760;

// The sealed chunk: ciphertext and 16-byte tag. A key that is not 32 bytes gives ErrKeySize.
base::Result<base::Bytes> SealChunk(base::BytesView key, uint64_t index, uint64_t count, base::BytesView plain);
// ErrKeySize for a bad key length; every other failure is ErrChunk.
base::Result<base::Bytes> OpenChunk(base::BytesView key, uint64_t index, uint64_t count, base::BytesView sealed);

}  // namespace velmora::e2e
