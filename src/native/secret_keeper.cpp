/*
 * Seals a secret for one state path with XChaCha20-Poly1305 under a fresh random key, and keeps
 * that key in the user's keyring under the same path. seal stores the key and returns nonce and
 * ciphertext as one blob; open looks the key up and reverses the step; once forget has removed the
 * key, the blob no longer opens. The keeper has no fields: seal and open share only the keyring
 * item and the blob the caller keeps.
 */
#include "native/secret_keeper.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include "base/format.h"
#include "base/random.h"
#include "base/sodium_init.h"

namespace velmora::native {
namespace {

const SecretSchema* schema() {
  // The one lookup attribute is "state"; the entry with a null name ends the list. Renaming the
  // schema or the attribute would leave stored keys unfound.
  static const SecretSchema s = {
      "org.velmora.Desktop.Unlock",
      SECRET_SCHEMA_NONE,
      {{"state", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of err and frees it, so the caller must not touch it afterwards; null is
// accepted.
std::string takeError(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

// Binds the blob to the account it was made for.
base::Bytes additional(const std::string& statePath) {
  // Part of what the tag authenticates: with another prefix or path, existing blobs fail to
  // decrypt.
  base::Bytes ad = base::ToBytes("velmora-nolock-v1");
  base::Append(ad, base::AsBytes(statePath));
  return ad;
}

class systemKeeper : public SecretKeeper {
 public:
  bool available() override {
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (!svc) {
      if (err) g_error_free(err);
      return false;
    }
    g_object_unref(svc);
    return true;
  }

  base::Result<base::Bytes> seal(const std::string& statePath, base::BytesView data) override {
    base::EnsureSodium();
    base::Bytes key = base::RandomBytes(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
    std::string keyText = base::Base64(key);
    GError* err = nullptr;
    // Stored before anything is encrypted, so a keyring failure yields no blob. Sealing again for
    // the same path replaces the key, and the earlier blob stops opening.
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Velmora", keyText.c_str(),
                                             nullptr, &err, "state", statePath.c_str(), nullptr);
    sodium_memzero(keyText.data(), keyText.size());
    if (!ok) {
      sodium_memzero(key.data(), key.size());
      return base::Errorf("keyring: %s", takeError(err));
    }
    base::Bytes blob = base::RandomBytes(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    size_t at = blob.size();
    // Layout is nonce, ciphertext, tag: 10 bytes of data give 24 + 10 + 16 = 50.
    blob.resize(at + data.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long clen = 0;
    base::Bytes ad = additional(statePath);
    crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + at, &clen, data.data(), data.size(), ad.data(),
                                               ad.size(), nullptr, blob.data(), key.data());
    sodium_memzero(key.data(), key.size());
    blob.resize(at + clen);
    return blob;
  }

  base::Result<base::Bytes> open(const std::string& statePath, base::BytesView blob) override {
    base::EnsureSodium();
    GError* err = nullptr;
    gchar* keyText = secret_password_lookup_sync(schema(), nullptr, &err, "state", statePath.c_str(), nullptr);
    // A null result without an error means that no item matched.
    if (!keyText) {
      if (err) return base::Errorf("keyring: %s", takeError(err));
      return base::Error::New("keyring: the key is gone");
    }
    auto key = base::FromBase64(keyText);
    secret_password_free(keyText);
    // The length check must come before the split below: under 40 bytes, the size subtraction
    // would wrap around.
    if (!key.ok() || key->size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES ||
        blob.size() < crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES) {
      return base::Error::New("keyring: the sealed secret is damaged");
    }
    base::BytesView nonce = blob.first(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    base::BytesView sealed = blob.subspan(nonce.size());
    base::Bytes out(sealed.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long plen = 0;
    base::Bytes ad = additional(statePath);
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &plen, nullptr, sealed.data(), sealed.size(),
                                                        ad.data(), ad.size(), nonce.data(), key->data());
    // Wiped before the result is checked, so both outcomes clear the key.
    sodium_memzero(key->data(), key->size());
    if (rc != 0) return base::Error::New("keyring: the sealed secret does not open");
    out.resize(plen);
    return out;
  }

  void forget(const std::string& statePath) override {
    GError* err = nullptr;
    secret_password_clear_sync(schema(), nullptr, &err, "state", statePath.c_str(), nullptr);
    if (err) g_error_free(err);
  }
};

}  // namespace

std::unique_ptr<SecretKeeper> systemSecrets() { return std::make_unique<systemKeeper>(); }

}  // namespace velmora::native
