// The session's lock and the machine's suspend, as logind announces them on the system bus and the
// screen savers on the session bus, and the sleep inhibitor that keeps the machine awake while
// files move.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "native/dbus.h"

namespace velmora::native {

class SessionWatch {
 public:
  // Subscribes to logind's PrepareForSleep and this session's Lock and Unlock, and to ActiveChanged
  // of org.freedesktop.ScreenSaver and org.gnome.ScreenSaver. One lock, however many of them report
  // it, gives one `onLock` until an unlock is heard. Both callbacks run on new threads, since
  // locking the account may wait. Fails only when neither logind nor a session bus answers.
  static base::Result<std::unique_ptr<SessionWatch>> Open(std::function<void()> onSuspend,
                                                          std::function<void()> onLock);

  struct Locked;

 private:
  SessionWatch() = default;
  Bus system_;
  Bus session_;
  std::unique_ptr<SignalLoop> loop_;
};

// Takes a "sleep" block inhibitor; the returned descriptor holds it until closed. -1 when logind
// cannot be reached.
int InhibitSleep();

}  // namespace velmora::native
