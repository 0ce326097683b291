/*
 * Derives one ChaCha20-Poly1305 key per envelope from two X25519 agreements, one with a fresh
 * ephemeral key and one with the sealer's long-term key. Seal and Open reach the same key from
 * opposite ends, so both must give sealKey the secrets, public keys and numbers in the same order.
 * The envelope is the ephemeral public key followed by the sealed payload.
 */
#include "e2e/seal.h"

#include <cstring>

#include "base/random.h"
#include "e2e/errors.h"

namespace velmora::e2e {
namespace {

constexpr std::string_view kSealLabel = "velmora-seal-v1";
// The nonce can be constant because each envelope's key comes from a new ephemeral key and seals
// one payload.
constexpr std::array<uint8_t, kChaChaNonceSize> kZeroNonce{};

// HKDF-SHA256(dh1 || dh2, eph || rcpt, "velmora-seal-v1" || from || to), first 32 bytes.
base::Status sealKey(const Key32& dh1, const Key32& dh2, base::BytesView eph, base::BytesView rcpt, uint64_t from,
                     uint64_t to, Key32& key) {
  std::array<uint8_t, 64> ikm;
  ScopedWipe w(ikm);
  std::memcpy(ikm.data(), dh1.data(), 32);
  std::memcpy(ikm.data() + 32, dh2.data(), 32);
  std::array<uint8_t, 64> salt;
  std::memcpy(salt.data(), eph.data(), 32);
  std::memcpy(salt.data() + 32, rcpt.data(), 32);
  // 15 label bytes, then from at offset 15 and to at 23: 15 + 8 + 8 = 31.
  std::array<uint8_t, 31> info;
  std::memcpy(info.data(), kSealLabel.data(), kSealLabel.size());
  putUint64(info.data() + 15, from);
  putUint64(info.data() + 23, to);
  return HkdfSha256(ikm, salt, info, key);
}

}  // namespace

base::Result<base::Bytes> Seal(const Identity& id, uint64_t from, uint64_t to, base::BytesView recipientPub,
                               base::BytesView payload) {
  if (recipientPub.size() != kX25519Size) return ErrBadKey;
  Key32 ephPriv, dh1, dh2, key;
  ScopedWipe w1(ephPriv), w2(dh1), w3(dh2), w4(key);
  base::RandomBytes(ephPriv);
  VELMORA_ASSIGN_OR_RETURN(Key32 ephPub, X25519Public(ephPriv));
  if (!X25519(ephPriv, recipientPub, dh1).ok() || !X25519(id.DHPriv(), recipientPub, dh2).ok()) return ErrBadKey;
  VELMORA_TRY(sealKey(dh1, dh2, ephPub, recipientPub, from, to, key));
  VELMORA_ASSIGN_OR_RETURN(base::Bytes sealed, ChaChaSeal(key, kZeroNonce, ephPub, payload));
  base::Bytes out;
  out.reserve(kX25519Size + sealed.size());
  base::Append(out, ephPub);
  base::Append(out, sealed);
  return out;
}

base::Result<base::Bytes> Open(const Identity& id, uint64_t from, uint64_t to, base::BytesView senderPub,
                               base::BytesView envelope) {
  // Ensures that the 32-byte split below stays within the envelope.
  if (envelope.size() < kSealOverhead) return ErrMalformed;
  if (senderPub.size() != kX25519Size) return ErrBadKey;
  base::BytesView eph = envelope.first(kX25519Size);
  Key32 dh1, dh2, key;
  ScopedWipe w2(dh1), w3(dh2), w4(key);
  // As in Seal, dh1 belongs to the ephemeral key and dh2 to the sender's; swapped, they would
  // derive another key.
  if (!X25519(id.DHPriv(), eph, dh1).ok() || !X25519(id.DHPriv(), senderPub, dh2).ok()) return ErrAuth;
  base::Bytes own = id.DHPub();
  VELMORA_TRY(sealKey(dh1, dh2, eph, own, from, to, key));
  return ChaChaOpen(key, kZeroNonce, eph, envelope.subspan(kX25519Size), ErrAuth);
}

}  // namespace velmora::e2e
