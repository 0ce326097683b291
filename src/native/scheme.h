// The "velmora" link scheme on a freedesktop desktop: a hidden desktop entry in the user's
// applications folder that runs this executable with the link, the icon in the user's hicolor
// theme, and the entry made the default handler of "x-scheme-handler/velmora". Written on every
// launch, so the entry always names the running executable.
#pragma once

#include <string>

namespace velmora::native {

inline constexpr const char* kDesktopId = "com.tarvesk.velmora.desktop";
inline constexpr const char* kIconName = "com.tarvesk.velmora";

// True when the entry, the icons and the default were all written.
bool RegisterScheme();
// The same for a given executable and data folder (normally $XDG_DATA_HOME).
bool registerScheme(const std::string& exe, const std::string& dataHome);

// The entry's Exec value as it stands in the file: the executable in double quotes with `"`, `` ` ``,
// `$` and `\` escaped, every `%` doubled (and then started through env, which GIO needs), then the
// file's own backslash escape, and " %u".
std::string desktopExec(const std::string& exe);

}  // namespace velmora::native
