// One system notification the App asks the shell to show, and its Russian title and body, with or
// without the message text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace velmora::desktop {

struct Notice {
  uint64_t Room = 0;
  uint64_t Line = 0;
  std::string From;
  std::string RoomName;
  bool Mention = false;
  bool Reply = false;
  std::string Text;
  bool Sound = false;
  std::string SoundName;
  int Count = 0;
  int Rooms = 0;
  bool Remind = false;

  // (title, body)
  std::pair<std::string, std::string> Compose(bool preview) const;
  std::pair<std::string, std::string> Plain() const;
  std::pair<std::string, std::string> composeSummary() const;
};

}  // namespace velmora::desktop
