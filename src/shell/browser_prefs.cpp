/*
 * Reads the profile's stored preferences, overlays the fixed "off" values and puts the result back
 * through a temporary file and a rename. Each failure is returned as an error naming the path
 * concerned.
 */
#include "shell/browser_prefs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "base/format.h"
#include "base/json.h"

namespace velmora::shell {

namespace fs = std::filesystem;

base::Status WriteBrowserPreferences(const std::string& profileDir) {
  fs::path dir = fs::path(profileDir) / "Default";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::Errorf("shell: browser profile %s: %s", dir.string(), ec.message());
  ::chmod(dir.c_str(), 0700);
  fs::path file = dir / "Preferences";

  // Stays an empty object when the file is missing, unreadable as JSON or not an object, so the
  // settings below are written in any case.
  base::Json prefs = base::Json::object();
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      auto old = base::ParseJson(ss.str());
      if (old.ok() && old->is_object()) prefs = std::move(*old);
    }
  }
  // Gives the named member as an object, replacing one of another type: {"autofill":5} becomes
  // {"autofill":{}}, since a key cannot be set inside a number.
  auto object = [](base::Json& parent, const char* key) -> base::Json& {
    if (!parent[key].is_object()) parent[key] = base::Json::object();
    return parent[key];
  };
  prefs["credentials_enable_service"] = false;
  prefs["credentials_enable_autosignin"] = false;
  object(prefs, "profile")["password_manager_enabled"] = false;
  base::Json& autofill = object(prefs, "autofill");
  autofill["enabled"] = false;
  autofill["profile_enabled"] = false;
  autofill["credit_card_enabled"] = false;
  object(prefs, "translate")["enabled"] = false;

  // Written beside and renamed over, so a browser starting meanwhile never reads half a file.
  fs::path tmp = file;
  tmp += ".velmora-tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << base::DumpJson(prefs);
    // Flushing first brings out write errors, such as a full disk, that buffered output would
    // still hide.
    out.flush();
    if (!out) return base::Errorf("shell: write %s: %s", tmp.string(), std::strerror(errno));
  }
  ::chmod(tmp.c_str(), 0600);
  if (std::rename(tmp.c_str(), file.c_str()) != 0) {
    // Saved because the removal may overwrite errno.
    int e = errno;
    fs::remove(tmp, ec);
    return base::Errorf("shell: write %s: %s", file.string(), std::strerror(e));
  }
  return base::Status::Ok();
}

}  // namespace velmora::shell
