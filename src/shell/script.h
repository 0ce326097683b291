// The start-up script every page document runs before its own code: it defines `window.velmora`
// with one Promise-returning function per bound method, the event subscription, and the small
// runtime (clipboard text, the system browser, dropped files), all over one DevTools binding.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velmora::shell {

inline constexpr const char* kBindingName = "__velmoraCall";
inline constexpr const char* kOrigin = "http://velmora.localhost";

std::string BridgeScript(const std::map<std::string, std::vector<std::string>>& methods);

}  // namespace velmora::shell
