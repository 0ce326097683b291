// Changing the passphrase of the open account: the new one is checked against the rules and the
// old one against the file before anything is written, and the file is read back with the new one
// afterwards. The account stays open throughout.
#include "desktop/app.h"
#include "desktop/passphrase.h"

namespace velmora::desktop {

base::Status App::ChangePassphrase(const std::string& oldPass, const std::string& newPass) {
  std::shared_ptr<session> sess;
  {
    std::lock_guard l(mu_);
    sess = sess_;
  }
  if (!sess || !sess->c || !sess->acc) return ErrAccountClosed;
  VELMORA_TRY(CheckNewPassphrase(newPass));
  if (newPass == oldPass) return base::Error::New("новый пароль совпадает со старым");
  VELMORA_TRY(checkPassphrase(oldPass));
  const std::string failed = "пароль не удалось сохранить: ";
  if (base::Status st = sess->c->Rekey(*sess->acc, base::AsBytes(newPass)); !st.ok()) {
    return base::Error::New(failed + st.Text());
  }
  if (base::Status st = checkPassphrase(newPass); !st.ok()) return base::Error::New(failed + st.Text());
  return rekeyNoLock(newPass);
}

}  // namespace velmora::desktop
