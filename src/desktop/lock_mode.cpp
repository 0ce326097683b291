// Lock mode and password-less unlock: the passphrase may be remembered, sealed by the user's
// keyring, in a file beside the state file; only the sealed blob is ever written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sodium.h>

#include "base/format.h"
#include "base/fs_errors.h"
#include "store/vault.h"
#include "desktop/app.h"
#include "desktop/explain.h"

namespace velmora::desktop {

namespace {

// Keeps one file beside the state file whose mere existence means mode none, and whose absence
// means protect. With a device key the file is an empty mark; otherwise it holds the passphrase
// sealed by secrets_. rememberKey and rekeyNoLock write it, UnlockRemembered reads it back and
// opens the account with it, and forgetNoLock drops file and sealed secret together once they no
// longer fit.
const char* const kNotRemembered = "пароль не запомнен, введите его";
const char* const kBlobFailed =
    "сохранённый пароль не открылся, введите его. Вход без пароля выключен, его можно включить снова в настройках";
const char* const kNoLongerFits =
    "сохранённый пароль не подходит, введите его. Вход без пароля выключен, его можно включить снова в настройках";

std::string noLockPath(const std::string& state) { return state + ".nolock"; }

base::Error sysError(const std::string& what) { return base::Error::New(what + ": " + std::strerror(errno)); }

base::Result<base::Bytes> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return sysError("open " + path);
  base::Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return sysError("read " + path);
  return out;
}

}  // namespace

// Writes a neighbour in the same folder and renames it over path, so a reader finds either the old
// content or the whole new one. Mode 0600 keeps a newly created file to its owner.
base::Status writeFileAtomic(const std::string& path, base::BytesView data) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open " + tmp);
  size_t done = 0;
  // write may take only part of the data, so the loop goes on from where it stopped.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is built before close, which could overwrite errno.
      base::Error e = sysError("write " + tmp);
      ::close(fd);
      return e;
    }
    done += size_t(n);
  }
  if (::close(fd) != 0) return sysError("close " + tmp);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    base::Error e = sysError("rename " + tmp);
    std::remove(tmp.c_str());
    return e;
  }
  return base::Status::Ok();
}

base::Status App::checkPassphrase(const std::string& passphrase) {
  // Opens the vault only to learn whether the passphrase fits; the result is dropped on return.
  auto v = store::OpenVault(path_, base::AsBytes(passphrase));
  if (v.ok()) return base::Status::Ok();
  if (v.error().Is(store::errWrongPassphrase)) return ErrWrongPassphraseText;
  return v.error();
}

std::string App::lockMode() {
  std::error_code ec;
  // If the check itself fails, exists gives false and the answer is protect, the mode that asks
  // for the passphrase.
  return std::filesystem::exists(noLockPath(path_), ec) ? "none" : "protect";
}

base::Status App::rememberKey(const std::string& passphrase) {
  // Here the account opens with the device's own key, so the passphrase is neither checked nor
  // stored.
  if (deviceKey_) return writeFileAtomic(noLockPath(path_), {});
  if (!secrets_ || !secrets_->available()) {
    return base::Error::New(
        "на этой системе нет защищённого хранилища для пароля, поэтому окно будет спрашивать его при входе");
  }
  // Must come before sealing: a mistyped passphrase would otherwise be remembered and only fail at
  // the next unlock.
  VELMORA_TRY(checkPassphrase(passphrase));
  auto blob = secrets_->seal(path_, base::AsBytes(passphrase));
  if (!blob.ok()) return base::Error::New("система не приняла пароль на хранение: " + blob.error().Text());
  if (base::Status st = writeFileAtomic(noLockPath(path_), *blob); !st.ok()) {
    // Without the file the sealed secret has no use, so the keeper is told to drop it.
    secrets_->forget(path_);
    return base::Error::New("пароль не удалось запомнить: " + st.error().Text());
  }
  return base::Status::Ok();
}

void App::forgetNoLock() {
  std::remove(noLockPath(path_).c_str());
  if (!deviceKey_ && secrets_) secrets_->forget(path_);
}

base::Status App::rekeyNoLock(const std::string& passphrase) {
  std::error_code ec;
  if (deviceKey_ || !std::filesystem::exists(noLockPath(path_), ec)) return base::Status::Ok();
  base::Status st;
  // A missing keeper is turned into an error, so it takes the same path as a failed seal.
  if (auto blob = secrets_ ? secrets_->seal(path_, base::AsBytes(passphrase))
                           : base::Result<base::Bytes>(base::Error::New("no keeper"));
      blob.ok()) {
    st = writeFileAtomic(noLockPath(path_), *blob);
  } else {
    st = blob.error();
  }
  if (!st.ok()) {
    // The file still seals the old passphrase, so it goes. The error says that the change itself
    // succeeded and only the remembering failed.
    forgetNoLock();
    return base::Error::New("пароль изменён, но запомнить новый не удалось: окно снова будет спрашивать пароль при входе");
  }
  return base::Status::Ok();
}

base::Status App::SetLockMode(const std::string& mode, const std::string& passphrase) {
  // Needs an open account: without a client this returns before the file is touched.
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  if (mode == "none") {
    VELMORA_TRY(rememberKey(passphrase));
    applySettings(*c);
    return base::Status::Ok();
  }
  if (mode == "protect") {
    forgetNoLock();
    applySettings(*c);
    return base::Status::Ok();
  }
  return base::Error::New("режим блокировки: protect или none");
}

base::Status App::UnlockRemembered() {
  if (deviceKey_) return base::Error::New("телефон открывается своим ключом");
  auto blob = readFile(noLockPath(path_));
  if (!blob.ok()) return base::Error::New(kNotRemembered);
  auto pass = secrets_ ? secrets_->open(path_, *blob) : base::Result<base::Bytes>(base::Error::New("no keeper"));
  if (!pass.ok()) {
    // A blob that cannot be opened would fail at each start, so the mode falls back to protect.
    forgetNoLock();
    return base::Error::New(kBlobFailed);
  }
  std::string passphrase(pass->begin(), pass->end());
  base::Status st = open(passphrase);
  // Both copies made here are wiped before the result is looked at, so a failed open clears them
  // too.
  sodium_memzero(passphrase.data(), passphrase.size());
  sodium_memzero(pass->data(), pass->size());
  if (!st.ok()) {
    // Only a missing state file or a wrong passphrase proves the blob useless. After other errors
    // it is kept, so a later try can still succeed.
    if (st.error().Is(base::ErrNotExist) || st.error().Is(store::errWrongPassphrase)) forgetNoLock();
    if (st.error().Is(store::errWrongPassphrase)) return base::Error::New(kNoLongerFits);
  }
  return explainOpen(st.error());
}

}  // namespace velmora::desktop
