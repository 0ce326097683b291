// Percent-decoding and query look-up shared by the readers of invite links and deep links.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::desktop {

// Percent-decoding; `plus` turns "+" into a blank (form values). None on a broken escape.
std::optional<std::string> unescape(std::string_view s, bool plus);
// The first value of a form-encoded query key; broken pairs are skipped, "" when absent.
std::string queryValue(std::string_view raw, std::string_view name);
// HTML form encoding of a query, keys in order: letters, digits and "-_.~" stay, a blank becomes
// "+", every other byte %XX.
std::string formEncode(const std::map<std::string, std::string>& values);

}  // namespace velmora::desktop
