// A device's long-term identity: an Ed25519 signing key pair that names the device and an X25519
// key pair for sealed envelopes, bound together by the DH-key signature. The stored form is 64
// bytes; the public values are handed out as fresh copies.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"
#include "e2e/primitives.h"

namespace velmora::e2e {

// Length of the stored form, `Identity::Bytes`.
constexpr size_t kIdentitySize = 64;

class Identity {
 public:
  Identity(const Identity&) = default;
  Identity& operator=(const Identity&) = default;
  ~Identity();

  // The 64-byte stored form: the Ed25519 seed, then the X25519 private key as it was drawn.
  base::Bytes Bytes() const;
  base::Bytes SignPub() const;
  base::Bytes DHPub() const;
  base::Bytes DHSig() const;

  // The secret halves, for the constructions of this package and the session's login proofs.
  // Views into this identity: don't keep them past its life.
  base::BytesView SignPriv() const { return signPriv_; }
  base::BytesView DHPriv() const { return dhPriv_; }
  // An Ed25519 signature (pure form) by SignPriv.
  base::Bytes Sign(base::BytesView msg) const;

  bool operator==(const Identity& o) const { return signPriv_ == o.signPriv_ && dhPriv_ == o.dhPriv_; }

 private:
  Identity() = default;
  friend base::Result<Identity> NewIdentity();
  friend base::Result<Identity> IdentityFromBytes(base::BytesView stored);

  std::array<uint8_t, kEd25519PrivateSize> signPriv_{};
  std::array<uint8_t, kX25519Size> dhPriv_{};
  std::array<uint8_t, kX25519Size> dhPub_{};
  std::array<uint8_t, kEd25519SignatureSize> dhSig_{};
};

base::Result<Identity> NewIdentity();
// The identity whose stored form `stored` is; anything but 64 bytes is ErrMalformed.
base::Result<Identity> IdentityFromBytes(base::BytesView stored);

// True exactly when both keys are 32 bytes and `sig` is signPub's signature over the DH-key message
// of dhPub. Never fails otherwise.
bool VerifyDeviceKeys(base::BytesView signPub, base::BytesView dhPub, base::BytesView sig);

}  // namespace velmora::e2e

// The stored JSON form of an identity is its 64-byte form as a base64 string. Reading anything else
// throws a JSON error, like every other malformed member of the account record.
namespace nlohmann {
template <>
struct adl_serializer<velmora::e2e::Identity> {
  template <class J>
  static void to_json(J& j, const velmora::e2e::Identity& id) {
    velmora::base::Bytes b = id.Bytes();
    j = velmora::base::Base64(b);
    velmora::e2e::wipe(b);
  }
  template <class J>
  static velmora::e2e::Identity from_json(const J& j) {
    if (!j.is_string()) throw J::other_error::create(501, "identity: not a base64 string", &j);
    auto b = velmora::base::FromBase64(j.template get_ref<const std::string&>());
    if (!b.ok()) throw J::other_error::create(501, "identity: invalid base64", &j);
    auto id = velmora::e2e::IdentityFromBytes(*b);
    velmora::e2e::wipe(*b);
    if (!id.ok()) throw J::other_error::create(501, "identity: " + id.error().Text(), &j);
    return std::move(id).value();
  }
};
}  // namespace nlohmann
