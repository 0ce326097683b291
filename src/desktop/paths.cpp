/*
 * Builds the default paths of the state file and the download folder from the environment, or from
 * the user's account entry when HOME is unset or empty. Nothing here creates the folders.
 */
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

#include "desktop/app_port.h"

namespace velmora::desktop {

namespace {
std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  // With no home found, the paths come out relative to the working directory.
  return "";
}
}  // namespace

std::string DefaultStatePath() {
  if (const char* v = std::getenv("VELMORA_HOME"); v && *v) {
    return (std::filesystem::path(v) / "state.bin").string();
  }
  return (std::filesystem::path(homeDir()) / ".velmora" / "state.bin").string();
}

std::string DownloadDir() {
  return (std::filesystem::path(homeDir()) / "Downloads" / "Velmora").string();
}

}  // namespace velmora::desktop
