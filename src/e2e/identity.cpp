/*
 * Builds a device identity from 64 secret bytes and derives the rest from them. A new identity is
 * random bytes passed through the same loading function as a stored one, so both get their public
 * keys and signature in one way. Signing and checking the DH key share one message builder, which
 * keeps the two sides in step.
 */
#include "e2e/identity.h"

#include <cstring>

#include "base/random.h"
#include "e2e/errors.h"

namespace velmora::e2e {
namespace {

constexpr std::string_view kDHKeyLabel = "velmora-dhkey-v1";

// "velmora-dhkey-v1" || the X25519 public key: what the DH-key signature covers.
std::array<uint8_t, 48> dhKeyMessage(base::BytesView dhPub) {
  // 16 bytes of label and 32 of key. The copy takes 32 bytes from dhPub unchecked, so callers must
  // have made sure of its length.
  std::array<uint8_t, 48> m{};
  std::memcpy(m.data(), kDHKeyLabel.data(), kDHKeyLabel.size());
  std::memcpy(m.data() + kDHKeyLabel.size(), dhPub.data(), kX25519Size);
  return m;
}

}  // namespace

Identity::~Identity() {
  wipe(signPriv_);
  wipe(dhPriv_);
}

base::Bytes Identity::Bytes() const {
  base::Bytes out(kIdentitySize);
  std::memcpy(out.data(), signPriv_.data(), kEd25519SeedSize);
  std::memcpy(out.data() + kEd25519SeedSize, dhPriv_.data(), kX25519Size);
  return out;
}

base::Bytes Identity::SignPub() const {
  // An Ed25519 private key is stored as the seed followed by the public key, so the second half is
  // the answer.
  return base::Bytes(signPriv_.begin() + kEd25519SeedSize, signPriv_.end());
}
base::Bytes Identity::DHPub() const { return base::Bytes(dhPub_.begin(), dhPub_.end()); }
base::Bytes Identity::DHSig() const { return base::Bytes(dhSig_.begin(), dhSig_.end()); }

base::Bytes Identity::Sign(base::BytesView msg) const {
  auto sig = Ed25519Sign(signPriv_, msg);
  return base::Bytes(sig.begin(), sig.end());
}

base::Result<Identity> IdentityFromBytes(base::BytesView stored) {
  if (stored.size() != kIdentitySize) return ErrMalformed;
  Identity id;
  Ed25519Pair pair;
  Ed25519FromSeed(stored.first(kEd25519SeedSize), pair);
  id.signPriv_ = pair.priv;
  std::memcpy(id.dhPriv_.data(), stored.data() + kEd25519SeedSize, kX25519Size);
  VELMORA_ASSIGN_OR_RETURN(id.dhPub_, X25519Public(id.dhPriv_));
  // Not part of the stored form: Ed25519 signatures are deterministic, so each load yields the
  // same one.
  id.dhSig_ = Ed25519Sign(id.signPriv_, dhKeyMessage(id.dhPub_));
  return id;
}

base::Result<Identity> NewIdentity() {
  std::array<uint8_t, kIdentitySize> stored;
  ScopedWipe w(stored);
  // The seed is drawn before the DH key; a test with a counting source relies on this order.
  base::RandomBytes(std::span<uint8_t>(stored).first(kEd25519SeedSize));
  base::RandomBytes(std::span<uint8_t>(stored).subspan(kEd25519SeedSize));
  return IdentityFromBytes(stored);
}

bool VerifyDeviceKeys(base::BytesView signPub, base::BytesView dhPub, base::BytesView sig) {
  // Must come before dhKeyMessage, which reads 32 bytes of dhPub whatever its length.
  if (signPub.size() != kEd25519PublicSize || dhPub.size() != kX25519Size) return false;
  return Ed25519Verify(signPub, dhKeyMessage(dhPub), sig);
}

}  // namespace velmora::e2e
