// The desktop's services as tests need them: a StatusNotifierWatcher (with or without a host), a
// logind with one session, a screen saver that announces ActiveChanged, and the desktop portal's
// OpenURI.OpenFile.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_fakes/fake_service.h"

namespace velmora::testing {

class FakeWatcher {
 public:
  explicit FakeWatcher(bool host = true);
  ~FakeWatcher() { Stop(); }
  bool Start() { return svc_.Start(); }
  // The watcher leaves the bus and forgets every item, as a restarted panel does.
  void Stop();
  // The registered items' services; an item whose owner leaves the bus is dropped.
  std::vector<std::string> Items();

 private:
  void drop(const std::string& name);
  bool host_;
  std::mutex mu_;
  std::map<std::string, guint> items_;  // service -> name watch
  FakeService svc_;
};

class FakeLogind {
 public:
  static constexpr const char* kSession = "/org/freedesktop/login1/session/_31";
  FakeLogind();
  bool Start() { return svc_.Start(); }
  void Lock() { svc_.Emit(kSession, "org.freedesktop.login1.Session", "Lock", nullptr); }
  void Unlock() { svc_.Emit(kSession, "org.freedesktop.login1.Session", "Unlock", nullptr); }

 private:
  FakeService svc_;
};

class FakeScreenSaver {
 public:
  // "org.freedesktop.ScreenSaver" or "org.gnome.ScreenSaver".
  explicit FakeScreenSaver(std::string name);
  bool Start() { return svc_.Start(); }
  void Active(bool on);

 private:
  std::string name_;
  FakeService svc_;
};

struct PortalRequest {
  std::string Parent;
  std::string Path;  // the file the descriptor names
  bool Ask = false;
};

class FakePortal {
 public:
  // Every OpenFile is answered with `response` (0 chosen, 1 cancelled, 2 failed).
  explicit FakePortal(uint32_t response);
  bool Start() { return svc_.Start(); }
  void Stop() { svc_.Stop(); }
  std::vector<PortalRequest> Requests();

 private:
  uint32_t response_;
  std::mutex mu_;
  std::vector<PortalRequest> requests_;
  FakeService svc_;
};

}  // namespace velmora::testing
