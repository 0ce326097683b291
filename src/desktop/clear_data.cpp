// Clearing every local trace of the account after the user confirmed with the passphrase: the
// client stops saving, the account is locked, and its files are erased only once the close has
// really finished, so no late write of a closing task can recreate what was just removed.
#include <filesystem>

#include "desktop/app.h"

namespace velmora::desktop {

std::string App::stagedDir() const {
  return (std::filesystem::path(path_).parent_path() / "staged").string();
}

base::Status App::ClearLocalData(const std::string& passphrase) {
  std::shared_ptr<session> sess;
  {
    std::lock_guard l(mu_);
    sess = sess_;
  }
  if (!sess || !sess->c || !sess->acc) return ErrAccountClosed;
  VELMORA_TRY(checkPassphrase(passphrase));
  return clear(sess);
}

base::Status App::clear(const std::shared_ptr<session>& sess) {
  sess->c->StopSaving();
  Lock();
  // Lock's wait is bounded; the erase is not allowed to overtake the close it left running.
  std::vector<client::Signal> closing;
  {
    std::lock_guard l(mu_);
    closing = closing_;
  }
  for (auto& s : closing) s.Wait();
  return erase(*sess->acc);
}

base::Status App::erase(store::Account& acc) {
  std::error_code ec;
  std::filesystem::remove_all(stagedDir(), ec);
  base::Status st = acc.Erase();
  forgetNoLock();
  emitRecord("status", GetStatus());
  return st;
}

}  // namespace velmora::desktop
