// The tray's state and its Russian summary line.
#pragma once

#include <string>

namespace velmora::desktop {

struct Indicator {
  int Unread = 0;
  bool Unlocked = false;
  bool Online = false;
  std::string Links;

  std::string summary() const;
  std::string Summary() const;
};

std::string unreadText(int n);

}  // namespace velmora::desktop
