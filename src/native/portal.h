// "Open with" through the desktop portal: OpenURI.OpenFile with a descriptor of the file and "ask",
// so the desktop shows its choice of programs. Offered only while the portal is on the session bus.
#pragma once

#include <string>

#include "base/result.h"

namespace velmora::native {

inline const base::Error ErrOpenWith = base::Error::New("не удалось открыть выбор программы");

// Whether org.freedesktop.portal.Desktop has an owner on the session bus now.
bool HasPortal();
// Waits for the portal's answer; the user's cancel is no error.
base::Status OpenWith(const std::string& path);

}  // namespace velmora::native
