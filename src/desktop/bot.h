// The chat bot Ambrik on the desktop: what the page is told of the service (`ServerBot`), its usage
// with room names (`BotUsage`), and the Russian texts of the service's errors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "bot/config.h"

namespace velmora::desktop {

struct BotRoomUsage {
  uint64_t ID = 0;
  std::string Name;
  bot::Tally Use;
};

struct BotLastError {
  int64_t Time = 0;
  std::string Error;
};

struct BotUsage {
  bot::Tally Today, Month;
  std::vector<BotRoomUsage> Rooms;
  std::optional<BotLastError> LastError;
  base::OrderedJson ToJson() const;
};

struct ServerBot {
  bool Available = false, Configured = false;
  std::string Login, Model;
  bool Voice = false, CanAdmin = false;
  std::optional<bot::View> Config;
  std::optional<BotUsage> Usage;
  std::string Error;
  base::OrderedJson ToJson() const;
};

// The Russian text of an "error" of the bot service.
std::string explainBot(const std::string& text);
// The usage as the page shows it; `names` gives the rooms' names (none when they are unknown).
std::optional<BotUsage> botUsage(const std::optional<bot::Summary>& summary,
                                 const std::function<std::optional<std::map<uint64_t, std::string>>()>& names);

}  // namespace velmora::desktop
