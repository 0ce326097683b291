// The cryptographic primitives every construction of this package is built from, in one small layer:
// libsodium for signatures, key agreement, AEADs, HMAC and hashing; OpenSSL 3 for HKDF-SHA256.
// Nothing above this file calls either library directly, so a binding is checked in one place.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace velmora::e2e {

// The AEADs' refusal of a key that is not 32 bytes; callers pass it up unchanged.
inline const base::Error ErrKeySize = base::Error::New("chacha20poly1305: bad key length");
// Sealing with a nonce of the wrong length (opening with one is an authentication failure).
inline const base::Error ErrNonceSize = base::Error::New("chacha20poly1305: bad nonce length");
// X25519 refused an input (an all-zero shared value, from a low-order point).
inline const base::Error ErrLowOrder = base::Error::New("x25519: low-order point");

using Key32 = std::array<uint8_t, 32>;

constexpr size_t kAeadKeySize = 32;
constexpr size_t kAeadTagSize = 16;
constexpr size_t kChaChaNonceSize = 12;
constexpr size_t kXChaChaNonceSize = 24;
constexpr size_t kEd25519SeedSize = 32;
constexpr size_t kEd25519PublicSize = 32;
constexpr size_t kEd25519PrivateSize = 64;
constexpr size_t kEd25519SignatureSize = 64;
constexpr size_t kX25519Size = 32;

// Overwrites a secret in place; the compiler may not drop it as a dead store.
inline void wipe(std::span<uint8_t> b) {
  if (!b.empty()) sodium_memzero(b.data(), b.size());
}

// Wipes the bytes it watches when the scope ends, on every path out.
class ScopedWipe {
 public:
  explicit ScopedWipe(std::span<uint8_t> b) : b_(b) {}
  ~ScopedWipe() { wipe(b_); }
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;

 private:
  std::span<uint8_t> b_;
};

// SHA-256 and HMAC-SHA256 (any key length).
Key32 Sha256(base::BytesView data);
Key32 HmacSha256(base::BytesView key, base::BytesView data);

// HKDF-SHA256 (extract and expand); an empty salt is the RFC's zero-filled salt. Fails only when
// OpenSSL does (out of memory) or the length exceeds 255 × 32 bytes.
base::Status HkdfSha256(base::BytesView ikm, base::BytesView salt, base::BytesView info, std::span<uint8_t> out);

// Ed25519, pure form. `priv` is the 64-byte seed || public key of libsodium and Go.
struct Ed25519Pair {
  std::array<uint8_t, kEd25519PublicSize> pub{};
  std::array<uint8_t, kEd25519PrivateSize> priv{};
  ~Ed25519Pair() { wipe(priv); }
};
void Ed25519FromSeed(base::BytesView seed32, Ed25519Pair& out);
// `priv` must be 64 bytes; the callers' records keep that invariant.
std::array<uint8_t, kEd25519SignatureSize> Ed25519Sign(base::BytesView priv, base::BytesView msg);
// False for a key or signature of the wrong length as for a bad signature.
bool Ed25519Verify(base::BytesView pub, base::BytesView msg, base::BytesView sig);

// X25519: the public key of a 32-byte private scalar, and the shared value, refusing an all-zero
// result (ErrLowOrder).
base::Result<Key32> X25519Public(base::BytesView priv32);
base::Status X25519(base::BytesView priv32, base::BytesView pub32, Key32& shared);

// ChaCha20-Poly1305 (RFC 8439, 12-byte nonce) and XChaCha20-Poly1305 (24-byte nonce); the sealed
// form is ciphertext || 16-byte tag. Open gives `authFailure` for a short input,
// a nonce of the wrong length or a bad tag.
base::Result<base::Bytes> ChaChaSeal(base::BytesView key, base::BytesView nonce12, base::BytesView ad,
                                     base::BytesView plain);
base::Result<base::Bytes> ChaChaOpen(base::BytesView key, base::BytesView nonce12, base::BytesView ad,
                                     base::BytesView sealed, const base::Error& authFailure);
base::Result<base::Bytes> XChaChaSeal(base::BytesView key, base::BytesView nonce24, base::BytesView ad,
                                      base::BytesView plain);
base::Result<base::Bytes> XChaChaOpen(base::BytesView key, base::BytesView nonce24, base::BytesView ad,
                                      base::BytesView sealed, const base::Error& authFailure);

// Big-endian integers inside cryptographic inputs.
inline void putUint64(uint8_t* p, uint64_t v) {
  for (int k = 7; k >= 0; --k, v >>= 8) p[k] = static_cast<uint8_t>(v);
}
inline void putUint32(uint8_t* p, uint32_t v) {
  for (int k = 3; k >= 0; --k, v >>= 8) p[k] = static_cast<uint8_t>(v);
}
inline uint64_t getUint64(const uint8_t* p) {
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = v << 8 | p[k];
  return v;
}
inline uint32_t getUint32(const uint8_t* p) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = v << 8 | p[k];
  return v;
}

}  // namespace velmora::e2e
