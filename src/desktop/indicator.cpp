/*
 * Builds the tray's Russian status text, putting a locked account before a lost link and a lost
 * link before the unread count.
 */
#include "desktop/indicator.h"

namespace velmora::desktop {

// The singular goes with 1, 21 and 101, the plural with 11 and 111.
std::string unreadText(int n) {
  return std::to_string(n) + (n % 10 == 1 && n % 100 != 11 ? " непрочитанное" : " непрочитанных");
}

std::string Indicator::summary() const {
  if (!Unlocked) return "заблокировано";
  if (!Online) return Unread > 0 ? unreadText(Unread) + " · нет связи" : "нет связи";
  return Unread > 0 ? unreadText(Unread) : "на связи";
}

std::string Indicator::Summary() const {
  std::string s = summary();
  if (Unlocked && !Links.empty()) s += " · " + Links;
  return s;
}

}  // namespace velmora::desktop
