/*
 * Keeps a State in one encrypted file. A key is derived from the passphrase and a random salt,
 * then Save seals the JSON into the layout: magic (format 2 only), 16-byte salt, 24-byte nonce,
 * ciphertext with its tag. OpenVault reads the file and openVault reverses those steps. Magic and
 * salt are authenticated with the ciphertext, so altering either makes opening fail. NewVault and
 * Rekey change memory only and need a Save to reach the disk. The mutex keeps salt, key and format
 * consistent with each other between threads.
 */
#include "store/vault.h"

#include <argon2.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/random.h"
#include "base/sodium_init.h"
#include "store/account_files.h"

namespace velmora::store {
namespace {

Argon2Cost& costSetting() {
  static Argon2Cost c;
  return c;
}

}  // namespace

Argon2Cost argon2Cost() { return costSetting(); }
void setArgon2CostForTests(Argon2Cost c) { costSetting() = c; }

// Returns a reference so that a test can assign another writer and later put the old one back.
WriteFileFunc& writeFileAtomic() {
  static WriteFileFunc f = writeFileAtomicDefault;
  return f;
}

// The cost in force at the time of the call shapes the key and is not recorded in the file. A file
// saved under one cost and opened under another therefore fails as if the passphrase were wrong.
base::Result<std::array<uint8_t, 32>> deriveKey(base::BytesView passphrase, base::BytesView salt) {
  Argon2Cost c = argon2Cost();
  std::array<uint8_t, 32> key{};
  int rc = argon2id_hash_raw(c.Passes, c.MemoryKiB, c.Lanes, passphrase.data(), passphrase.size(), salt.data(),
                             salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return base::Errorf("client: key derivation: %s", std::string(argon2_error_message(rc)));
  return key;
}

// Written by hand because a mutex can't be copied. Only the source needs locking, as no other
// thread can see the new object yet.
Vault::Vault(const Vault& o) {
  std::lock_guard lock(o.mu_);
  path_ = o.path_;
  salt_ = o.salt_;
  key_ = o.key_;
  format_ = o.format_;
}

Vault& Vault::operator=(const Vault& o) {
  // Without this check, self-assignment would lock the same mutex twice. scoped_lock takes two
  // different ones without deadlock, even if another thread assigns in the opposite direction.
  if (this == &o) return *this;
  std::scoped_lock lock(mu_, o.mu_);
  path_ = o.path_;
  salt_ = o.salt_;
  key_ = o.key_;
  format_ = o.format_;
  return *this;
}

// sodium_memzero is not optimised away as a plain memset before destruction could be. Each copy of
// a Vault wipes its own key.
Vault::~Vault() { sodium_memzero(key_.data(), key_.size()); }

int Vault::format() const {
  std::lock_guard lock(mu_);
  return format_;
}

void Vault::setFormat(int f) {
  std::lock_guard lock(mu_);
  format_ = f;
}

// Salt and format are parameters, not read from the members, so Save can pass the values it copied
// under the lock. Format 2 gives 8 + 16 = 24 bytes, format 1 just the 16 of the salt.
base::Bytes Vault::aad(base::BytesView salt, int format) const {
  base::Bytes out;
  if (format >= 2) base::Append(out, base::AsBytes(kVaultMagic));
  base::Append(out, salt);
  return out;
}

base::Result<Vault> NewVault(const std::string& path, base::BytesView passphrase) {
  Vault v;
  v.path_ = path;
  base::RandomBytes(std::span<uint8_t>(v.salt_));
  VELMORA_ASSIGN_OR_RETURN(v.key_, deriveKey(passphrase, v.salt_));
  v.format_ = 1;
  return v;
}

base::Status Vault::Save(const State& st) const {
  std::string json = EncodeState(st);
  std::array<uint8_t, 24> nonce{};
  // The key is reused by every save, so the nonce has to differ each time; 24 random bytes make a
  // repeat negligible.
  base::RandomBytes(std::span<uint8_t>(nonce));
  std::array<uint8_t, 16> salt;
  std::array<uint8_t, 32> key;
  int format;
  {
    // Copies the three together, so a concurrent Rekey can't pair the old salt with the new key,
    // and the lock is not held during encryption and the disk write.
    std::lock_guard lock(mu_);
    salt = salt_;
    key = key_;
    format = format_;
  }
  base::Bytes ad = aad(salt, format);
  base::Bytes out;
  out.reserve(ad.size() + nonce.size() + json.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  out = ad;  // the magic (format 2) and the salt begin the file, exactly as they are authenticated
  base::Append(out, nonce);
  size_t at = out.size();
  // Room for ciphertext and the 16-byte tag. For 100 bytes of JSON in format 2 the file is 24 + 24
  // + 100 + 16 = 164 bytes.
  out.resize(at + json.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long clen = 0;
  base::EnsureSodium();
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + at, &clen, reinterpret_cast<const uint8_t*>(json.data()),
                                             json.size(), ad.data(), ad.size(), nullptr, nonce.data(), key.data());
  sodium_memzero(key.data(), key.size());
  sodium_memzero(json.data(), json.size());
  out.resize(at + clen);
  VELMORA_TRY(makeParentDirs(path_));
  return writeFileAtomic()(path_, out);
}

base::Status Vault::Rekey(base::BytesView passphrase) {
  std::array<uint8_t, 16> salt{};
  base::RandomBytes(std::span<uint8_t>(salt));
  // Derivation is slow and can fail, so it comes before the lock: an error leaves the old salt and
  // key in use.
  VELMORA_ASSIGN_OR_RETURN(auto key, deriveKey(passphrase, salt));
  std::lock_guard lock(mu_);
  salt_ = salt;
  key_ = key;
  return base::Status::Ok();
}

base::Status Vault::Erase() const {
  zeroFile(path_);
  ::unlink((path_ + ".tmp").c_str());
  // A file that is already gone counts as erased, so Erase can be repeated.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return base::Errorf("remove %s: %s", path_, std::string(std::strerror(errno)));
  }
  return base::Status::Ok();
}

base::Result<std::pair<Vault, State>> openVault(const std::string& path, base::BytesView bytes,
                                                base::BytesView passphrase) {
  int format = 1;
  base::BytesView rest = bytes;
  if (bytes.size() >= kVaultMagic.size() && base::AsString(bytes.first(kVaultMagic.size())) == kVaultMagic) {
    format = 2;
    rest = bytes.subspan(kVaultMagic.size());
  }
  // 40 is salt plus nonce. With the 16-byte tag the minimum is 56 bytes; anything less would make
  // the size subtraction for json wrap around.
  if (rest.size() < 40 + crypto_aead_xchacha20poly1305_ietf_ABYTES) return errWrongPassphrase;
  base::BytesView salt = rest.first(16);
  base::BytesView nonce = rest.subspan(16, 24);
  base::BytesView sealed = rest.subspan(40);
  VELMORA_ASSIGN_OR_RETURN(auto key, deriveKey(passphrase, salt));

  Vault v;
  v.path_ = path;
  std::copy(salt.begin(), salt.end(), v.salt_.begin());
  v.key_ = key;
  v.format_ = format;
  base::Bytes ad = v.aad(salt, format);
  std::string json(sealed.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long plen = 0;
  base::EnsureSodium();
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<uint8_t*>(json.data()), &plen, nullptr,
                                                      sealed.data(), sealed.size(), ad.data(), ad.size(),
                                                      nonce.data(), key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return errWrongPassphrase;
  json.resize(plen);
  auto st = DecodeState(json);
  // The plaintext is wiped before the result is examined, so both a failed and a successful parse
  // pass through here.
  sodium_memzero(json.data(), json.size());
  if (!st.ok()) return errWrongPassphrase;
  // The sealed State must agree with the magic outside it, so callers change State::Format and
  // setFormat together before a Save.
  if ((format == 2) != (st->Format >= 2)) return errWrongPassphrase;
  st->init();
  // Vault declares its own copy constructor and so has no move; this copies v, whose key is then
  // wiped by its destructor.
  return std::pair<Vault, State>(std::move(v), std::move(*st));
}

base::Result<std::pair<Vault, State>> OpenVault(const std::string& path, base::BytesView passphrase) {
  VELMORA_ASSIGN_OR_RETURN(base::Bytes bytes, readFile(path));
  return openVault(path, bytes, passphrase);
}

}  // namespace velmora::store
