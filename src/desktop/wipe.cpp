// What follows a remote wipe or an erased server: the client core has already erased the account's
// files; the App closes the account, forgets the remembered passphrase and tells the page.
#include "desktop/app.h"

namespace velmora::desktop {

void App::wiped() {
  Lock();
  // The staged clipboard files go with the drafts work.
  forgetNoLock();
  emit("wiped", "Владелец сервера включил «Тревогу: всё». Данные этого устройства стёрты.");
  emitRecord("status", GetStatus());
}

}  // namespace velmora::desktop
