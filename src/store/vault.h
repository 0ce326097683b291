// The vault: the encrypted state file. The passphrase goes through Argon2id (3 passes, 64 MiB,
// 2 lanes) once per open; every save reuses the derived key and seals the State's JSON with
// XChaCha20-Poly1305 under a fresh nonce. Format 2 starts with "VELMORA2"; format 1 has no magic.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "store/state.h"

namespace velmora::store {

inline const base::Error errWrongPassphrase = base::Error::New("client: wrong passphrase or corrupt state");
inline constexpr std::string_view kVaultMagic = "VELMORA2";

// The Argon2id cost. Tests may lower it through setArgon2CostForTests; the program never does.
struct Argon2Cost {
  uint32_t Passes = 3;
  uint32_t MemoryKiB = 0x10000;
  uint32_t Lanes = 2;
};
Argon2Cost argon2Cost();
void setArgon2CostForTests(Argon2Cost c);

// The 32-byte Argon2id key of a passphrase and salt.
base::Result<std::array<uint8_t, 32>> deriveKey(base::BytesView passphrase, base::BytesView salt);

// The replaceable writer of the vault and the migration backup (tests make it fail).
using WriteFileFunc = std::function<base::Status(const std::string&, base::BytesView)>;
WriteFileFunc& writeFileAtomic();

class Vault {
 public:
  Vault() = default;
  Vault(const Vault& o);
  Vault& operator=(const Vault& o);
  ~Vault();

  base::Status Save(const State& st) const;
  // New salt and key for a new passphrase; not saved.
  base::Status Rekey(base::BytesView passphrase);
  base::Status Erase() const;

  int format() const;
  void setFormat(int f);
  const std::string& path() const { return path_; }

  friend base::Result<Vault> NewVault(const std::string& path, base::BytesView passphrase);
  friend base::Result<std::pair<Vault, State>> openVault(const std::string& path, base::BytesView bytes,
                                                         base::BytesView passphrase);

 private:
  base::Bytes aad(base::BytesView salt, int format) const;

  mutable std::mutex mu_;
  std::string path_;
  std::array<uint8_t, 16> salt_{};
  std::array<uint8_t, 32> key_{};
  int format_ = 1;
};

base::Result<Vault> NewVault(const std::string& path, base::BytesView passphrase);
base::Result<std::pair<Vault, State>> OpenVault(const std::string& path, base::BytesView passphrase);
base::Result<std::pair<Vault, State>> openVault(const std::string& path, base::BytesView bytes,
                                                base::BytesView passphrase);

}  // namespace velmora::store
