// The user's settings as the page sees them: one flat record over the device's own settings and the
// few the server keeps for every device of the user, with the checks a save runs before it stores
// anything. The App's calls that read, save and apply them live in settings.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "proto/admin.h"
#include "store/local_settings.h"

namespace velmora::desktop {

struct Settings {
  std::string Theme;
  std::string Notify;
  int64_t AutoLockMinutes = 0;
  bool NotifySound = false;
  std::string SendKey;
  std::string Density;
  bool Synced = false;
  bool NotifyReplies = false;
  int64_t QuietUntil = 0;
  bool QuietHours = false;
  int64_t QuietFrom = 0;
  int64_t QuietTo = 0;
  bool QuietMentions = false;
  bool Quiet = false;
  bool Remind = false;
  int64_t RemindEvery = 0;
  int64_t RemindTimes = 0;
  bool NoScreenshots = false;
  bool NoKeyboardLearning = false;
  std::string Palette;
  std::string ChatPattern;
  std::string MySide;
  std::string MarkAgents;
  std::string MarkPhones;
  std::string AgentColor;
  std::string PhoneColor;
  std::string ReadReceipts;
  std::string LockMode;
  bool NoLockAvailable = false;
  std::string TimeZoneMode;
  std::string TimeZone;
  bool TimeZoneShared = false;

  base::OrderedJson ToJson() const;
  // Reads the page's record; a key left out keeps its zero value, a key of the wrong kind fails.
  static base::Result<Settings> FromJson(const base::Json& j);
};

// The first failing check of a save, in the order the user reads them; none when all pass.
base::Status checkSettings(const Settings& s);

// Writes the device part of `s` into `local`; empty choices of the appearance keep what is stored.
void storeDevicePart(const Settings& s, store::LocalSettings& local);

// Synced values as numbers and back.
uint64_t notifyNumber(const std::string& word);
std::string notifyWord(uint64_t n);
uint64_t zoneModeNumber(const std::string& word);
std::string zoneModeWord(uint64_t n);

}  // namespace velmora::desktop
