// The session's lock and the machine's suspend, as logind announces them on the system bus, and
// the sleep inhibitor that keeps the machine awake while files move.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "native/dbus.h"

namespace velmora::native {

class SessionWatch {
 public:
  // Subscribes to logind's PrepareForSleep and this session's Lock; fails when logind is absent.
  static base::Result<std::unique_ptr<SessionWatch>> Open(std::function<void()> onSuspend,
                                                          std::function<void()> onLock);

 private:
  SessionWatch() = default;
  Bus bus_;
  std::unique_ptr<SignalLoop> loop_;
};

// Takes a "sleep" block inhibitor; the returned descriptor holds it until closed. -1 when logind
// cannot be reached.
int InhibitSleep();

}  // namespace velmora::native
