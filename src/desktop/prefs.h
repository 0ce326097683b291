// The window preferences kept in "window.json" beside the state file: close behaviour, notification
// preview, locking with the system, the badge, the Send To entry and the last window frame.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace velmora::desktop {

struct Geometry {
  int X = 0, Y = 0, W = 0, H = 0;
  bool Maximised = false;
};

struct Rect {
  int X = 0, Y = 0, W = 0, H = 0;
};

struct osPrefs {
  std::string CloseAction;  // "tray", "quit"; empty: ask
  bool NotifyPreview = false;
  bool NoLockWithOS = false;
  bool NoBadge = false;
  bool NoSendTo = false;
  std::optional<Geometry> Window;

  base::OrderedJson ToJson() const;
  static osPrefs FromJson(const base::Json& j);
};

// Reads the file; a missing or broken file gives none.
std::optional<osPrefs> loadPrefs(const std::string& path);
// Writes through a ".tmp" sibling (0600) in a folder made 0700 when missing.
base::Status savePrefs(const std::string& path, const osPrefs& prefs);

}  // namespace velmora::desktop
