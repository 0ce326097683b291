// The start-up code's and the operating-system services' handle on the System host. It is made
// before the System exists, so callbacks built early reach the System once it is set.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/notice.h"
#include "desktop/system.h"

namespace velmora::desktop {

class Host {
 public:
  void Set(System* s) { s_.store(s); }
  System* Get() const { return s_.load(); }

  void SetHooks(Hooks h);
  std::optional<Geometry> Window();
  void SaveWindow(int x, int y, int w, int h, bool maximised);
  void OpenURL(const std::string& text);
  void NotificationClicked(uint64_t room, uint64_t line);
  void Command(const std::string& word);
  void Quit();
  // True keeps the window open.
  bool BeforeClose();
  void SystemLocked();
  void StatusChanged();
  std::pair<std::string, std::string> Compose(const Notice& n);
  void ShareIn(const std::vector<std::string>& paths, const std::string& base);
  void ApplySendTo();

 private:
  std::atomic<System*> s_{nullptr};
};

}  // namespace velmora::desktop
