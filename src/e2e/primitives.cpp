/*
 * Wraps libsodium and OpenSSL in functions that take byte views, so the rest of the package works
 * with sizes and errors instead of raw pointers. Hashing, HMAC, signatures, key agreement and the
 * AEADs use libsodium, and each of those functions runs base::EnsureSodium before its first
 * library call; HKDF alone uses OpenSSL. Fixed-size inputs are measured before their pointers are
 * passed on, because the C functions read a set number of bytes whatever the view holds. A
 * wrong-sized seed or signing key aborts the process, while other bad sizes come back as an error
 * or false.
 */
#include "e2e/primitives.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdlib>
#include <memory>

#include "base/sodium_init.h"

namespace velmora::e2e {
namespace {

// Stateless deleter, so the unique_ptr below frees the context on each return path of HkdfSha256.
struct kdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
using kdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, kdfCtxFree>;

// One error covers a failed fetch, a failed allocation and a failed derivation, so callers cannot
// tell them apart.
const base::Error errHkdf = base::Error::New("e2e: HKDF failed");

// OpenSSL's parameters take non-const pointers, though HKDF only reads them.
void* mut(base::BytesView b) { return const_cast<uint8_t*>(b.data()); }

}  // namespace

Key32 Sha256(base::BytesView data) {
  base::EnsureSodium();
  Key32 out;
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

// Uses the init/update/final form because it takes a key of any length; the one-shot libsodium
// call expects exactly 32 bytes.
Key32 HmacSha256(base::BytesView key, base::BytesView data) {
  base::EnsureSodium();
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, data.data(), data.size());
  Key32 out;
  crypto_auth_hmacsha256_final(&st, out.data());
  // The state was derived from the key, so it is cleared before the stack frame is released.
  wipe(std::span(reinterpret_cast<uint8_t*>(&st), sizeof st));
  return out;
}

base::Status HkdfSha256(base::BytesView ikm, base::BytesView salt, base::BytesView info, std::span<uint8_t> out) {
  // Fetching the algorithm costs more than deriving with it; the fetched object is immutable and
  // may serve every thread, so it is fetched once and kept for the life of the process.
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return errHkdf;
  kdfCtxPtr ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return errHkdf;
  // OpenSSL refuses a zero-length key buffer pointer of null; a one-byte stand-in keeps length 0.
  static const uint8_t none = 0;
  // Used for the key and info, which are always passed, even when empty. The salt does not need
  // it, since an empty salt is left out altogether.
  auto buf = [](base::BytesView b) { return b.empty() ? const_cast<uint8_t*>(&none) : mut(b); };
  char digest[] = "SHA256";
  // Digest, key, salt, info and the end marker fill all five slots; without a salt only four are
  // used. The entries borrow their buffers, so digest and the caller's views must stay alive until
  // the derive call returns.
  OSSL_PARAM params[5];
  size_t n = 0;
  // A length of 0 makes OpenSSL measure the string itself.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, buf(ikm), ikm.size());
  // With no salt parameter HKDF extracts under a zero-filled key, which is what an empty salt
  // means.
  if (!salt.empty()) params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mut(salt), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, buf(info), info.size());
  params[n] = OSSL_PARAM_construct_end();
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    // A failed derivation may have written part of the output, so nothing of it is left for a
    // caller who ignores the status.
    wipe(out);
    return errHkdf;
  }
  return base::Status::Ok();
}

void Ed25519FromSeed(base::BytesView seed32, Ed25519Pair& out) {
  // The function returns nothing, so a wrong-sized seed cannot be reported; stopping here keeps
  // libsodium from reading 32 bytes out of a shorter buffer.
  if (seed32.size() != kEd25519SeedSize) std::abort();
  base::EnsureSodium();
  crypto_sign_ed25519_seed_keypair(out.pub.data(), out.priv.data(), seed32.data());
}

std::array<uint8_t, kEd25519SignatureSize> Ed25519Sign(base::BytesView priv, base::BytesView msg) {
  base::EnsureSodium();
  if (priv.size() != kEd25519PrivateSize) std::abort();  // a record broke its own invariant
  std::array<uint8_t, kEd25519SignatureSize> sig;
  // The null argument is the optional length output, not needed because a signature is always 64
  // bytes.
  crypto_sign_ed25519_detached(sig.data(), nullptr, msg.data(), msg.size(), priv.data());
  return sig;
}

