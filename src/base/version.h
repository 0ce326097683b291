// The program's version and the platform it reports to the server, the updater and the page.
// This build runs on Linux; it reports itself as such everywhere.
#pragma once

namespace velmora::base {

inline constexpr const char* kProgramVersion = "0.4.28";
inline constexpr const char* kPlatformOS = "linux";
inline constexpr const char* kPlatformArch = "amd64";

}  // namespace velmora::base
