// Sealed envelopes: one payload from one identity to one recipient key. A fresh ephemeral X25519
// key per envelope, mixed with the sealer's long-term key and the two device numbers, so that an
// envelope opens only for its recipient, with the right sender key and the same numbers.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "e2e/identity.h"

namespace velmora::e2e {

// Bytes an envelope adds to its payload: the ephemeral public key and the AEAD tag.
constexpr size_t kSealOverhead = 48;

// Seals `payload` to `recipientPub` (the recipient's X25519 key). ErrBadKey for a key that is not
// 32 bytes or of low order.
base::Result<base::Bytes> Seal(const Identity& id, uint64_t from, uint64_t to, base::BytesView recipientPub,
                               base::BytesView payload);

// Opens an envelope sealed to `id` by the holder of `senderPub` with the same from and to.
// ErrMalformed for a short envelope, ErrBadKey for a bad sender key, ErrAuth for every mismatch.
base::Result<base::Bytes> Open(const Identity& id, uint64_t from, uint64_t to, base::BytesView senderPub,
                               base::BytesView envelope);

}  // namespace velmora::e2e