bool Ed25519Verify(base::BytesView pub, base::BytesView msg, base::BytesView sig) {
  if (pub.size() != kEd25519PublicSize || sig.size() != kEd25519SignatureSize) return false;
  base::EnsureSodium();
  return crypto_sign_ed25519_verify_detached(sig.data(), msg.data(), msg.size(), pub.data()) == 0;
}

base::Result<Key32> X25519Public(base::BytesView priv32) {
  if (priv32.size() != kX25519Size) return ErrLowOrder;
  base::EnsureSodium();
  Key32 pub;
  if (crypto_scalarmult_curve25519_base(pub.data(), priv32.data()) != 0) return ErrLowOrder;
  return pub;
}

// On a length error `shared` is left untouched; on a refused result it is wiped. Use it only after
// an Ok status.
base::Status X25519(base::BytesView priv32, base::BytesView pub32, Key32& shared) {
  if (priv32.size() != kX25519Size || pub32.size() != kX25519Size) return ErrLowOrder;
  base::EnsureSodium();
  // libsodium refuses an all-zero result itself; the check below keeps that true whatever the build.
  if (crypto_scalarmult_curve25519(shared.data(), priv32.data(), pub32.data()) != 0 ||
      sodium_is_zero(shared.data(), shared.size())) {
    wipe(shared);
    return ErrLowOrder;
  }
  return base::Status::Ok();
}

base::Result<base::Bytes> ChaChaSeal(base::BytesView key, base::BytesView nonce12, base::BytesView ad,
                                     base::BytesView plain) {
  base::EnsureSodium();
  if (key.size() != kAeadKeySize) return ErrKeySize;
  if (nonce12.size() != kChaChaNonceSize) return ErrNonceSize;
  // The output is the plaintext's length plus 16 for the tag, so 114 bytes seal to 130.
  base::Bytes out(plain.size() + kAeadTagSize);
  unsigned long long n = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &n, plain.data(), plain.size(), ad.data(), ad.size(),
                                            nullptr, nonce12.data(), key.data());
  return out;
}

base::Result<base::Bytes> ChaChaOpen(base::BytesView key, base::BytesView nonce12, base::BytesView ad,
                                     base::BytesView sealed, const base::Error& authFailure) {
  // Comes before the length checks, so even a call that is refused leaves the library initialised;
  // the death test relies on this.
  base::EnsureSodium();
  if (key.size() != kAeadKeySize) return ErrKeySize;
  if (nonce12.size() != kChaChaNonceSize) return authFailure;
  // Must precede the subtraction below: for 15 bytes, 15 - 16 would wrap to a huge unsigned size.
  // Exactly 16 bytes is a bare tag, which opens to an empty plaintext if it verifies.
  if (sealed.size() < kAeadTagSize) return authFailure;
  base::Bytes out(sealed.size() - kAeadTagSize);
  unsigned long long n = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &n, nullptr, sealed.data(), sealed.size(), ad.data(),
                                                ad.size(), nonce12.data(), key.data()) != 0) {
    return authFailure;
  }
  return out;
}

// Same steps as ChaChaSeal with a 24-byte nonce, long enough to be drawn at random without a
// practical risk of repeats.
base::Result<base::Bytes> XChaChaSeal(base::BytesView key, base::BytesView nonce24, base::BytesView ad,
                                      base::BytesView plain) {
  base::EnsureSodium();
  if (key.size() != kAeadKeySize) return ErrKeySize;
  if (nonce24.size() != kXChaChaNonceSize) return ErrNonceSize;
  base::Bytes out(plain.size() + kAeadTagSize);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &n, plain.data(), plain.size(), ad.data(), ad.size(),
                                             nullptr, nonce24.data(), key.data());
  return out;
}

base::Result<base::Bytes> XChaChaOpen(base::BytesView key, base::BytesView nonce24, base::BytesView ad,
                                      base::BytesView sealed, const base::Error& authFailure) {
  base::EnsureSodium();
  if (key.size() != kAeadKeySize) return ErrKeySize;
  // Unlike a wrong key length, a wrong nonce length is reported as authFailure, the same as a bad
  // tag.
  if (nonce24.size() != kXChaChaNonceSize) return authFailure;
  if (sealed.size() < kAeadTagSize) return authFailure;
  base::Bytes out(sealed.size() - kAeadTagSize);
  unsigned long long n = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &n, nullptr, sealed.data(), sealed.size(), ad.data(),
                                                 ad.size(), nonce24.data(), key.data()) != 0) {
    return authFailure;
  }
  return out;
}

}  // namespace velmora::e2e
