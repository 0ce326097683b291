// The one rule that turns a file name received from another device into a name that is safe to
// create in the downloads folder: no path, no control or format characters, no reserved device
// names, at most 150 bytes; and the free variant of a name in a folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmora::client {

std::string SafeName(std::string_view name);

// The i-th candidate for `name` (0: the name itself, then "stem (i)ext" up to 999).
std::string nameCandidate(std::string_view name, int i);
// The first candidate in `folder` that does not exist (not following links), as a full path.
base::Result<std::string> freeName(const std::string& folder, std::string_view name);

}  // namespace velmora::client
