// The operating-system functions the shell hands to the System host. Every function may be absent;
// callers check before calling.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/indicator.h"

namespace velmora::desktop {

struct Hooks {
  std::string Platform;
  bool Tray = false;
  bool Scheme = false;
  std::function<void()> Show;
  std::function<void()> Hide;
  std::function<void()> Quit;
  std::function<void(const Indicator&)> Indicate;
  std::function<base::Status(const std::string& path)> Open;
  std::function<base::Status(const std::string& path)> OpenWith;
  std::function<base::Status(const std::vector<std::string>& paths, const std::string& text)> CopyFiles;
  std::function<base::Status(const std::vector<std::string>& paths, const std::string& text)> Share;
  bool ShareText = false;
  std::function<base::Result<std::vector<std::string>>()> ClipboardFiles;
  std::function<base::Status(bool on)> SendTo;
};

}  // namespace velmora::desktop
